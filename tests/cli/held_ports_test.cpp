// velorn-scan and ports that another program has open without a lock.
#include <gtest/gtest.h>

#include <filesystem>

#include "holder_process.h"
#include "pty_fixture.h"
#include "run_scan.h"

namespace velorn::testing {
namespace {

using HeldPortsCliTest = BenchTest;

// Runs velorn-scan against a bench device whose port a second process keeps open, first politely
// and then with --force. Exit code, messages and the bytes the device received are compared, for a
// scan and for --list --check alike. The runs share one device and one holder, so their order
// matters.
TEST_F(HeldPortsCliTest, AHeldPortIsSkippedWithItsHolderNamedUnlessForced) {
  auto& device = m_bench.add(answering(3, "ACME,X1", {9600}));
  // The holder opens the resolved device path, while the expected message names the link path.
  const std::string path = std::filesystem::canonical(m_bench.linkPath(3));
  HolderProcess screen(path);
  ASSERT_GT(screen.pid(), 0);
  const std::string holder = "sleep, process " + std::to_string(screen.pid());

  const ScanRun scan = runScan({"--ports", "3", "--baud", "9600"});
  EXPECT_EQ(scan.exitCode, 3);
  EXPECT_EQ(scan.err, "velorn-scan: COM3 (" + m_bench.linkPath(3) +
                          ") not probed: busy: Port is open in another program (" + holder +
                          "), which has not locked it; --force probes it anyway\n");
  EXPECT_EQ(scan.out.find("Port # 3"), std::string::npos);
  // Has to come before the --force run, which does probe this device.
  EXPECT_EQ(device.received(), "") << "nothing reached the holder's session";

  const ScanRun check = runScan({"--list", "--check", "--ports", "3"});
  EXPECT_NE(check.out.find("busy"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find(holder), std::string::npos) << check.out;

  const ScanRun forced = runScan({"--ports", "3", "--baud", "9600", "--force"});
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_NE(forced.out.find("Port # 3, Baud Rate: 9600, Response: ACME,X1"), std::string::npos);
  // The holder still has the port open, yet with --force the check reports "opens" instead of
  // "busy".
  const ScanRun forcedCheck = runScan({"--list", "--check", "--ports", "3", "--force"});
  EXPECT_NE(forcedCheck.out.find("opens"), std::string::npos) << forcedCheck.out;
}

}  // namespace
}  // namespace velorn::testing
