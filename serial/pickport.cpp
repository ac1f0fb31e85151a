#include "serial/pickport.h"

#include <algorithm>
#include <memory>

#include "platform/vcl/sysutils.h"
#include "serial/vxcomport.h"

int TPickList::IndexOf(const std::u16string& text) const {
  const auto it = std::find(Items.begin(), Items.end(), text);
  return it == Items.end() ? -1 : static_cast<int>(it - Items.begin());
}

namespace {
std::u16string comName(int number) {
  return u"COM" + velorn::asciiToText(std::to_string(number));
}
}  // namespace

bool TVXComPort::Pick() {
  // Owned by the component, destroyed when Pick ends whatever happens.
  auto dialog = std::make_unique<TformPickPort>(this);
  FPickPortDlg = dialog.get();
  struct Reset {
    TformPickPort*& field;
    ~Reset() { field = nullptr; }
  } reset{FPickPortDlg};

  const bool savedShowErrors = FShowErrors;
  const int savedPort = FPortNumber;
  FShowErrors = false;
  for (int i = 1; i <= 100; ++i) {
    FPortNumber = i;
    FShowErrors = false;
    if (Open()) dialog->listPorts.Items.push_back(comName(i));
  }
  // Each Open released the previous probe's handle; release the last one too, so
  // the handle held never belongs to a number other than Port.
  Close();
  FShowErrors = savedShowErrors;
  FPortNumber = savedPort;

  dialog->listPorts.ItemIndex = dialog->listPorts.IndexOf(comName(FPortNumber));
  const int result = dialog->ShowModal();
  const int index = dialog->listPorts.ItemIndex;
  if (result != mrOk || index < 0 || index >= static_cast<int>(dialog->listPorts.Items.size()))
    return false;
  const auto number =
      velorn::tryStrToInt(std::u16string_view(dialog->listPorts.Items[index]).substr(3));
  if (!number) return false;
  FPortNumber = *number;
  return true;
}
