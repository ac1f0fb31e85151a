// The window is usable from the keyboard alone, before and after a scan: the
// focus sits where a native dialog puts it, never nowhere.
#include <QTest>

#include "gui_fixture.h"

using namespace velorn::testing;

namespace {

TEST_F(WindowTest, TheKeyboardStartsAScanAndAnotherAfterIt) {
  m_bench.add(answering(3, "ACME,X1,123,1.0", {9600}));
  Window->activateWindow();
  ASSERT_TRUE(runUntil([&] { return QApplication::activeWindow() == Window; }, 5000));
  // At start the first control in tab order has the focus.
  EXPECT_EQ(QApplication::focusWidget(), Window->ResponseList);

  QTest::keyClick(Window, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), Window->StartScanbtn);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  ASSERT_TRUE(runUntil([] { return !MainForm->Scanning(); }, 60000));
  const int lines = Window->ResponseList->count();
  ASSERT_EQ(lines, 3 + 6 + 1);

  // The button, enabled again, has the focus back: Space scans once more.
  EXPECT_TRUE(Window->StartScanbtn->isEnabled());
  ASSERT_EQ(QApplication::focusWidget(), Window->StartScanbtn);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  ASSERT_TRUE(runUntil([] { return !MainForm->Scanning(); }, 60000));
  EXPECT_EQ(Window->ResponseList->count(), 2 * lines);
}

}  // namespace
