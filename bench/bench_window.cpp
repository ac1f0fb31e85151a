// Peak resident memory of the window after a full scan, next to a bare Qt Widgets
// window with the same two controls. `bench_window velorn` or `bench_window bare`
// prints one figure; window_rss.sh runs both over a bench served by another process.
#include <sys/resource.h>

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "app/qt/mainwindow.h"
#include "app/qt/qtui.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const bool bare = argc > 1 && std::strcmp(argv[1], "bare") == 0;
  QApplication app(argc, argv);
  QtUi qtUi;
  velorn::ScopedUi scope(qtUi);

  QWidget* window = nullptr;
  if (bare) {
    window = new QWidget;
    window->resize(388, 420);
    auto* list = new QListWidget(window);
    list->setGeometry(2, 49, 383, 368);
    auto* button = new QPushButton("Start Scan", window);
    button->setGeometry(144, 8, 85, 35);
    for (int i = 0; i < 22; ++i)
      list->addItem(QStringLiteral("Port # %1, Baud Rate: 9600, No Response.").arg(i));
  } else {
    window = new MainWindow;
  }
  window->show();
  QTimer::singleShot(0, window, [bare, window] {
    if (!bare)
      static_cast<MainWindow*>(window)->StartScanbtn->click();  // returns when the scan is done
    QCoreApplication::quit();
  });
  app.exec();

  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  std::printf("%s_window_peak_rss: %ld KiB\n", bare ? "bare_qt" : "velorn", ru.ru_maxrss);
  delete window;
  return 0;
}
