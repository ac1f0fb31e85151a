/*
 * Provides message boxes, event pumping, modal forms and shutdown through Qt. Both boxes block in
 * execCentred until they are closed, and the Abort/Retry box turns the button into an mr code.
 */
#include "app/qtui.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>

#include "serial/pickport.h"
#include "serial/qt/pickportdialog.h"

namespace {

QString toQString(const std::u16string& s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

int execCentred(QMessageBox& box) {
  // The box takes its final size here; move() centres by box.rect(), so an earlier rectangle would
  // leave it off centre.
  box.adjustSize();
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    box.move(screen->availableGeometry().center() - box.rect().center());
  return box.exec();
}

}  // namespace

int QtUi::warningAbortRetry(const std::u16string& text) {
  QMessageBox box(QMessageBox::Warning, QApplication::applicationDisplayName(), toQString(text),
                  QMessageBox::Abort | QMessageBox::Retry);
  switch (execCentred(box)) {
    case QMessageBox::Abort:
      return mrAbort;
    case QMessageBox::Retry:
      return mrRetry;
    // Any result other than the two buttons becomes mrNone, so the caller can tell it from a
    // choice.
    default:
      return mrNone;
  }
}

void QtUi::showMessage(const std::u16string& text) {
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), toQString(text),
                  QMessageBox::Ok);
  execCentred(box);
}

void QtUi::processMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

int QtUi::showModal(TForm& form) {
  // The form's dynamic type picks the dialog; any other form is not shown and answers mrCancel.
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
