// The DPI calls looked up at run time: where a system lacks them (Windows
// before 10 1607) the windows scale by the system DPI instead of failing to start.
#include "serial/win32/dpi.h"

#include <gtest/gtest.h>

namespace {

using velorn::win32::DpiCalls;

// kernel32 exports neither name: the calls as Windows 7 has them.
DpiCalls withoutPerMonitorCalls() {
  return DpiCalls::from(GetModuleHandleW(L"kernel32.dll"));
}

TEST(Dpi, AMissingCallIsNullAndAPresentOneIsFound) {
  const DpiCalls old = withoutPerMonitorCalls();
  EXPECT_EQ(old.getDpiForWindow, nullptr);
  EXPECT_EQ(old.adjustWindowRectExForDpi, nullptr);
  EXPECT_EQ(DpiCalls::from(nullptr).getDpiForWindow, nullptr);
  // Wine's user32 has both, as Windows 10 1607 on does.
  EXPECT_NE(DpiCalls::system().getDpiForWindow, nullptr);
  EXPECT_NE(DpiCalls::system().adjustWindowRectExForDpi, nullptr);
}

TEST(Dpi, WithoutThePerMonitorCallsTheSystemDpiAndFrameStandIn) {
  HWND window = CreateWindowExW(0, L"STATIC", L"dpi", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  HDC screen = GetDC(nullptr);
  const int systemDpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  ASSERT_GT(systemDpi, 0);
  const DpiCalls old = withoutPerMonitorCalls();
  EXPECT_EQ(velorn::win32::windowDpi(window, old), static_cast<UINT>(systemDpi));

  RECT expected{0, 0, 388, 420};
  ASSERT_TRUE(AdjustWindowRectEx(&expected, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_CLIENTEDGE));
  RECT fallback{0, 0, 388, 420};
  ASSERT_TRUE(velorn::win32::adjustWindowRectForDpi(&fallback, WS_OVERLAPPEDWINDOW, FALSE,
                                                    WS_EX_CLIENTEDGE, 144, old));
  EXPECT_TRUE(EqualRect(&fallback, &expected));
  // The frame grew around the client area, as a frame does.
  EXPECT_LT(fallback.left, 0);
  EXPECT_GT(fallback.bottom, 420);
  DestroyWindow(window);
}

}  // namespace
