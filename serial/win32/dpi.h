// The monitor's DPI for the windows on Win32 controls. The per-monitor calls
// came with Windows 10 1607; they are looked up in user32 when a window asks,
// so the exes start on Windows 7, where the system DPI stands in.
#pragma once

#include <windows.h>

namespace velorn::win32 {

/// The DPI calls newer than Windows 7, each null where the system lacks it.
struct DpiCalls {
  UINT(WINAPI* getDpiForWindow)(HWND) = nullptr;
  BOOL(WINAPI* adjustWindowRectExForDpi)(RECT*, DWORD, BOOL, DWORD, UINT) = nullptr;

  /// The calls @p module exports under their names (user32's, normally).
  static DpiCalls from(HMODULE module);
  /// user32's, looked up once.
  static const DpiCalls& system();
};

/// @p window's DPI; without the per-monitor call, the system's (the screen's
/// LOGPIXELSX), which is what Windows 7 scales every window by.
UINT windowDpi(HWND window, const DpiCalls& calls = DpiCalls::system());

/// AdjustWindowRectEx at @p dpi; without the per-monitor call, at the system's.
BOOL adjustWindowRectForDpi(RECT* rect, DWORD style, BOOL menu, DWORD exStyle, UINT dpi,
                            const DpiCalls& calls = DpiCalls::system());

}  // namespace velorn::win32
