// What the window tells beside its list after a scan: ports it could not probe
// (why, and what would help), ports that are no instrument, replies it cut. The
// list's lines stay as they are.
#include <QClipboard>
#include <QDir>
#include <QHelpEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QToolTip>

#include "app/listtext.h"
#include "app/qt/responselist.h"
#include "gui_fixture.h"
#include "platform/vcl/sysutils.h"

using namespace velorn;
using namespace velorn::testing;

namespace {

PortResult notOpened(int port, DWORD error, std::string reason) {
  PortResult r;
  r.port = port;
  r.failure.code = error;
  r.failure.reason = std::move(reason);
  return r;
}

PortResult opened(int port, std::vector<RateResult> rates) {
  PortResult r;
  r.port = port;
  r.opened = true;
  r.rates = std::move(rates);
  return r;
}

// A rate whose two queries were each answered at once with @p reply.
RateResult rate(int baud, std::u16string reply) {
  RateResult r;
  r.baud = baud;
  r.reply = std::move(reply);
  const std::string raw = textToUtf8(r.reply) + "\r";
  r.first = {"", 20, "*IDN?\r\n", 20, raw, raw.size(), true, false, false, 21};
  r.second = {"", 41, "*IDN?\r\n", 41, raw, raw.size(), true, false, false, 42};
  return r;
}

TEST(ScanNotice, TellsUnprobedPortsFirstThenWhatIsNoInstrumentThenCutReplies) {
  auto listed = [](int n, std::string device, bool noHardware = false) {
    VxComPort p;
    p.number = n;
    p.device = std::move(device);
    p.noHardware = noHardware;
    return p;
  };
  RateResult cut = rate(9600, u"ACME,X1,123,1.0");
  cut.second.truncated = true;
  cut.second.received = 1 << 20;
  RateResult unasked = rate(4800, u"MEAS 1");
  unasked.first.flushed = "MEAS 0\r";  // before anything was asked
  RateResult garbled = rate(4800, u"\u00F8\u00F8\u00F8");
  const std::vector<PortResult> ports{
      notOpened(1, ERROR_FILE_NOT_FOUND, "No such file or directory"),  // not there: no finding
      notOpened(2, ERROR_ACCESS_DENIED, "Permission denied (sudo usermod -aG dialout)"),
      opened(3, {cut}),
      notOpened(4, ERROR_GEN_FAILURE, "Input/output error"),  // a ttyS without a UART
      opened(5, {unasked}),
      opened(6, {garbled}),
      notOpened(7, ERROR_SHARING_VIOLATION, "Port is in use by another program (screen)"),
      opened(8, {rate(9600, u"ACME,X2,9,2.1")}),
      notOpened(9, ERROR_FILE_NOT_FOUND, "No such file or directory"),  // listed, gone
  };
  const std::vector<VxComPort> known{listed(2, "/dev/ttyUSB0"),        listed(3, "/dev/ttyUSB1"),
                                     listed(4, "/dev/ttyS1", true),    listed(5, "/dev/ttyACM0"),
                                     listed(7, "/dev/ttyUSB2\x1b[2J"), listed(9, "/dev/ttyUSB3")};
  EXPECT_EQ(textToUtf8(scanNotice(ports, known)),
            "COM2 (/dev/ttyUSB0) not probed: permission denied: Permission denied (sudo usermod "
            "-aG dialout)\n"
            "COM7 (/dev/ttyUSB2\\x1B[2J) not probed: busy: Port is in use by another program "
            "(screen)\n"
            "COM9 (/dev/ttyUSB3) not probed: vanished: No such file or directory\n"
            "COM5 (/dev/ttyACM0) looks like a streaming device, not an instrument: it sends "
            "without being asked, or says something different at each rate\n"
            "COM6 looks like noise, not an instrument: its replies are mostly unreadable bytes "
            "(a wrong rate or frame, such as 7E1 read as 8N1, or a device that does not speak "
            "text)\n"
            "COM3 (/dev/ttyUSB1) replies cut to their first 4096 bytes: 1048576 bytes received "
            "at 9600 baud");
  EXPECT_EQ(scanNotice({opened(8, {rate(9600, u"ACME,X2,9,2.1")})}, {listed(8, "/dev/x")}), u"");
}

TEST(ListText, ACutReplyIsMarkedWithItsTrueSizeNotTheKeptPartsLength) {
  const CutReply cut{1 << 20, 4096};
  const std::u16string marker = u"[reply cut: 1048576 bytes received, the first 4096 kept]";
  EXPECT_EQ(cutMarker(cut), marker);
  const std::u16string line = u"Port # 3, Baud Rate: 9600, Response: " + std::u16string(4096, 'A');
  EXPECT_EQ(shownLine(line, cut, 8), u"Port # 3 \u2026 " + marker);
  // A line short enough to show whole stays as it is; the tooltip still tells.
  EXPECT_EQ(shownLine(u"Port # 3, Baud Rate: 9600, No Response.", cut),
            u"Port # 3, Baud Rate: 9600, No Response.");
  EXPECT_EQ(tipText(u"short", cut), u"short\n" + marker);
}

// Holds its port the whole test, as another program would.
sim::InstrumentConfig busyAt(int com) {
  sim::InstrumentConfig cfg = silentAt(com);
  cfg.busy = true;
  return cfg;
}

TEST_F(WindowTest, AfterAScanTheNoticeBelowTheListTellsWhatTheListCannot) {
  m_bench.add(answering(3, "ACME,X1,123,1.0", {9600}));
  m_bench.add(busyAt(4));
  m_bench.add(hugeReplyAt(5, 64 * 1024));
  Window->resize(388, 420);
  ASSERT_TRUE(runUntil([&] { return Window->size() == QSize(388, 420); }, 2000));
  EXPECT_TRUE(Window->ScanNotice->isHidden()) << "nothing to tell before a scan";
  clickScan();

  // The list's lines are the described ones: none for the busy port.
  const QStringList lines = listLines(Window->ResponseList);
  EXPECT_TRUE(lines.filter("Port # 4,").isEmpty());
  EXPECT_EQ(lines.filter("Port # 3,").size(), 6);
  EXPECT_EQ(lines.last(), "Done Scanning Ports.");

  // Beside them: the busy port with its reason first, then the cut replies.
  ASSERT_FALSE(Window->ScanNotice->isHidden());
  const QStringList notice = Window->ScanNotice->toPlainText().split('\n');
  ASSERT_GE(notice.size(), 2) << notice.join('\n').toStdString();
  const QString com4 = QString::fromStdString(m_bench.linkPath(4));
  EXPECT_TRUE(notice[0].startsWith("COM4 (" + com4 + ") not probed: busy: "))
      << notice[0].toStdString();
  EXPECT_TRUE(notice.last().startsWith("COM5 (" + QString::fromStdString(m_bench.linkPath(5)) +
                                       ") replies cut to their first 4096 bytes: "))
      << notice.last().toStdString();

  // The list and the button keep their described places and sizes; the window
  // grew to make room for the notice below the list.
  ASSERT_TRUE(
      runUntil([&] { return Window->size() == QSize(388, 420 + MainWindow::kNoticeRoom); }, 2000));
  EXPECT_EQ(Window->ResponseList->geometry(), QRect(2, 49, 383, 368));
  EXPECT_EQ(Window->StartScanbtn->geometry(), QRect(144, 8, 85, 35));
  EXPECT_EQ(Window->ScanNotice->geometry(), QRect(2, 420, 383, MainWindow::kNoticeRoom - 3));

  // A cut reply's item, tooltip and copy carry its true size.
  QListWidget* list = Window->ResponseList;
  int cutRow = -1;
  for (int i = 0; i < list->count() && cutRow < 0; ++i)
    if (list->item(i)->text().contains("[reply cut: ")) cutRow = i;
  ASSERT_GE(cutRow, 0) << "a 64 KiB reply, and no item says it was cut";
  const QString item = list->item(cutRow)->text();
  EXPECT_TRUE(item.startsWith("Port # 5, Baud Rate: "));
  const QString marker = item.mid(item.indexOf("[reply cut: "));
  EXPECT_TRUE(marker.endsWith(" bytes received, the first 4096 kept]")) << marker.toStdString();
  EXPECT_GT(marker.section(' ', 2, 2).toULongLong(), 4096u) << marker.toStdString();

  const QPoint at = list->visualItemRect(list->item(cutRow)).center();
  QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
  QApplication::sendEvent(list->viewport(), &help);
  ASSERT_TRUE(QToolTip::isVisible());
  EXPECT_TRUE(QToolTip::text().endsWith("\n" + marker));
  QToolTip::hideText();

  list->clearSelection();
  list->item(cutRow)->setSelected(true);
  Window->ListTools->copySelected();
  const QStringList copied = QApplication::clipboard()->text().split('\n');
  ASSERT_EQ(copied.size(), 3) << "the line, its marker, the final newline";
  EXPECT_TRUE(copied[0].startsWith("Port # 5, Baud Rate: "));
  EXPECT_FALSE(copied[0].contains("[reply cut"));
  EXPECT_EQ(copied[1], marker);
  EXPECT_EQ(Window->ListTools->allLines().filter("[reply cut: ").size(),
            list->findItems("[reply cut: ", Qt::MatchContains).size());

  // Nothing to tell (a later scan's finding) takes the notice away and gives the room back.
  Window->setNotice(u"");
  EXPECT_TRUE(Window->ScanNotice->isHidden());
  ASSERT_TRUE(runUntil([&] { return Window->size() == QSize(388, 420); }, 2000));
  EXPECT_EQ(Window->ResponseList->geometry(), QRect(2, 49, 383, 368));
}

}  // namespace

namespace {

// Under a real X server: the window after a scan of a busy port, a streaming
// device, a noisy one and a huge reply, its notice below the list.
TEST(Screenshot, WindowWithItsNoticeBelowTheList) {
  if (QGuiApplication::platformName() == "offscreen") GTEST_SKIP() << "needs a display";
  sim::Bench bench;
  bench.setEnv();
  bench.add(answering(3, "ACME,X1,123,1.0", {9600}));
  bench.add(busyAt(4));
  bench.add(hugeReplyAt(5, 64 * 1024));
  bench.add(chattyAt(6, 20));
  bench.add(garbageAt(7));
  MainWindow window;
  window.show();
  window.StartScanbtn->click();
  ASSERT_TRUE(runUntil([] { return !MainForm->Scanning(); }, 60000));
  runUntil([] { return false; }, 300);
  QDir().mkpath(VELORN_SCREENSHOT_DIR);
  const QString path = QStringLiteral(VELORN_SCREENSHOT_DIR) + "/mainform-notice.png";
  EXPECT_TRUE(window.screen()->grabWindow(0).save(path));
  ::unsetenv("VELORN_COM_DIR");
}

}  // namespace
