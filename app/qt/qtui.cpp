#include "app/qt/qtui.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include "serial/pickport.h"
#include "serial/qt/pickportdialog.h"

namespace {

void execCentred(QMessageBox& box) {
  box.adjustSize();
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    box.move(screen->availableGeometry().center() - box.rect().center());
  box.exec();
}

}  // namespace

int QtUi::warningAbortRetry(const std::u16string& text) {
  QMessageBox box(QMessageBox::Warning, QApplication::applicationDisplayName(),
                  QString::fromStdU16String(text), QMessageBox::Abort | QMessageBox::Retry);
  // Only the Abort button aborts. Escape and the title bar's close button land on
  // this unseen button instead of Abort: they answer neither, and the caller retries.
  QPushButton* dismissed = box.addButton(QString(), QMessageBox::RejectRole);
  dismissed->hide();
  box.setEscapeButton(dismissed);
  execCentred(box);
  if (box.clickedButton() == box.button(QMessageBox::Abort)) return mrAbort;
  if (box.clickedButton() == box.button(QMessageBox::Retry)) return mrRetry;
  return mrNone;
}

void QtUi::showMessage(const std::u16string& text) {
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(),
                  QString::fromStdU16String(text), QMessageBox::Ok);
  execCentred(box);
}

void QtUi::processMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

int QtUi::showModal(TForm& form) {
  if (auto* picker = dynamic_cast<TformPickPort*>(&form)) {
    PickPortDialog dialog(*picker, QApplication::activeWindow());
    return dialog.run();
  }
  return mrCancel;
}

void QtUi::terminate() {
  // Queued: Terminate may be called before the loop runs or from inside a handler.
  QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}
