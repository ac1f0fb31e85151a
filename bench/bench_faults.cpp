// Figures for scans of misbehaving devices:
//  - the fault bench (unplug mid-read, answer-then-vanish, flood, 1 MiB
//    replies, garbage, chatter, busy, grabbed between rates, not a terminal,
//    dangling, a device appearing mid-scan) scanned by the routine, wall time
//    against its floor of mandated waits;
//  - peak RSS of `velorn-scan --format json --jobs 8` over 30 ports sending
//    1 MiB replies, next to the same scan over 30 silent ports.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "bench_util.h"
#include "platform/vcl/vcl.h"
#include "run_scan.h"
#include "scan/scanner.h"
#include "serial/vxcomport.h"
#include "sim/bench.h"
#include "sim/faults.h"

namespace {

using namespace velorn::bench;

constexpr int kRssPorts = 30;
constexpr std::size_t kHugeReply = 1 << 20;

void faultBenchFloor() {
  velorn::sim::Bench bench;
  const auto faults = velorn::sim::addFaultBench(bench, 1, kHugeReply);
  bench.setEnv();
  velorn::ScanOptions options;
  options.ports.clear();
  for (int com = faults.first; com <= faults.last; ++com) options.ports.push_back(com);
  TVXComPort com(nullptr);
  CountingObserver observer;
  const auto t0 = Clock::now();
  velorn::scanPorts(com, options, observer);
  const double wallMs = msSince(t0);

  // Every query waits its quiet time. A read waits for its reply, or the whole
  // response time when none ends (a silent, flooding or hung-up device); a
  // rate whose port could not be reopened reads nothing and waits for nothing.
  double floorMs = 0;
  int waitedReads = 0;
  for (const auto& port : observer.opened)
    for (const auto& rate : port.rates) {
      floorMs += kQueriesPerRate * kQueryWaitMs;
      if (rate.timedOut()) {
        waitedReads += kQueriesPerRate;
        floorMs += kQueriesPerRate * options.responseTime;
      } else if (!rate.lost) {
        floorMs += kQueriesPerRate * rate.elapsedMs();
      }
    }
  std::printf("# fault bench: COM%d..COM%d, %zu opened, %d reads waited out\n", faults.first,
              faults.last, observer.opened.size(), waitedReads);
  figure("fault_scan_wall", wallMs, "ms");
  figure("fault_scan_floor", floorMs, "ms");
  figure("fault_scan_wall_per_floor", wallMs / floorMs, "x", 1.10);
  ::unsetenv("VELORN_COM_DIR");
}

long peakRssKb(bool huge) {
  velorn::sim::Bench bench;
  for (int com = 1; com <= kRssPorts; ++com)
    bench.add(huge ? velorn::sim::hugeReplyAt(com, kHugeReply) : velorn::sim::silentAt(com));
  bench.setEnv();
  velorn::testing::RunControl control;
  control.measurePeakMemory = true;
  const auto run =
      velorn::testing::runScan({"--format", "json", "--jobs", "8"}, velorn::testing::Sink::Pipe,
                               velorn::testing::Sink::Pipe, control);
  ::unsetenv("VELORN_COM_DIR");
  if (run.exitCode > 1)
    std::fprintf(stderr, "velorn-scan exited %d: %s", run.exitCode, run.err.c_str());
  return run.maxRssKb;
}

}  // namespace

int main() {
  try {
    faultBenchFloor();
    const long silent = peakRssKb(false);
    const long huge = peakRssKb(true);
    std::printf("# velorn-scan --format json --jobs 8, %d ports\n", kRssPorts);
    figure("rss_silent_ports", double(silent), "KiB");
    figure("rss_1mib_reply_ports", double(huge), "KiB");
    figure("rss_ratio", double(huge) / double(silent), "x", 1.5);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_faults: %s\n", e.what());
    return 1;
  }
  return 0;
}
