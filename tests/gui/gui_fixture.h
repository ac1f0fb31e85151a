#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "app/qt/mainwindow.h"
#include "sim/bench.h"

namespace velorn::testing {

using sim::answering, sim::silentAt, sim::garbageAt, sim::chattyAt, sim::hugeReplyAt, sim::floodAt,
    sim::echoAt;

inline QStringList listLines(const QListWidget* list) {
  QStringList lines;
  for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
  return lines;
}

/// Runs the event loop until @p done or @p ms pass. @return done().
inline bool runUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

/// A main window over a simulated bench.
class WindowTest : public ::testing::Test {
 protected:
  WindowTest() {
    m_bench.setEnv();
    Window = new MainWindow;  // its form becomes MainForm
    Window->show();
  }
  ~WindowTest() override {
    delete Window;
    ::unsetenv("VELORN_COM_DIR");
  }
  /// Clicks Start Scan the way a user does and waits for the scan to end.
  void clickScan() {
    Window->StartScanbtn->click();
    ASSERT_TRUE(runUntil([] { return !MainForm->Scanning(); }, 60000));
  }

  sim::Bench m_bench;
  MainWindow* Window = nullptr;
};

}  // namespace velorn::testing
