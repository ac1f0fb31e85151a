// The UI services on Win32: task dialogs for the boxes, a PeekMessage pump, the
// picker's dialog on the platform's controls.
#pragma once

#include <windows.h>

#include "platform/vcl/vcl.h"

class Win32Ui : public velorn::UiServices {
 public:
  int warningAbortRetry(const std::u16string& text) override;
  void showMessage(const std::u16string& text) override;
  void processMessages() override;
  int showModal(TForm& form) override;
  void terminate() override;
};

/// A top-level window with keys of its own (an accelerator table, HACCEL)
/// names them in this window property; dispatchDialogKeys translates them.
inline constexpr wchar_t kWindowKeysProperty[] = L"Velorn.WindowKeys";

/// Lets the window's own keys (kWindowKeysProperty) and the dialog keys (Tab,
/// Enter, Escape) work in the window @p msg is for.
/// @return true when the message was used up that way.
bool dispatchDialogKeys(MSG& msg);
