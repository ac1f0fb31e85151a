// The UI services on Qt: real modal boxes, Qt's event loop as the message pump,
// the picker's real window.
#pragma once

#include "platform/vcl/vcl.h"

class QtUi : public velorn::UiServices {
 public:
  int warningAbortRetry(const std::u16string& text) override;
  void showMessage(const std::u16string& text) override;
  void processMessages() override;
  int showModal(TForm& form) override;
  void terminate() override;
};
