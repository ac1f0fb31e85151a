// The window as a tool: it resizes with its list, copies and saves what it
// found, and shows a huge reply in part without stalling.
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHelpEvent>
#include <QMenu>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include "app/listtext.h"
#include "app/qt/responselist.h"
#include "gui_fixture.h"
#include "platform/vcl/sysutils.h"

using namespace velorn::testing;

namespace {

// Checks the list's text in two layers. The ListText tests call the cutting, tooltip and copying
// functions directly with literal strings, while the window tests fill a real list, by a scan of
// simulated instruments or by addLine(), and then work it through keys, actions and events. What
// the list shows may be cut, but copies and tooltips are made from the whole line, so tests
// compare the two. The last test needs a real display and saves a picture.
const std::u16string kReplyLine = u"Port # 3, Baud Rate: 9600, Response: ";

// Ends every line, the last included, as the copied and saved text does. For an empty list it
// would give a lone newline where linesText() gives nothing, so it is used only with lines
// present.
QString asText(const QStringList& lines) {
  return lines.join('\n') + '\n';
}

TEST(ListText, LongLinesAreCutWithAMarkerNeverInsideASurrogatePair) {
  // The limit counts UTF-16 units. In the last row the emoji takes units 4 and 5, so a cut at 4
  // would split it; the cut falls back to 3, and the pair plus Z make the 3 units reported.
  struct Case {
    std::u16string line;
    std::size_t limit;
    std::u16string shown;
  } cases[] = {
      {u"", 4, u""},
      {u"ABCD", 4, u"ABCD"},
      {u"ABCDE", 4, u"ABCD \u2026 [1 more character]"},
      {u"ABCDEFG", 4, u"ABCD \u2026 [3 more characters]"},
      {u"ABC\U0001F600Z", 4, u"ABC \u2026 [3 more characters]"},  // the pair stays whole
  };
  for (const auto& c : cases) EXPECT_EQ(velorn::shownLine(c.line, c.limit), c.shown);
}

TEST(ListText, TooltipBreaksRowsAndStopsAtItsBound) {
  // One full row and five characters more: the break must fall exactly at the row's width.
  const std::u16string twoRows(velorn::kTipRowChars + 5, u'x');
  EXPECT_EQ(velorn::tipText(twoRows), std::u16string(velorn::kTipRowChars, u'x') + u"\nxxxxx");
  EXPECT_EQ(velorn::tipText(u"short"), u"short");

  const std::u16string huge(1'000'000, u'A');
  const std::u16string tip = velorn::tipText(huge);
  const auto rows = std::count(tip.begin(), tip.end(), u'\n') + 1;
  // Adding the divisor less one rounds the division up, so a partly filled last row counts. The
  // marker must stay on that row and add none.
  EXPECT_EQ(rows,
            std::ptrdiff_t((velorn::kTipChars + velorn::kTipRowChars - 1) / velorn::kTipRowChars));
  // 1000000 less the 995904 left out gives 4096 characters shown, which ties this text to
  // kTipChars.
  EXPECT_TRUE(tip.ends_with(u"A \u2026 [995904 more characters]"));
  // The marker holds no capital A, so this counts reply characters alone; row breaks do not use up
  // the bound.
  EXPECT_EQ(std::count(tip.begin(), tip.end(), u'A'), std::ptrdiff_t(velorn::kTipChars));
}

TEST(ListText, CopiedTextKeepsCutRepliesToldAndEndsEveryLine) {
  // The members are the bytes received, then the bytes kept, as the note below spells them out.
  const velorn::CutReply cut{1048576, 4096};
  EXPECT_EQ(velorn::copiedLines(u"A", std::nullopt), std::vector<std::u16string>{u"A"});
  EXPECT_EQ(velorn::copiedLines(u"B", cut),
            (std::vector<std::u16string>{
                u"B", u"[reply cut: 1048576 bytes received, the first 4096 kept]"}));
  EXPECT_EQ(velorn::linesText({}), u"");
  // The empty line in the middle must survive as a line of its own.
  EXPECT_EQ(velorn::linesText({u"A", u"", u"B"}), u"A\n\nB\n");
  // The Windows clipboard's line ends; a CR already in a reply stays as it came.
  EXPECT_EQ(velorn::withCrLf(u"A\n\nB\r\n"), u"A\r\n\r\nB\r\r\n");
}

TEST(ListText, ATooltipOnlyForALineTheItemDoesNotShowWhole) {
  const velorn::CutReply cut{9000, 4096};
  // One character over what an item shows.
  const std::u16string huge(velorn::kShownLineChars + 1, u'x');
  // An empty tip means no tooltip. The line's text, a cut reply and the width each decide: the
  // huge line gets a tip although it fits, because its item is cut, and the short one with a cut
  // reply gets one to tell of the loss.
  struct Case {
    std::u16string line;
    std::optional<velorn::CutReply> cut;
    bool fits;
    std::u16string tip;
  } cases[] = {
      {u"short", std::nullopt, true, u""},
      {u"wider than the list", std::nullopt, false, u"wider than the list"},
      {huge, std::nullopt, true, velorn::tipText(huge)},
      {u"short", cut, true, velorn::tipText(u"short", cut)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(velorn::lineTip(c.line, c.cut, c.fits), c.tip) << velorn::textToUtf8(c.line);
}

TEST_F(WindowTest, ResizedWindowListFollowsButtonStays) {
  EXPECT_LT(Window->minimumWidth(), Window->maximumWidth()) << "the window can be resized";
  // The list keeps its corner at (2, 49) and 3 pixels free at the right and bottom: 700 by 600
  // gives a list of 695 by 548.
  for (const QSize size : {QSize(700, 600), QSize(300, 200), QSize(388, 420)}) {
    Window->resize(size);
    // A resize may take effect only after events are handled, so the geometry is read once the
    // size has arrived.
    ASSERT_TRUE(runUntil([&] { return Window->size() == size; }, 2000));
    EXPECT_EQ(Window->ResponseList->geometry(), QRect(2, 49, size.width() - 5, size.height() - 52));
    EXPECT_EQ(Window->StartScanbtn->geometry(), QRect(144, 8, 85, 35));
  }
}

TEST_F(WindowTest, KeysCopySelectedLinesSelectAllAndCopyAll) {
  m_bench.add(answering(3, "ACME,X1,123,1.0", {9600}));
  clickScan();
  const QStringList lines = listLines(Window->ResponseList);
  // Six of the lines are COM3's, one for each baud rate, and one closes the scan.
  ASSERT_EQ(lines.size(), 3 + 6 + 1);
  QClipboard* clipboard = QApplication::clipboard();
  QListWidget* list = Window->ResponseList;
  Window->activateWindow();
  // Shortcuts are matched against the active window, so keys sent earlier could be lost.
  ASSERT_TRUE(runUntil([&] { return QApplication::activeWindow() == Window; }, 5000));
  list->setFocus();

  // Two lines picked with Ctrl+click, the later first: copied in list order.
  list->item(5)->setSelected(true);
  list->item(4)->setSelected(true);
  QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), asText({lines[4], lines[5]}));

  QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(list->selectedItems().size(), lines.size());
  list->clearSelection();
  // A single line is selected, so a copy of all lines shows that the selection is ignored.
  list->item(0)->setSelected(true);
  // Copy all from the button as well: the keys belong to the window.
  Window->StartScanbtn->setFocus();
  QTest::keyClick(Window->StartScanbtn, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(clipboard->text(), asText(lines));

  // The context menu offers the same.
  EXPECT_EQ(list->contextMenuPolicy(), Qt::ActionsContextMenu);
  // Under this policy Qt builds the menu from the widget's own actions, so being among them is
  // being in the menu.
  for (QAction* a : {Window->ListTools->copyAction, Window->ListTools->copyAllAction,
                     Window->ListTools->selectAllAction, Window->ListTools->saveAction})
    EXPECT_TRUE(list->actions().contains(a)) << a->text().toStdString();
}

TEST_F(WindowTest, SaveWritesEveryLineToTheFileChosen) {
  m_bench.add(answering(3, "ACME,X1,123,1.0", {9600}));
  clickScan();
  QTemporaryDir dir;
  const QString path = dir.filePath("bench.txt");
  // Answer the dialog as a user would: type the name, press Enter.
  bool dialogSeen = false;
  // Queued before the action is triggered, because the dialog runs its own event loop inside
  // trigger(); this answer runs within that loop. If no dialog comes up, the ASSERT leaves only
  // the lambda, and dialogSeen stays false for the check after it.
  QTimer::singleShot(0, Window, [&] {
    ASSERT_TRUE(runUntil(
        [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); }, 5000));
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    dialogSeen = true;
    dialog->selectFile(path);
    // accept() is protected in QFileDialog, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(dialog, "accept");  // as its Save button does
  });
  Window->ListTools->saveAction->trigger();
  EXPECT_TRUE(dialogSeen);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(file.readAll()), asText(listLines(Window->ResponseList)));

