// A stop signal ends velorn-scan at once, even in the middle of a long read.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "pty_fixture.h"
#include "run_scan.h"

namespace velorn::testing {
namespace {

using StopSignalTest = BenchTest;

TEST_F(StopSignalTest, ASignalEndsLongReadsAtOnceAndReleasesEveryPort) {
  int com = 1;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    // Fresh ports each time, so their first query is this run's.
    const std::string ports = std::to_string(com) + "," + std::to_string(com + 1);
    auto& first = m_bench.add(silentAt(com++));
    auto& second = m_bench.add(silentAt(com++));
    std::atomic<bool> sent{false};
    std::chrono::steady_clock::time_point signalledAt;
    RunControl control;
    control.during = [&](pid_t pid) {
      // Both ports are in their first 20-second read.
      if (!first.waitForQueries(1, 20000) || !second.waitForQueries(1, 20000)) return;
      signalledAt = std::chrono::steady_clock::now();
      sent = true;
      ::kill(pid, signal);
    };
    const ScanRun run = runScan({"--ports", ports, "--timeout", "20000", "--jobs", "2"}, Sink::Pipe,
                                Sink::Pipe, control);
    ASSERT_TRUE(sent);
    const double ms = msSince(signalledAt);
    std::printf("signal %d: ended %.0f ms after it\n", signal, ms);
    EXPECT_EQ(run.exitCode, 128 + signal);
    EXPECT_FALSE(run.signaled) << "it ended by itself, in order";
    // The read alone would have taken 20 s.
    EXPECT_LT(ms, 10000);
    // Every port let go: no lock file left, and each opens again at once.
    EXPECT_TRUE(std::filesystem::is_empty(m_bench.lockDir()));
    for (int released : {com - 2, com - 1}) {
      TVXComPort port(nullptr);
      quiet(port, released);
      EXPECT_TRUE(port.Open()) << "COM" << released;
    }
  }
}

}  // namespace
}  // namespace velorn::testing
