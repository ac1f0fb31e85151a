// Velorn: one window, one button, the list of what answers on which port.
#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstdlib>

#include "app/qt/mainwindow.h"
#include "app/qt/qtui.h"
#include "app/qt/quitsignals.h"
#include "app/startoptions.h"

int main(int argc, char* argv[]) {
  // Before QApplication: it needs a display, these do not.
  using velorn::app::StartAction;
  switch (
      velorn::app::startAction(argc, argv, [](const char* name) { return std::getenv(name); })) {
    case StartAction::ShowHelp:
      std::fputs(velorn::app::helpText().c_str(), stdout);
      return 0;
    case StartAction::ShowVersion:
      std::fputs(velorn::app::versionText().c_str(), stdout);
      return 0;
    case StartAction::NoDisplay:
      std::fputs(velorn::app::noDisplayText().c_str(), stderr);
      return velorn::app::kExitNoDisplay;
    case StartAction::OpenWindow:
      break;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName("velorn");
  QApplication::setApplicationDisplayName("Velorn");
  QApplication::setDesktopFileName("velorn");
  QApplication::setWindowIcon(QIcon::fromTheme("velorn"));
  QtUi qtUi;
  velorn::ScopedUi uiScope(qtUi);
  Application->MainFormOnTaskBar = true;

  MainWindow window;
  QuitOnSignals quitOnSignals(&window);
  if (Application->ShowMainForm) window.show();
  const int rc = Application->Terminated() ? 0 : app.exec();
  // Ended by a signal, cleanly: say so as a shell expects.
  return quitOnSignals.received() ? 128 + quitOnSignals.received() : rc;
}
