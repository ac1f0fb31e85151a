#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "app/qt/qtui.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Without one Qt makes $TMPDIR/runtime-<user> and leaves it; ours goes at exit
  // (the programs the tests start inherit it).
  QTemporaryDir runtimeDir;
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
    qputenv("XDG_RUNTIME_DIR", runtimeDir.path().toLocal8Bit());
  QApplication app(argc, argv);
  QtUi qtUi;  // as the program installs it: real pump, real boxes
  velorn::ScopedUi scope(qtUi);
  return RUN_ALL_TESTS();
}
