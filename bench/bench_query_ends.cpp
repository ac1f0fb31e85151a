// What --terminators auto costs a silent port: the probe of one port that never
// answers, at the six default rates and the 100 ms response time, with and
// without the tries of the other query endings; and what it costs an
// instrument that understands only queries ended by LF to be found that way.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

#include "bench_util.h"
#include "scan/scanner.h"
#include "serial/vxcomport.h"
#include "sim/bench.h"

namespace {

using namespace velorn::bench;

constexpr int kSilentCom = 1;
constexpr int kLfOnlyCom = 2;
constexpr int kRuns = 5;

double medianProbeMs(int port, bool otherEnds) {
  TVXComPort com(nullptr);
  velorn::ScanOptions options;
  options.otherQueryEnds = otherEnds;
  velorn::prepareForScan(com, options);
  std::vector<double> ms;
  for (int run = 0; run < kRuns; ++run) {
    CountingObserver observer;
    const Clock::time_point t0 = Clock::now();
    velorn::probePort(com, port, options, observer);
    ms.push_back(msSince(t0));
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main() {
  try {
    velorn::sim::Bench bench;
    bench.add(velorn::sim::silentAt(kSilentCom));
    auto lfOnly = velorn::sim::answering(kLfOnlyCom, "VELORN,BENCH-LF,0002,1.0", {115200});
    lfOnly.queryEnd = velorn::sim::Terminator::Lf;
    lfOnly.terminator = velorn::sim::Terminator::Lf;
    bench.add(lfOnly);
    bench.setEnv();

    const velorn::ScanOptions defaults;
    const double floorMs = 2.0 * double(defaults.bauds.size()) * defaults.responseTime;
    const double fixedMs = medianProbeMs(kSilentCom, false);
    const double autoMs = medianProbeMs(kSilentCom, true);
    std::printf("silent port, the pass alone:            %7.0f ms (median of %d)\n", fixedMs,
                kRuns);
    std::printf(
        "silent port, --terminators auto:        %7.0f ms, +%.0f ms (floor of the tries: "
        "%.0f ms, one response time per rate and ending)\n",
        autoMs, autoMs - fixedMs, floorMs);
    std::printf("LF-only instrument at 115200, found:    %7.0f ms\n",
                medianProbeMs(kLfOnlyCom, true));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_query_ends: %s\n", e.what());
    return 1;
  }
}
