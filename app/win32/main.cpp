// Velorn on Windows: one window, one button, the list of what answers on which port.
#include <windows.h>
// windows.h first
#include <commctrl.h>

#include "app/win32/mainwindow.h"
#include "app/win32/win32ui.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int showCommand) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  Win32Ui ui;
  velorn::ScopedUi uiScope(ui);
  Application->MainFormOnTaskBar = true;

  MainWindow window;
  if (Application->ShowMainForm) window.show(showCommand);
  MSG msg{};
  while (!Application->Terminated() && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (dispatchDialogKeys(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
