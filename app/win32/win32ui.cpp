#include "app/win32/win32ui.h"

#include <windows.h>
// windows.h first
#include <commctrl.h>

#include <string>

#include "app/win32/widetext.h"
#include "serial/pickport.h"
#include "serial/win32/pickportwindow.h"

namespace {

constexpr wchar_t kTitle[] = L"Velorn";

// Centred on the monitor (no TDF_POSITION_RELATIVE_TO_WINDOW), modal to the
// active window. Escape and the close button are allowed and answer IDCANCEL.
int showTaskDialog(TASKDIALOGCONFIG& config) {
  config.cbSize = sizeof config;
  config.hwndParent = GetActiveWindow();
  config.hInstance = GetModuleHandleW(nullptr);
  config.dwFlags |= TDF_ALLOW_DIALOG_CANCELLATION;
  config.pszWindowTitle = kTitle;
  int pressed = 0;
  return SUCCEEDED(TaskDialogIndirect(&config, &pressed, nullptr, nullptr)) ? pressed : -1;
}

}  // namespace

int Win32Ui::warningAbortRetry(const std::u16string& text) {
  // There is no standard box with exactly Abort and Retry: a task dialog with
  // those two buttons.
  const std::wstring content = toWide(text);
  const TASKDIALOG_BUTTON buttons[] = {{IDABORT, L"&Abort"}, {IDRETRY, L"&Retry"}};
  TASKDIALOGCONFIG config{};
  config.pszMainIcon = TD_WARNING_ICON;
  config.pszContent = content.c_str();
  config.pButtons = buttons;
  config.cButtons = 2;
  config.nDefaultButton = IDABORT;
  switch (showTaskDialog(config)) {
    case IDABORT:
      return mrAbort;
    case IDRETRY:
      return mrRetry;
    case -1:
      return mrAbort;  // no box could be shown: asking again would only loop
    default:
      return mrNone;  // Escape or the close button: neither answer
  }
}

void Win32Ui::showMessage(const std::u16string& text) {
  const std::wstring content = toWide(text);
  TASKDIALOGCONFIG config{};
  config.pszContent = content.c_str();
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  showTaskDialog(config);
}

bool dispatchDialogKeys(MSG& msg) {
  HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
  if (!root) return false;
  if (auto keys = static_cast<HACCEL>(GetPropW(root, kWindowKeysProperty));
      keys && TranslateAcceleratorW(root, keys, &msg))
    return true;
  return IsDialogMessageW(root, &msg);
}

void Win32Ui::processMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // Not ours to take: the message loop must still see it.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    if (dispatchDialogKeys(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

int Win32Ui::showModal(TForm& form) {
  if (auto* picker = dynamic_cast<TformPickPort*>(&form)) {
    PickPortWindow window(*picker);
    return window.run(GetActiveWindow());
  }
  return mrCancel;
}

void Win32Ui::terminate() {
  PostQuitMessage(0);
}
