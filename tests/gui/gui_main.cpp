#include <gtest/gtest.h>

#include <QApplication>

#include "app/qtui.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QtUi qtUi;  // as the program installs it: real pump, real boxes
  velorn::ScopedUi scope(qtUi);
  return RUN_ALL_TESTS();
}
