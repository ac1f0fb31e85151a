// Figures for a whole scan (COM1..COM100 at the six default rates) over a bench
// of one instrument answering at 9600 only, two silent ports and 97 absent ones:
// wall time against the waits the scan cannot avoid, and CPU per wall second.
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "bench_util.h"
#include "platform/vcl/vcl.h"
#include "scan/scanner.h"
#include "serial/vxcomport.h"
#include "sim/bench.h"

namespace {

using namespace velorn::bench;

constexpr int kAnsweringCom = 5;
constexpr int kSilentComs[] = {12, 50};

}  // namespace

int main() {
  try {
    velorn::sim::Bench bench;
    bench.add(velorn::sim::answering(kAnsweringCom, "VELORN,BENCH-DMM,0001,1.0", {9600}));
    for (int com : kSilentComs) bench.add(velorn::sim::silentAt(com));
    bench.setEnv();

    TVXComPort com(nullptr);
    const velorn::ScanOptions options;
    CountingObserver observer;

    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    const double threadCpu0 = cpuSeconds(RUSAGE_THREAD);
    const Clock::time_point t0 = Clock::now();
    velorn::scanPorts(com, options, observer);
    const double wallMs = msSince(t0);
    const double cpuS = cpuSeconds(RUSAGE_SELF) - cpu0;
    const double threadCpuS = cpuSeconds(RUSAGE_THREAD) - threadCpu0;

    // The floor: every query's 20 ms quiet time, plus per read either the time
    // its reply took (the second read's elapsedMs, and the same for the first
    // read of that rate) or the response time when no
    // reply came (the component measures it to the microsecond).
    const double responseMs = options.responseTime;
    double queryWaits = 0;
    double replyReads = 0;
    int silentReads = 0;
    int answeredRates = 0;
    for (const auto& port : observer.opened) {
      for (const auto& rate : port.rates) {
        queryWaits += kQueriesPerRate * kQueryWaitMs;
        if (!rate.timedOut() && !rate.reply.empty()) {
          ++answeredRates;
          replyReads += kQueriesPerRate * rate.elapsedMs();
        } else {
          silentReads += kQueriesPerRate;
        }
      }
    }
    const double floorMs = queryWaits + replyReads + silentReads * responseMs;

    std::printf(
        "# full scan: %zu ports at %zu rates, %zu opened, %d answered rates, "
        "%d silent reads, %d lines\n",
        options.ports.size(), options.bauds.size(), observer.opened.size(), answeredRates,
        silentReads, observer.lines);
    std::printf("# floor = %.0f ms query waits + %.3f ms reply reads + %d silent reads x %.0f ms\n",
                queryWaits, replyReads, silentReads, responseMs);
    figure("scan_wall", wallMs, "ms");
    figure("scan_floor", floorMs, "ms");
    figure("scan_wall_per_floor", wallMs / floorMs, "x", 1.01);
    // RUSAGE_SELF includes the simulated instruments' threads in this process.
    figure("scan_cpu_per_wall", cpuS / (wallMs / 1000.0), "s/s", 0.02);
    figure("scan_cpu_per_wall_scan_thread", threadCpuS / (wallMs / 1000.0), "s/s");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_scan: %s\n", e.what());
    return 1;
  }
  ::unsetenv("VELORN_COM_DIR");
  return 0;
}
