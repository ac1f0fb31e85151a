// Peak resident memory of the window after a full scan, next to a bare Qt Widgets
// window with the same two controls. `bench_window velorn` or `bench_window bare`
// prints one figure; window_rss.sh runs both over a bench served by another process.
// `bench_window huge` and `bench_window huge-bare` print how long the window, and a
// plain list, take to show one line holding a 1 MB reply.
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "app/qt/mainwindow.h"
#include "app/qt/qtui.h"

namespace {

int showHugeReply(const char* mode) {
  const bool bare = std::strcmp(mode, "huge-bare") == 0;
  const std::u16string line =
      u"Port # 3, Baud Rate: 9600, Response: " + std::u16string(1'000'000, u'A');
  MainWindow window;
  window.show();
  QCoreApplication::processEvents();
  QElapsedTimer t;
  t.start();
  if (bare)
    window.ResponseList->addItem(QString::fromStdU16String(line));
  else
    window.addLine(line);
  window.ResponseList->repaint();
  QCoreApplication::processEvents();
  std::printf("%s_huge_reply_shown_ms: %lld\n", bare ? "plain_list" : "velorn", t.elapsed());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const bool bare = argc > 1 && std::strcmp(argv[1], "bare") == 0;
  QApplication app(argc, argv);
  QtUi qtUi;
  velorn::ScopedUi scope(qtUi);
  if (argc > 1 && std::strncmp(argv[1], "huge", 4) == 0) return showHugeReply(argv[1]);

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