  // A place that cannot be written says why and leaves nothing half-written.
  EXPECT_FALSE(Window->ListTools->saveTo(dir.filePath("no/such/dir/list.txt")).isEmpty());
}

TEST_F(WindowTest, HugeReplyShowsABoundedPrefixAndCopiesWhole) {
  const std::u16string reply(1'000'000, u'A');
  // Added directly, with no scan, so the line reaches the window at its full 1000037 characters:
  // 37 of heading and a million of reply.
  Window->addLine(kReplyLine + reply);
  Window->addLine(u"Done Scanning Ports.");
  QListWidget* list = Window->ResponseList;
  ASSERT_EQ(list->count(), 2);
  const QString shown = list->item(0)->text();
  // The 40 spare characters leave room for the marker, which takes 28 even with a seven-digit
  // count.
  EXPECT_LE(shown.size(), qsizetype(velorn::kShownLineChars + 40));
  EXPECT_TRUE(shown.startsWith(QString::fromStdU16String(kReplyLine)));
  EXPECT_TRUE(shown.endsWith(QString(" \u2026 [%1 more characters]")
                                 .arg(kReplyLine.size() + reply.size() - velorn::kShownLineChars)))
      << shown.right(60).toStdString();
  list->repaint();  // lays out and draws the item: bounded, so quick

  // Copying draws on these lines, so they must hold the full text and not the item's.
  const QStringList all = Window->ListTools->allLines();
  ASSERT_EQ(all.size(), 2);
  EXPECT_EQ(all[0].size(), qsizetype(kReplyLine.size() + reply.size()));

  // Its tooltip is bounded too.
  const QPoint at = list->visualItemRect(list->item(0)).center();
  // Sent to the viewport, since that is where an item view receives its tooltip events, with the
  // position in the viewport's coordinates.
  QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
  QApplication::sendEvent(list->viewport(), &help);
  ASSERT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text().toStdU16String(), velorn::tipText(all[0].toStdU16String()));
  QToolTip::hideText();

  // A short line that fits has no tooltip to repeat it.
  const QPoint done = list->visualItemRect(list->item(1)).center();
  QHelpEvent helpDone(QEvent::ToolTip, done, list->viewport()->mapToGlobal(done));
  QApplication::sendEvent(list->viewport(), &helpDone);
  // Qt may hide a tooltip after a short delay, so this waits for it to go.
  EXPECT_TRUE(runUntil([] { return !QToolTip::isVisible(); }, 5000));
}

}  // namespace

