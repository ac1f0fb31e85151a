// The component and the scan routine over the real Windows API (under Wine),
// against the instruments of bench.args.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/vcl/sysutils.h"
#include "scan/portnotes.h"
#include "scan/scanner.h"
#include "serial/vxcomport.h"
#include "tests/integration/port_helpers.h"
#include "tests/windows/bench_layout.h"

namespace {

using namespace velorn::winbench;
using Clock = std::chrono::steady_clock;
using velorn::testing::msSince;
using velorn::testing::quiet;

const std::string kQuery = "*IDN?\r\n";

// Waits (boundedly) for the reply to reach the input queue.
bool waitForInput(TVXComPort& port, int n) {
  // Polls every 2 ms for up to 5 s. The count is read once more at the end, so bytes that arrive
  // just at the deadline still pass.
  const auto t0 = Clock::now();
  while (port.InCount() < n && msSince(t0) < 5000) Sleep(2);
  return port.InCount() >= n;
}

TEST(WinComPort, OpensWritesAndReadsUpToTheTerminator) {
  TVXComPort port(nullptr);
  quiet(port, kGatedCom, 1000);
  ASSERT_TRUE(port.Open());
  port.Flush();
  ASSERT_TRUE(port.Write(kQuery));
  // Read keeps the terminator, so the expected text ends in CR.
  EXPECT_EQ(port.Read(), std::string(kGatedIdn) + "\r");
  EXPECT_FALSE(port.TimedOut());
}

TEST(WinComPort, ARateChangeReopensAtTheNewRate) {
  TVXComPort port(nullptr);
  quiet(port, kGatedCom, 300);
  ASSERT_TRUE(port.Open());
  // The port is not opened again by hand: SetBaud on an open port has to leave it open.
  port.SetBaud(19200);
  ASSERT_TRUE(port.Opened());
  port.Flush();
  ASSERT_TRUE(port.Write(kQuery));
  // The instrument answers at 9600 only, so silence here shows that the new rate really took
  // effect.
  EXPECT_EQ(port.Read(), "");
  EXPECT_TRUE(port.TimedOut());
  port.SetBaud(9600);
  port.Flush();
  ASSERT_TRUE(port.Write(kQuery));
  EXPECT_EQ(port.Read(), std::string(kGatedIdn) + "\r");
}

TEST(WinComPort, InCountSeesTheReplyAndFlushDropsIt) {
  TVXComPort port(nullptr);
  quiet(port, kAnyRateCom, 1000);
  ASSERT_TRUE(port.Open());
  port.Flush();
  EXPECT_EQ(port.InCount(), 0);
  ASSERT_TRUE(port.Write(kQuery));
  // 13 characters of text plus CR and LF make 15 bytes.
  const int n = int(std::string(kAnyRateIdn).size()) + 2;
  // The whole reply must be in before the flush; a byte arriving after it would make the last
  // count nonzero.
  ASSERT_TRUE(waitForInput(port, n));
  EXPECT_EQ(port.InCount(), n);
  port.Flush();
  EXPECT_EQ(port.InCount(), 0);
}

TEST(WinComPort, ASilentReadLastsTheResponseTime) {
  TVXComPort port(nullptr);
  quiet(port, kSilentCom, 150);
  ASSERT_TRUE(port.Open());
  const auto t0 = Clock::now();
  EXPECT_EQ(port.Read(), "");
  EXPECT_TRUE(port.TimedOut());
  // Allows 5 ms less than the 150 ms set, for timer granularity. There is no upper bound, so a
  // busy machine does not fail the test.
  EXPECT_GE(msSince(t0), 145.0);
}

TEST(WinComPort, AnAbsentPortDoesNotOpen) {
  TVXComPort port(nullptr);
  quiet(port, kAbsentCom, 1000);
  EXPECT_FALSE(port.Open());
  const VxFailure& why = port.LastFailure();
  EXPECT_EQ(why.code, DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(why.osError, long(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(why.osText.empty());
  EXPECT_EQ(why.reason, why.osText);  // the system's words are all Windows gives
  // With no open port, Read gives empty text and Write reports failure.
  EXPECT_EQ(port.Read(), "");
  EXPECT_FALSE(port.Write(kQuery));
}

// Windows refuses a COM port another program holds with "access denied"; Wine
// never refuses, so only the meaning is checked here.
TEST(WinComPort, AccessDeniedOnOpenMeansThePortIsBusy) {
  EXPECT_EQ(velorn::openStatusName(false, ERROR_ACCESS_DENIED), "busy");
}

// Keeps each line the scan reports as UTF-8, so that it compares with plain string literals.
struct Lines : velorn::ScanObserver {
  std::vector<std::string> lines;
  void line(const std::u16string& text) override { lines.push_back(velorn::textToUtf8(text)); }
};

TEST(WinScan, ListsWhatTheBenchAnswers) {
  velorn::ScanOptions options;
  options.ports = {kAbsentCom, kGatedCom, kAnyRateCom, kSilentCom};
  options.bauds = {9600, 19200};
  TVXComPort port(nullptr);
  Lines out;
  ASSERT_TRUE(velorn::scanPorts(port, options, out));
  auto line = [](int com, int baud, const std::string& what) {
    return "Port # " + std::to_string(com) + ", Baud Rate: " + std::to_string(baud) + ", " + what;
  };
  // Leaves out the three lines before the first port and the closing line, which is checked on its
  // own below.
  const std::vector<std::string> ports(out.lines.begin() + 3, out.lines.end() - 1);
  // Three ports at two rates give six lines, in the order of the options. COM2 was asked for too
  // but does not open, so it has no line at all. The replies are listed without their CR or CR LF.
  const std::vector<std::string> expected{
      line(kGatedCom, 9600, std::string("Response: ") + kGatedIdn),
      line(kGatedCom, 19200, "No Response."),
      line(kAnyRateCom, 9600, std::string("Response: ") + kAnyRateIdn),
      line(kAnyRateCom, 19200, std::string("Response: ") + kAnyRateIdn),
      line(kSilentCom, 9600, "No Response."),
      line(kSilentCom, 19200, "No Response."),
  };
  EXPECT_EQ(ports, expected);
  EXPECT_EQ(out.lines.back(), "Done Scanning Ports.");
}

}  // namespace
