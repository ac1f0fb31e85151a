/*
 * Finds the newer DPI functions in user32 at run time and hides their absence from callers. The
 * two free functions take a table of pointers and each tests only the pointer it needs, so either
 * call can be missing without affecting the other.
 */
#include "serial/win32/dpi.h"

namespace velorn::win32 {

namespace {

template <typename Function>
Function lookUp(HMODULE module, const char* name) {
  if (!module) return nullptr;
  // GetProcAddress hands back a generic pointer; the type is the call's own.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

DpiCalls DpiCalls::from(HMODULE module) {
  DpiCalls calls;
  calls.getDpiForWindow = lookUp<decltype(calls.getDpiForWindow)>(module, "GetDpiForWindow");
  calls.adjustWindowRectExForDpi =
      lookUp<decltype(calls.adjustWindowRectExForDpi)>(module, "AdjustWindowRectExForDpi");
  return calls;
}

const DpiCalls& DpiCalls::system() {
  static const DpiCalls calls = from(GetModuleHandleW(L"user32.dll"));
  return calls;
}

UINT windowDpi(HWND window, const DpiCalls& calls) {
  // A zero answer, as for an invalid window handle, falls through to the screen's value and then
  // to 96, so the result is above zero and can be used for scaling.
  if (calls.getDpiForWindow)
    if (const UINT dpi = calls.getDpiForWindow(window)) return dpi;
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

BOOL adjustWindowRectForDpi(RECT* rect, DWORD style, BOOL menu, DWORD exStyle, UINT dpi,
                            const DpiCalls& calls) {
  if (calls.adjustWindowRectExForDpi)
    return calls.adjustWindowRectExForDpi(rect, style, menu, exStyle, dpi);
  return AdjustWindowRectEx(rect, style, menu, exStyle);
}

}  // namespace velorn::win32
