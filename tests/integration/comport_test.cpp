/*
 * Exercises TVXComPort over pseudo-terminals. The far end is either a simulated instrument from
 * m_bench, which answers queries by itself, or a bare one from rawDevice(), where the test sends
 * the bytes. Message boxes and the message pump go to m_ui, which records each text and returns
 * scripted answers, so Retry and Abort can be played through without a user. Most tests set up a
 * closed port, open it, read or write, and then check the result together with state such as
 * TimedOut(), InUse() or LastRead(). Where Read() blocks, a thread or a box callback plays the
 * device.
 */
#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "platform/vcl/sysutils.h"
#include "pty_fixture.h"
#include "serial/vxcomport.h"

using namespace velorn;
using namespace velorn::testing;

namespace {

using ComPortTest = BenchTest;

TEST_F(ComPortTest, OpenConfiguresTheLineAndReopenReleasesTheOldHandle) {
  auto& inst = m_bench.add(answering(3, "ACME,X1"));
  TVXComPort port(nullptr);
  port.SetPort(3);
  port.SetBaud(19200);
  ASSERT_TRUE(port.Open());
  EXPECT_TRUE(port.Opened());
  // Asked of the instrument's end, so this is the rate set on the line and not just the stored
  // property.
  EXPECT_EQ(inst.currentBaud(), 19200u);
  const auto tio = inst.clientTermios();
  ASSERT_TRUE(tio);
  // CLOCAL makes the line ignore the modem control signals. Without ICANON bytes arrive without
  // waiting for a line end, and without ECHO a reply is not sent back to the device.
  EXPECT_TRUE(tio->c_cflag & CLOCAL);
  EXPECT_FALSE(tio->c_lflag & (ICANON | ECHO));
  const HANDLE first = port.Handle();
  // The port is exclusive: a second Open could not succeed unless the first
  // handle was released.
  ASSERT_TRUE(port.Open());
  EXPECT_NE(port.Handle(), first);
  port.Close();
  EXPECT_FALSE(port.Opened());
  EXPECT_EQ(port.Handle(), INVALID_HANDLE_VALUE);
  port.Close();  // closing twice is harmless
  EXPECT_TRUE(m_ui.warnings.empty());
}

TEST_F(ComPortTest, SecondOpenerIsRefusedAndTheBoxOffersRetry) {
  m_bench.add(answering(3, "ACME,X1"));
  TVXComPort holder(nullptr), other(nullptr);
  holder.SetPort(3);
  other.SetPort(3);
  ASSERT_TRUE(holder.Open());
  // Two retries and an abort make three failed attempts, hence three warnings.
  m_ui.answers = {mrRetry, mrRetry, mrAbort};
  EXPECT_FALSE(other.Open());
  ASSERT_EQ(m_ui.warnings.size(), 3u);
  // The holder is this test process, and the box says so.
  std::string self;
  // The kernel's own name for this process, which it cuts when long, so the test reads it rather
  // than writing it out.
  std::getline(std::ifstream("/proc/self/comm"), self);
  EXPECT_EQ(velorn::textToUtf8(m_ui.warnings[0]),
            "Error opening COM3: Port is in use by another program (" + self + ", process " +
                std::to_string(::getpid()) + ")");

  // Retry succeeds once the holder lets go.
  m_ui.warnings.clear();
  // The holder closes while the box is still up, so the attempt that follows Retry succeeds and no
  // second box appears.
  m_ui.onWarning = [&](const std::u16string&) {
    holder.Close();
    return int(mrRetry);
  };
  EXPECT_TRUE(other.Open());
  EXPECT_EQ(m_ui.warnings.size(), 1u);
}

TEST_F(ComPortTest, FailedOpensSayWhyAndLeakNothing) {
  std::string file = m_bench.dir() + "/plain-file";
  std::ofstream(file) << "not a terminal";
  // Three ways to fail: COM4 leads to a plain file, COM5 to a target that does not exist, and
  // COM42 has no link at all. For COM42 there is no system error to report, so its number is 0 and
  // its text empty.
  m_bench.addLink(4, file);
  m_bench.addLink(5, m_bench.dir() + "/gone");
  struct Case {
    int com;
    VxFailure failure;
    std::u16string box;
  } cases[] = {
      {4,
       {ERROR_BAD_DEVICE, ENOTTY, "Inappropriate ioctl for device", "Not a serial device"},
       u"Error opening COM4: Not a serial device"},
      {5,
       {ERROR_FILE_NOT_FOUND, ENOENT, "No such file or directory", "No such file or directory"},
       u"Error opening COM5: No such file or directory"},
      {42, {ERROR_FILE_NOT_FOUND, 0, "", "No such port"}, u"Error opening COM42: No such port"}};
  // open() returns the lowest free descriptor. If the same number comes back after all the
  // failures, none of them left a descriptor open.
  const int fdsBefore = ::open("/dev/null", O_RDONLY);
  ::close(fdsBefore);
  auto expectFailure = [](const VxFailure& got, const VxFailure& want) {
    EXPECT_EQ(got.code, want.code);
    EXPECT_EQ(got.osError, want.osError);
    EXPECT_EQ(got.osText, want.osText);
    EXPECT_EQ(got.reason, want.reason);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.com);
    TVXComPort port(nullptr);
    port.SetPort(c.com);
    m_ui.warnings.clear();
    EXPECT_FALSE(port.Open());
    expectFailure(port.LastFailure(), c.failure);
    ASSERT_EQ(m_ui.warnings.size(), 1u);  // headless script answers Abort
    EXPECT_EQ(m_ui.warnings[0], c.box);
    // Placed after the warnings are counted, since Write() opens a closed port itself and may
    // bring up the box again.
    EXPECT_EQ(port.Read(), "");
    EXPECT_FALSE(port.Write("x"));
    // The port keeps its own failure when the thread's last one moves on.
    SetLastError(ERROR_INVALID_HANDLE);
    expectFailure(port.LastFailure(), c.failure);
  }
  const int fdsAfter = ::open("/dev/null", O_RDONLY);
  ::close(fdsAfter);
  EXPECT_EQ(fdsAfter, fdsBefore) << "a failed open leaked a descriptor";
}

