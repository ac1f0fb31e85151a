/*
 * Drives the main window against simulated serial instruments and compares what it lists after a
 * scan. A test adds its instruments to m_bench first, then calls clickScan() and reads
 * ResponseList, and where the wire matters also the bytes an instrument received. Tests that must
 * act in the middle of a scan set a single-shot timer beforehand, since the scan is over once
 * clickScan() returns. The screenshot test builds its own bench and window instead of using the
 * fixture.
 */
#include <QDir>
#include <QScreen>

#include "comm/communication.h"
#include "gui_fixture.h"
#include "serial/vxcomport.h"

using namespace velorn::testing;

namespace {

const QStringList kHeader = {" ", "Starting Scan...", "Checking for unit with \"*IDN?\" "};

// The comma belongs to the pattern: it keeps "Port # 1," from also matching the lines of port 12.
QStringList portLines(const QStringList& lines, int port) {
  return lines.filter(QStringLiteral("Port # %1,").arg(port));
}

TEST_F(WindowTest, DescriptionAndStartState) {
  EXPECT_EQ(Window->windowTitle(), "Velorn");
  EXPECT_EQ(Window->size(), QSize(388, 420));
  EXPECT_EQ(Window->StartScanbtn->text(), "Start Scan");
  EXPECT_EQ(Window->StartScanbtn->geometry(), QRect(144, 8, 85, 35));
  EXPECT_EQ(Window->ResponseList->geometry(), QRect(2, 49, 383, 368));
  EXPECT_EQ(Window->ResponseList->count(), 0);
  // An ASSERT, because the lines below dereference the pointer.
  ASSERT_NE(MainForm->ComPort, nullptr);
  EXPECT_FALSE(MainForm->ComPort->Opened());
  EXPECT_EQ(MainForm->ComPort->ResponseTime(), 1000u);
  EXPECT_TRUE(MainForm->ComPort->ShowErrors());
  EXPECT_EQ(MainForm->ComPort->Port(), 1);
}

TEST_F(WindowTest, NoOpenablePortListsOnlyTheFrame) {
  // With no instrument on the bench no port opens, and a port that cannot be opened adds no line:
  // three header lines and the closing one remain.
  clickScan();
  EXPECT_EQ(listLines(Window->ResponseList), kHeader + QStringList{"Done Scanning Ports."});
}

TEST_F(WindowTest, ScanListsEachPortAndRateAndAppendsOnRescan) {
  // The reference is kept so that the bytes this instrument received can be read after the scan.
  auto& acme = m_bench.add(answering(3, "ACME,X1,123,1.0", {9600}));
  auto crlf = answering(5, "ACME,X2,9,2.1", {115200});
  crlf.terminator = velorn::sim::Terminator::CrLf;
  m_bench.add(crlf);
  m_bench.add(answering(6, "    "));  // answers blanks only
  m_bench.add(answering(7, "HELD,BY,OTHER,1"));
  // Stays open to the end of the test, so COM7 is refused in the rescan as well.
  TVXComPort holder(nullptr);  // another program has COM7
  holder.SetPort(7);
  ASSERT_TRUE(holder.Open());

  clickScan();
  const QStringList lines = listLines(Window->ResponseList);
  EXPECT_EQ(lines.mid(0, 3), kHeader);
  EXPECT_EQ(lines.last(), "Done Scanning Ports.");
  EXPECT_EQ(portLines(lines, 3),
            (QStringList{"Port # 3, Baud Rate: 4800, No Response.",
                         "Port # 3, Baud Rate: 9600, Response: ACME,X1,123,1.0",
                         "Port # 3, Baud Rate: 19200, No Response.",
                         "Port # 3, Baud Rate: 38400, No Response.",
                         "Port # 3, Baud Rate: 57600, No Response.",
                         "Port # 3, Baud Rate: 115200, No Response."}));
  EXPECT_EQ(portLines(lines, 5).last(), "Port # 5, Baud Rate: 115200, Response: ACME,X2,9,2.1");
  // The colon matters: "No Response." does not contain "Response:", so this counts real replies
  // only. A reply of nothing but blanks is listed as no response, at all six rates.
  EXPECT_EQ(portLines(lines, 6).filter("Response:").size(), 0);
  EXPECT_EQ(portLines(lines, 6).size(), 6);
  EXPECT_TRUE(portLines(lines, 7).isEmpty()) << "a port held elsewhere gives no line";
  // Three header lines, six rates for each of the ports 3, 5 and 6, and the closing line make 22.
  // COM7 adds none.
  EXPECT_EQ(lines.size(), 3 + 18 + 1);
  // The wire: "*IDN?" CR LF, twice per rate.
  std::string expected;
  // Six rates with two queries each make 12. The instrument records the queries at the five rates
  // it does not answer too.
  for (int i = 0; i < 12; ++i) expected += "*IDN?\r\n";
  EXPECT_EQ(acme.received(), expected);
  EXPECT_FALSE(MainForm->ComPort->Opened());
  EXPECT_TRUE(Window->StartScanbtn->isEnabled());

  clickScan();
  const QStringList again = listLines(Window->ResponseList);
  // A rescan does not clear the list: 22 lines become 44, and the second half must equal the
  // first.
  ASSERT_EQ(again.size(), 2 * lines.size());
  EXPECT_EQ(again.mid(lines.size()), lines);
}

TEST_F(WindowTest, ControlCharactersInAReplyAreShownEscaped) {
  m_bench.add(answering(4, "ID\tA\x1b[2JB", {9600}));
  clickScan();
  // Index 1 is the second rate, 9600. The tab and the escape byte must appear as the visible text
  // \x09 and \x1B.
  EXPECT_EQ(portLines(listLines(Window->ResponseList), 4)[1],
            "Port # 4, Baud Rate: 9600, Response: ID\\x09A\\x1B[2JB");
}

TEST_F(WindowTest, ButtonIsOffDuringAScanAndASecondClickStartsNothing) {
  m_bench.add(silentAt(2));
  bool sawDisabled = false;
  // Fires inside clickScan(), while the silent COM2 is still being waited on. The flag starts as
  // false, so a timer that never ran fails the test too.
  QTimer::singleShot(200, Window, [&] {
    sawDisabled = !Window->StartScanbtn->isEnabled();
    MainForm->ScanPorts();  // as a click that got through would
  });
  clickScan();
  EXPECT_TRUE(sawDisabled);
  const QStringList lines = listLines(Window->ResponseList);
  EXPECT_EQ(lines.count("Starting Scan..."), 1);
  EXPECT_EQ(lines.count("Done Scanning Ports."), 1);
}

TEST_F(WindowTest, ClosingDuringAScanStopsItAndClosesThePort) {
  m_bench.add(silentAt(2));
  m_bench.add(silentAt(4));
  // Closes while the silent COM2 is being probed. COM4 would come later, so a line for it proves
  // that the scan went on.
  QTimer::singleShot(300, Window, [this] { Window->close(); });
  clickScan();
  EXPECT_TRUE(portLines(listLines(Window->ResponseList), 4).isEmpty())
      << "the scan went on after the window closed";
  EXPECT_FALSE(Window->isVisible());
  EXPECT_FALSE(MainForm->ComPort->Opened());
  EXPECT_FALSE(listLines(Window->ResponseList).contains("Done Scanning Ports."));
}

// Under a real X server: what a user sees after a scan over the demo bench.
TEST(Screenshot, MainWindowAfterScan) {
  if (QGuiApplication::platformName() == "offscreen") GTEST_SKIP() << "needs a display";
  velorn::sim::Bench bench;
  bench.setEnv();
  bench.add(answering(3, "ACME,X1,123,1.0", {9600}));
  auto crlf = answering(5, "ACME,X2,9,2.1", {115200});
  crlf.terminator = velorn::sim::Terminator::CrLf;
  bench.add(crlf);
  bench.add(silentAt(7));
  MainWindow window;
  window.show();
  window.StartScanbtn->click();
  // The condition is never true, so this simply waits out the 300 ms before the picture is taken.
  runUntil([] { return false; }, 300);
  QDir().mkpath(VELORN_SCREENSHOT_DIR);
  const QString path = QStringLiteral(VELORN_SCREENSHOT_DIR) + "/mainform-after-scan.png";
  EXPECT_TRUE(window.grab().save(path));
  ::unsetenv("VELORN_COM_DIR");
}

TEST_F(WindowTest, TheExchangeWithoutAPortWorksOnTheMainWindowsComponent) {
  auto& acme = m_bench.add(answering(3, "ACME,X1", {9600}));
  // No scan has run, so the test sets port, rate, terminator and time itself. It never calls
  // Open(): the exchange has to open the port.
  MainForm->ComPort->SetPort(3);
  MainForm->ComPort->SetBaud(9600);
  MainForm->ComPort->SetEndOfResponse("#13");
  MainForm->ComPort->SetResponseTime(1000);
  // The query is given bare; the question mark and CR LF are added on the way, as the received
  // bytes below show. The reply comes back without its CR.
  SendQuery("*IDN");
  std::u16string reply;
  ReadResponse(reply);
  EXPECT_EQ(reply, u"ACME,X1");
  EXPECT_EQ(acme.received(), "*IDN?\r\n");
}

}  // namespace