namespace {

// Under a real X server: the window enlarged after a scan with a long reply, two
// lines selected and the list's context menu open.
TEST(Screenshot, ResizedWindowWithLongReplyAndContextMenu) {
  // The offscreen platform has no screen contents to grab.
  if (QGuiApplication::platformName() == "offscreen") GTEST_SKIP() << "needs a display";
  velorn::sim::Bench bench;
  bench.setEnv();
  bench.add(answering(3, "ACME,X1,123,1.0", {9600}));
  bench.add(answering(4, "ACME,LONG-NAME-" + std::string(160, 'x') + ",42,3.0", {19200}));
  MainWindow window;
  window.show();
  window.resize(560, 460);
  window.StartScanbtn->click();
  ASSERT_TRUE(runUntil([] { return !MainForm->Scanning(); }, 60000));
  window.ResponseList->item(4)->setSelected(true);
  window.ResponseList->item(10)->setSelected(true);
  QMenu menu;
  menu.addActions(window.ResponseList->actions());
  // popup() returns at once where exec() would block until the menu closed.
  menu.popup(window.mapToGlobal(QPoint(200, 200)));
  // The condition is never true, so the event loop runs for the full 300 ms and the window and
  // menu get painted.
  runUntil([] { return false; }, 300);
  QDir().mkpath(VELORN_SCREENSHOT_DIR);
  const QString path = QStringLiteral(VELORN_SCREENSHOT_DIR) + "/mainform-resized-menu.png";
  // Window 0 stands for the whole screen; the menu is a window of its own and would be missing
  // from a picture of the main window.
  EXPECT_TRUE(window.screen()->grabWindow(0).save(path));
  menu.close();
  ::unsetenv("VELORN_COM_DIR");
}

}  // namespace
