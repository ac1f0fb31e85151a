#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "pty_fixture.h"
#include "scan/scanner.h"
#include "serial/vxcomport.h"

using namespace velorn;
using namespace velorn::testing;

namespace {

struct Collect : ScanObserver {
  std::vector<std::u16string> lines;
  void line(const std::u16string& text) override { lines.push_back(text); }
};

// Whether thread @p tid of this process is blocked in a plain sleep (the quiet
// wait before a query; reads wait in ppoll).
bool sleeping(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long nr = -1;
  return (in >> nr) && nr == SYS_clock_nanosleep;
}

TEST_F(BenchTest, LateFirstReplyIsFlushedAndTheSecondReplyIsListed) {
  // A device that needs longer than the response time for its first reply after
  // waking: "FIRST" lands between the first read giving up and the second query.
  // Rather than guess that moment from a clock, the device watches the scanning
  // thread and answers once it sits in the quiet wait before the second query.
  const pid_t scanner = ::gettid();
  RawPty& pty = rawDevice(4);
  std::atomic<bool> stop{false};
  bool placed = false;
  std::thread device([&] {
    int queries = 0;
    std::string seen;
    while (!stop) {
      seen += pty.receive(1, 20);
      for (std::size_t at; (at = seen.find("*IDN?\r\n")) != std::string::npos;) {
        seen.erase(0, at + 7);
        if (++queries > 1) {
          pty.send("SECOND\r");
          continue;
        }
        // The second query coming first means the wait was missed.
        while (!stop && seen.find("*IDN?\r\n") == std::string::npos) {
          if (sleeping(scanner)) {
            pty.send("FIRST\r");
            placed = true;
            break;
          }
          seen += pty.receive(1, 1);
        }
      }
    }
  });
  TVXComPort com(nullptr);
  ScanOptions options;
  options.ports = {4};
  options.bauds = {9600};
  Collect out;
  EXPECT_TRUE(scanPorts(com, options, out));
  stop = true;
  device.join();
  ASSERT_EQ(out.lines.size(), 5u);
  EXPECT_EQ(out.lines[3], u"Port # 4, Baud Rate: 9600, Response: SECOND");
  if (!placed) GTEST_SKIP() << "the machine was too busy for the device to see the quiet wait";
}

TEST_F(BenchTest, ProbeReportsWhyAPortDidNotOpen) {
  m_bench.add(answering(2, "ACME,X1,7,1", {4800}));
  m_bench.addLink(3, "/nonexistent/device");
  TVXComPort com(nullptr);
  ScanOptions options;
  prepareForScan(com, options);
  Collect out;
  const PortResult absent = probePort(com, 5, options, out);
  EXPECT_FALSE(absent.opened);
  EXPECT_EQ(absent.failure.code, ERROR_FILE_NOT_FOUND);
  const PortResult dangling = probePort(com, 3, options, out);
  EXPECT_FALSE(dangling.opened);
  EXPECT_EQ(dangling.failure.reason, "No such file or directory");
  EXPECT_TRUE(out.lines.empty());

  options.bauds = {4800, 9600};
  const PortResult live = probePort(com, 2, options, out);
  ASSERT_TRUE(live.opened);
  ASSERT_EQ(live.rates.size(), 2u);
  EXPECT_EQ(live.rates[0].raw(), "ACME,X1,7,1\r");
  EXPECT_FALSE(live.rates[0].timedOut());
  EXPECT_TRUE(live.rates[1].timedOut());
  EXPECT_TRUE(live.answered());
  EXPECT_FALSE(com.Opened());
  EXPECT_EQ(out.lines.size(), 2u);
}

}  // namespace
