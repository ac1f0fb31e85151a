// A component's Pick with the Win32 dialog, for the window driver:
//   pick_probe START_PORT  -> exit status: the chosen port, or 0 when cancelled.
#include <windows.h>
// windows.h first
#include <commctrl.h>

#include <cstdlib>

#include "app/win32/win32ui.h"
#include "serial/vxcomport.h"

int wmain(int argc, wchar_t** argv) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  Win32Ui ui;
  velorn::ScopedUi scope(ui);
  TVXComPort port(nullptr);
  port.SetPort(argc > 1 ? _wtoi(argv[1]) : 1);
  return port.Pick() ? port.Port() : 0;
}
