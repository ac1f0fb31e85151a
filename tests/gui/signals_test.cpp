// SIGTERM and SIGHUP end the window as its close box does: the scan stops, the
// port is released (closed, not left exclusive) and the program exits cleanly.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>

#include "app/qt/quitsignals.h"
#include "gui_fixture.h"
#include "pty_fixture.h"
#include "serial/vxcomport.h"

using namespace velorn::testing;

namespace {

class SignalTest : public WindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(SignalTest, MidScanStopsTheScanReleasesThePortAndClosesTheWindow) {
  const int sig = GetParam();
  auto& probed = m_bench.add(silentAt(2));
  m_bench.add(silentAt(4));
  QuitOnSignals quit(Window);

  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, Window, [&] {
    if (probed.received().empty()) return;  // COM2 is open and being queried
    poll.stop();
    ::kill(::getpid(), sig);
  });
  poll.start(5);
  clickScan();

  EXPECT_EQ(quit.received(), sig);
  EXPECT_FALSE(Window->isVisible());
  EXPECT_FALSE(MainForm->ComPort->Opened());
  EXPECT_EQ(velorn::testing::leftExclusive(probed.ptyPath()), false)
      << "the port was left exclusive";
  const QStringList lines = listLines(Window->ResponseList);
  EXPECT_TRUE(lines.filter("Port # 4,").isEmpty()) << "the scan went on";
  EXPECT_FALSE(lines.contains("Done Scanning Ports."));
}

INSTANTIATE_TEST_SUITE_P(TermAndHangup, SignalTest, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// The program itself, as a service manager or a closing terminal ends it.
TEST(Signals, TheProgramEndsCleanlyWithTheSignalsStatus) {
  QProcess p;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  p.setProcessEnvironment(env);
  p.start(VELORN_EXE, {});
  ASSERT_TRUE(p.waitForStarted(10000));
  // Wait until it catches SIGTERM (the SigCgt mask), or the signal would kill it.
  const QString status = QStringLiteral("/proc/%1/status").arg(p.processId());
  const auto catchesTerm = [&] {
    QFile f(status);
    if (!f.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : f.readAll().split('\n'))
      if (line.startsWith("SigCgt:"))
        return ((line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1) != 0;
    return false;
  };
  ASSERT_TRUE(runUntil(catchesTerm, 10000));
  ::kill(p.processId(), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(10000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << p.readAllStandardError().toStdString();
  EXPECT_EQ(p.exitCode(), 128 + SIGTERM);
}

}  // namespace
