/*
 * Shows a TformPickPort's ports in a modal Qt dialog: the constructor copies the form's list and
 * selection into the widgets, and run() writes the choice and modal result back.
 */
#include "serial/qt/pickportdialog.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

#include "serial/pickport.h"
#include "ui_pickport.h"

namespace {
// Set by run() just before exec() and reset to null once it returns.
PickPortDialog* g_current = nullptr;
}

PickPortDialog* PickPortDialog::current() {
  return g_current;
}

PickPortDialog::PickPortDialog(TformPickPort& form, QWidget* parent)
    : QDialog(parent), m_form(form), m_ui(std::make_unique<Ui::TformPickPortDialog>()) {
  m_ui->setupUi(this);
  // A dialog border without border icons: title only, no close or help button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setFixedSize(240, 93);
  m_ui->OKBtn->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
  m_ui->CancelBtn->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
  // Items keep their order here, so the widget's index serves as ItemIndex unchanged; -1 means no
  // selection on both sides.
  for (const auto& item : form.listPorts.Items)
    m_ui->listPorts->addItem(QString::fromUtf16(item.data(), static_cast<qsizetype>(item.size())));
  m_ui->listPorts->setCurrentIndex(form.listPorts.ItemIndex);
  m_ui->OKBtn->setFocus();
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

PickPortDialog::~PickPortDialog() = default;

int PickPortDialog::run() {
  g_current = this;
  const int result = exec() == QDialog::Accepted ? mrOk : mrCancel;
  g_current = nullptr;
  // Written on cancel too: TVXComPort::Pick() checks for mrOk before it uses the index.
  m_form.listPorts.ItemIndex = m_ui->listPorts->currentIndex();
  m_form.ModalResult = result;
  return result;
}
