// The window's scan over the fault bench: the lines of the ports after the
// faults come out exact, and no port is left open.
#include <QPlainTextEdit>

#include "gui_fixture.h"
#include "pty_fixture.h"
#include "serial/vxcomport.h"
#include "sim/faults.h"

using namespace velorn;
using namespace velorn::testing;

namespace {

QStringList rateLines(int com, const char* idn, int answerAt) {
  QStringList lines;
  for (int baud : {4800, 9600, 19200, 38400, 57600, 115200}) {
    const QString head = QStringLiteral("Port # %1, Baud Rate: %2, ").arg(com).arg(baud);
    lines << (answerAt == 0 || answerAt == baud ? head + "Response: " + idn
                                                : head + "No Response.");
  }
  return lines;
}

TEST(FaultWindow, ScanOfTheFaultBenchListsLaterPortsExactlyAndLeavesNoPortOpen) {
  const int before = openTerminalDescriptors();
  {
    sim::Bench bench;
    // The huge replies are cut to the scan's bound before the list sees them.
    const auto f = sim::addFaultBench(bench, 1, 256 * 1024);
    bench.setEnv();
    auto* window = new MainWindow;
    window->show();
    window->StartScanbtn->click();
    ASSERT_TRUE(runUntil([] { return !MainForm->Scanning(); }, 120000));
    const QStringList lines = listLines(window->ResponseList);
    auto of = [&](int com) { return lines.filter(QStringLiteral("Port # %1,").arg(com)); };
    EXPECT_EQ(of(f.first), rateLines(f.first, sim::kFaultFirstIdn, 9600));
    EXPECT_EQ(of(f.appearing), rateLines(f.appearing, sim::kFaultAppearingIdn, 0));
    EXPECT_EQ(of(f.last), rateLines(f.last, sim::kFaultLastIdn, 19200));
    EXPECT_EQ(of(f.unplugMidRead).size(), 6);
    EXPECT_TRUE(of(f.busy).isEmpty());
    // Every port the list cannot tell about is told below it.
    const QString notice = "\n" + window->ScanNotice->toPlainText();
    for (int com : {f.unplugMidRead, f.answerThenVanish, f.grabbed, f.busy, f.notATerminal})
      EXPECT_TRUE(notice.contains(QStringLiteral("\nCOM%1 (").arg(com)))
          << com << notice.toStdString();
    EXPECT_EQ(lines.last(), "Done Scanning Ports.");
    ASSERT_NE(MainForm->ComPort, nullptr);
    EXPECT_FALSE(MainForm->ComPort->Opened());
    delete window;
    ::unsetenv("VELORN_COM_DIR");
  }
  EXPECT_EQ(openTerminalDescriptors(), before);
}

}  // namespace
