// TformPickPort: the port picker's content (the ports offered, the choice, the
// modal result). The UI services show it: the GUI with serial/qt's dialog built
// from pickport.ui, tests with a scripted answer.
#pragma once

#include <string>
#include <vector>

#include "platform/vcl/vcl.h"

/// A drop-down list the user can only choose from.
struct TPickList {
  std::vector<std::u16string> Items;
  int ItemIndex = -1;  // -1: nothing selected
  int IndexOf(const std::u16string& text) const;
};

class TformPickPort : public TForm {
 public:
  using TForm::TForm;
  TPickList listPorts;
};