TEST_F(ComPortTest, ExclusiveForAnUnprivilegedUserToo) {
  m_bench.add(answering(6, "ACME,X1"));
  // Root may open a terminal in spite of TIOCEXCL, so a test running as root needs setpriv to try
  // it as another user.
  if (::geteuid() == 0 && ::system("command -v setpriv >/dev/null") != 0)
    GTEST_SKIP() << "setpriv missing";
  // Twice: TIOCEXCL must not outlive our close and lock the next opener out.
  for (int round = 0; round < 2; ++round)
    EXPECT_EQ(openProbeLine(6), "open fail open 32\n") << "round " << round;
}

TEST_F(ComPortTest, ARefusedOpenerLeavesTheHoldersExclusivity) {
  RawPty& pty = rawDevice(4);
  TVXComPort holder(nullptr), other(nullptr);
  quiet(holder, 4);
  quiet(other, 4);
  ASSERT_TRUE(holder.Open());
  // The exclusive flag belongs to the terminal, not to one descriptor. If the refused opener
  // cleared it while cleaning up, the holder would lose its protection.
  EXPECT_FALSE(other.Open());
  other.Close();
  EXPECT_EQ(leftExclusive(pty.slave()), true);  // root passes TIOCEXCL to ask
}

TEST_F(ComPortTest, PermissionErrorSaysWhatWouldLetTheUserIn) {
  // Changing the owner and running the probe as another user both need root.
  if (::geteuid() != 0 || ::system("command -v setpriv >/dev/null") != 0)
    GTEST_SKIP() << "needs root to hand the device to a group the test user lacks";
  const group* dialout = ::getgrnam("dialout");
  if (!dialout) GTEST_SKIP() << "no dialout group here";
  RawPty& pty = rawDevice(8);
  ASSERT_EQ(::chown(pty.slave().c_str(), 0, dialout->gr_gid), 0);
  struct Case {
    mode_t mode;
    std::string advice;
  };
  // Joining the group helps only when the group may read and write.
  for (const Case& c :
       {Case{0660, "your user must belong to the group 'dialout' that owns " + pty.slave() +
                       ": sudo usermod -aG dialout \"$USER\", then log out and in again"},
        Case{0600, "only root may open " + pty.slave() +
                       " (owner root, group dialout, mode 0600), so joining a group would not "
                       "help; an administrator can give the group 'dialout' access for good "
                       "with a udev rule (MODE=\"0660\"), or until the device is re-created "
                       "with: sudo chmod g+rw " +
                       pty.slave()}}) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(::chmod(pty.slave().c_str(), c.mode), 0);
    // Runs in a process of its own, because this one has to stay root for the chmod of the next
    // case. The probe prints its steps on one line and the reason on the next.
    const std::string cmd = kAsNobody + std::string(VELORN_OPEN_PROBE) + " 8";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::array<char, 1024> steps{}, reason{};
    ASSERT_NE(std::fgets(steps.data(), steps.size(), p), nullptr);
    ASSERT_NE(std::fgets(reason.data(), reason.size(), p), nullptr);
    ::pclose(p);
    // The first 14 characters are exactly "fail fail fail"; the rest of the line is not compared.
    EXPECT_EQ(std::string(steps.data()).substr(0, 14), "fail fail fail");
    EXPECT_EQ(std::string(reason.data()), "Permission denied (" + c.advice + ")\n");
  }
}

