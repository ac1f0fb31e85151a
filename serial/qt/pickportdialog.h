// The port picker's window, built from pickport.ui over a TformPickPort.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TformPickPortDialog;
}

class TformPickPort;

class PickPortDialog : public QDialog {
  Q_OBJECT

 public:
  /// Shows @p form's ports with its selection; on close writes the choice back.
  explicit PickPortDialog(TformPickPort& form, QWidget* parent = nullptr);
  ~PickPortDialog() override;

  /// Runs the dialog modally. @return mrOk or mrCancel, also stored in the form.
  int run();

  /// The dialog being shown, while one is (for tests and screenshots).
  static PickPortDialog* current();

 private:
  TformPickPort& m_form;
  std::unique_ptr<Ui::TformPickPortDialog> m_ui;
};
