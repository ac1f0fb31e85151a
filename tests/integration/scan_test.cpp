#include <fcntl.h>
#include <poll.h>

#include <atomic>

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

TEST_F(BenchTest, LateFirstReplyIsFlushedAndTheSecondReplyIsListed) {
  // A device that needs longer than the response time for its first reply after
  // waking: "FIRST" lands between the first read giving up and the second query.
  RawPty& pty = rawDevice(4);
  std::atomic<bool> stop{false};
  std::thread device([&] {
    int queries = 0;
    std::string seen;
    while (!stop) {
      const std::string got = pty.receive(1, 20);
      seen += got;
      for (std::size_t at; (at = seen.find("*IDN?\r\n")) != std::string::npos;) {
        seen.erase(0, at + 7);
        if (++queries == 1) {
          std::this_thread::sleep_for(std::chrono::milliseconds(102));
          pty.send("FIRST\r");
        } else {
          pty.send("SECOND\r");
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
  EXPECT_EQ(absent.error, ERROR_FILE_NOT_FOUND);
  const PortResult dangling = probePort(com, 3, options, out);
  EXPECT_FALSE(dangling.opened);
  EXPECT_EQ(dangling.reason, "No such file or directory");
  EXPECT_TRUE(out.lines.empty());

  options.bauds = {4800, 9600};
  const PortResult live = probePort(com, 2, options, out);
  ASSERT_TRUE(live.opened);
  ASSERT_EQ(live.rates.size(), 2u);
  EXPECT_EQ(live.rates[0].raw, "ACME,X1,7,1\r");
  EXPECT_FALSE(live.rates[0].timedOut);
  EXPECT_TRUE(live.rates[1].timedOut);
  EXPECT_TRUE(live.answered());
  EXPECT_FALSE(com.Opened());
  EXPECT_EQ(out.lines.size(), 2u);
}

}  // namespace