TEST_F(ComPortTest, ReadWithoutTerminatorTakesWhatIsQueued) {
  RawPty& pty = rawDevice(7);
  TVXComPort port(nullptr);
  port.SetPort(7);
  // A response time far above anything a busy machine adds to a read that
  // returns at once.
  port.SetResponseTime(20000);
  ASSERT_TRUE(port.Open());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(port.Read(), "");
  EXPECT_LT(msSince(t0), 10000.0) << "an empty queue must not be waited on for the response time";
  pty.send("12.5 V\r\n");
  // Gives the bytes up to about a second (200 times 5 ms) to arrive. Without a terminator Read()
  // takes only what is queued, so reading too early would return a part.
  for (int i = 0; i < 200 && port.InCount() < 8; ++i) ::Sleep(5);
  EXPECT_EQ(port.InCount(), 8);
  EXPECT_EQ(port.Read(), "12.5 V\r\n");
  EXPECT_EQ(port.InCount(), 0);
}

TEST_F(ComPortTest, TerminatedReadKeepsTrailingBytesAndJoinsChunks) {
  RawPty& pty = rawDevice(7);
  TVXComPort port(nullptr);
  quiet(port, 7, 1000);
  ASSERT_TRUE(port.Open());

  pty.send("ABC\rXYZ");
  // What arrived behind the terminator is handed over as well, not dropped: XYZ would otherwise be
  // lost to the caller.
  EXPECT_EQ(port.Read(), "ABC\rXYZ");
  EXPECT_FALSE(port.TimedOut());

  // A two-byte terminator split across chunks.
  port.SetEndOfResponse("#13#10");
  // The CR ends one chunk and the LF starts the next 60 ms later, so the terminator is found only
  // if the search spans both.
  std::thread late([&] {
    pty.send("VAL 1\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    pty.send("\nNEXT");
  });
  // Only the seven characters up to the terminator are certain; how much of NEXT comes along
  // depends on timing.
  EXPECT_EQ(port.Read().substr(0, 7), "VAL 1\r\n");
  late.join();
  EXPECT_FALSE(port.TimedOut());
}

TEST_F(ComPortTest, ReadLimitKeepsAPrefixCountsTheRestAndEndsAtTheTerminatorAsBefore) {
  RawPty& pty = rawDevice(7);
  TVXComPort port(nullptr);
  quiet(port, 7, 2000);
  port.SetReadLimit(8);
  ASSERT_TRUE(port.Open());
  // With a limit of 8, the first case receives 15 bytes, keeps ABCDEFGH and drops IJKL among
  // others, so nonBlankDropped is set. The second receives 13 and keeps ABCD with four blanks; the
  // rest is blanks and the CR. The third has 7 bytes and is not cut.
  struct Case {
    std::string sent;
    std::string kept;
    bool truncated;
    bool nonBlankDropped;
  };
  for (const Case& c : {
           Case{"ABCDEFGHIJKL\rXY", "ABCDEFGH", true, true},  // the terminator lies beyond the cut
           Case{"ABCD        \r", "ABCD    ", true, false},   // only blanks and CR were dropped
           Case{"SHORT\rX", "SHORT\rX", false, false},        // within the limit: as without one
       }) {
    SCOPED_TRACE(c.sent);
    pty.send(c.sent);
    EXPECT_EQ(port.Read(), c.kept);
    EXPECT_FALSE(port.TimedOut()) << "the read must end at the terminator, not wait out the time";
    // Counts every byte that came in, the dropped ones included.
    EXPECT_EQ(port.LastRead().received, c.sent.size());
    EXPECT_EQ(port.LastRead().truncated, c.truncated);
    EXPECT_EQ(port.LastRead().nonBlankDropped, c.nonBlankDropped);
  }

  // A two-byte terminator split across chunks, both beyond the cut.
  port.SetEndOfResponse("#13#10");
  // The CR is byte 11 and the LF byte 12, both past the 8 kept, so the search for the end must
  // also follow bytes that are not stored.
  std::thread late([&] {
    pty.send("0123456789\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    pty.send("\nNEXT");
  });
  EXPECT_EQ(port.Read(), "01234567");
  late.join();
  EXPECT_FALSE(port.TimedOut());

  // No limit: every byte, as always.
  port.SetReadLimit(0);
  // A limit of 0 means none: all 102 bytes come back.
  pty.send(std::string(100, 'x') + "\r\n");
  EXPECT_EQ(port.Read(), std::string(100, 'x') + "\r\n");
  EXPECT_FALSE(port.LastRead().truncated);
}

TEST_F(ComPortTest, SilentOrUnterminatedDeviceTimesOutWithPartialReply) {
  RawPty& pty = rawDevice(7);
  TVXComPort port(nullptr);
  quiet(port, 7, 150);
  ASSERT_TRUE(port.Open());
  pty.send("PARTIAL");
  const auto t0 = std::chrono::steady_clock::now();
  // No terminator ever comes, so the read waits out its 150 ms and still returns what it has.
  EXPECT_EQ(port.Read(), "PARTIAL");
  EXPECT_TRUE(port.TimedOut());
  EXPECT_GE(msSince(t0), 150.0);
  EXPECT_FALSE(port.InUse());
  EXPECT_TRUE(m_ui.warnings.empty());
}

TEST_F(ComPortTest, TimeoutBoxRetryWaitsAgain) {
  RawPty& pty = rawDevice(7);
  TVXComPort port(nullptr);
  quiet(port, 7, 50);
  // Switched on again here, as the timeout box appears only with ShowErrors set.
  port.SetShowErrors(true);
  ASSERT_TRUE(port.Open());

  // Retry waits a second full time, which runs out too. Abort then ends the read, so there are two
  // boxes.
  m_ui.answers = {mrRetry, mrAbort};
  EXPECT_EQ(port.Read(), "");
  EXPECT_TRUE(port.TimedOut());
  ASSERT_EQ(m_ui.warnings.size(), 2u);
  EXPECT_EQ(m_ui.warnings[1], u"Timeout waiting for response.");

  // The reply comes while the box is up: Retry then finds it.
  m_ui.warnings.clear();
  // Sends from inside the box, so the reply is on its way before Retry resumes the wait.
  m_ui.onWarning = [&](const std::u16string&) {
    pty.send("LATE\r");
    return int(mrRetry);
  };
  EXPECT_EQ(port.Read(), "LATE\r");
  EXPECT_FALSE(port.TimedOut());
  EXPECT_EQ(m_ui.warnings.size(), 1u);
}

TEST_F(ComPortTest, EventsNestedReadRefusedAndHandlerErrorsClearInUse) {
  RawPty& pty = rawDevice(7);
  TVXComPort port(nullptr);
  quiet(port, 7, 60);
  port.SetShowErrors(true);
  port.SetAllowEvents(true);
  m_ui.answers = {mrAbort, mrAbort};
  ASSERT_TRUE(port.Open());

  std::string nested = "unset";
  // Runs while the outer Read() waits, so this inner one meets a port in use and must be refused.
  // The "unset" guard limits it to one try and tells an empty result from a call that never
  // happened.
  m_ui.onPump = [&] {
    if (nested == "unset") nested = port.Read();
  };
  int timeouts = 0;
  port.SetOnTimeout([&](TObject* sender) {
    EXPECT_EQ(sender, &port);
    ++timeouts;
  });
  EXPECT_EQ(port.Read(), "");
  EXPECT_EQ(nested, "");
  ASSERT_EQ(m_ui.messages.size(), 1u);
  EXPECT_EQ(m_ui.messages[0], u"Port is in use -- operation aborted");
  // At least once while it waits and once as it gives up; how many more depends on
  // how busy the machine is.
  EXPECT_GE(m_ui.pumps, 2) << "a waiting read pumps messages";
  EXPECT_EQ(timeouts, 1);

  port.SetOnTimeout([](TObject*) { throw std::runtime_error("handler failed"); });
  EXPECT_THROW(port.Read(), std::runtime_error);
  // An exception from the handler must still release the port, or the read below would be refused
  // as nested.
  EXPECT_FALSE(port.InUse());
  m_ui.onPump = nullptr;
  pty.send("OK\r");
  EXPECT_EQ(port.Read(), "OK\r");
}

TEST_F(ComPortTest, ReconfiguringSettersReopenOnlyOnChange) {
  auto& inst = m_bench.add(answering(3, "ACME,X1"));
  TVXComPort port(nullptr);
  port.SetPort(3);
  port.SetBaud(4800);  // closed: only stored
  EXPECT_FALSE(port.Opened());
  ASSERT_TRUE(port.Open());
  EXPECT_EQ(inst.currentBaud(), 4800u);

  HANDLE h = port.Handle();
  // The port is open and these calls repeat the values in force, so the handle must stay the same.
  // A needless reopen would interrupt the line.
  port.SetBaud(4800);
  port.SetParity(parNone);
  port.SetHandshaking(hsNone);
  port.SetPort(3);
  EXPECT_EQ(port.Handle(), h) << "an unchanged value must not reopen";

  port.SetBaud(115200);
  // A new handle shows that the port was closed and opened again with the new rate.
  EXPECT_NE(port.Handle(), h);
  EXPECT_TRUE(port.Opened());
  EXPECT_EQ(inst.currentBaud(), 115200u);
  h = port.Handle();
  port.SetHandshaking(hsHardware);
  EXPECT_NE(port.Handle(), h);
  h = port.Handle();
  port.SetParity(parOdd);
  EXPECT_NE(port.Handle(), h);
  EXPECT_TRUE(port.Opened());

  port.Close();
  // On a closed port the rate is only stored: the line keeps 115200 and the port stays closed.
  port.SetBaud(57600);
  EXPECT_FALSE(port.Opened());
  EXPECT_EQ(inst.currentBaud(), 115200u);
}

TEST_F(ComPortTest, WriteOpensAndSendsEveryByte) {
  auto& inst = m_bench.add(answering(3, "ACME,X1"));
  TVXComPort port(nullptr);
  port.SetPort(3);
  // Even an empty write opens the port and counts as a success.
  EXPECT_TRUE(port.Write(""));
  EXPECT_TRUE(port.Opened());
  EXPECT_TRUE(port.Write("*IDN?\r\n"));
  // The instrument reads on its own side of the line, so its record is compared only once the
  // query has got there.
  ASSERT_TRUE(inst.waitForQueries(1, 2000));
  EXPECT_EQ(inst.received(), "*IDN?\r\n");
}

TEST_F(ComPortTest, WriteThatCannotFinishGivesUp) {
  rawDevice(7);  // its master never reads: the line stalls once the buffers fill
  TVXComPort port(nullptr);
  quiet(port, 7);
  port.SetBaud(4000000);  // 256 KiB need some 0.7 s at this rate
  ASSERT_TRUE(port.Open());
  EXPECT_FALSE(port.Write(std::string(256 * 1024, 'x')));
  // Giving up on a write does not close the port; that is left to the caller.
  EXPECT_TRUE(port.Opened());
}

TEST_F(ComPortTest, UnplugDuringReadEndsInTimeoutNotAHang) {
  RawPty& pty = rawDevice(7);
  TVXComPort port(nullptr);
  quiet(port, 7, 300);
  ASSERT_TRUE(port.Open());
  pty.send("HALF");
  // HALF has no terminator, so the read is still waiting when the device goes away after 50 ms.
  // What had arrived by then must be returned.
  std::thread unplug([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pty.hangUp();
  });
  const auto t0 = std::chrono::steady_clock::now();
  const std::string got = port.Read();
  unplug.join();
  EXPECT_EQ(got, "HALF");
  EXPECT_TRUE(port.TimedOut());
  // Far above the 300 ms response time, to leave room for a busy machine, yet enough to catch a
  // read that hangs.
  EXPECT_LT(msSince(t0), 2000.0);
  EXPECT_FALSE(port.Write("*IDN?\r\n"));
  port.Close();
  EXPECT_FALSE(port.Open()) << "the link dangles now";
}

}  // namespace
