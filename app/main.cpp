// Velorn: one window, one button, the list of what answers on which port.
#include <QApplication>

#include "app/mainform.h"
#include "app/qtui.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("velorn");
  QApplication::setApplicationDisplayName("Velorn");
  QtUi qtUi;
  velorn::ScopedUi uiScope(qtUi);
  Application->MainFormOnTaskBar = true;

  MainForm = new TMainForm;
  if (Application->ShowMainForm) MainForm->show();
  const int rc = Application->Terminated() ? 0 : app.exec();
  delete MainForm;
  MainForm = nullptr;
  return rc;
}
