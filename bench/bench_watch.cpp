// velorn-scan --watch's latency: 50 times an instrument is plugged in (its link
// renamed into VELORN_COM_DIR, as udev publishes a node's links), timed from
// just before the rename to its identification line on the watch's stdout,
// then pulled out again (and the watch's word that it went awaited). Once with
// the instrument at the scan's first rate, once at its second, which costs the
// first rate's wait before it.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.h"
#include "sim/bench.h"
#include "watch_run.h"

namespace {

using namespace velorn;
constexpr int kEvents = 50;
constexpr double kTargetMs = 500;

void run(const char* name, int baud, const std::vector<std::string>& args) {
  sim::Bench bench;
  auto cfg = sim::answering(7, "ACME,W7,700,1.0", {baud});
  cfg.hidden = true;
  auto& inst = bench.add(cfg);
  bench.setEnv();
  testing::WatchRun watch(VELORN_SCAN_EXE, args);
  if (!watch.waitForOut("Done Scanning Ports.\n")) {
    std::printf("%s: the watch did not start: %s\n", name, watch.err().c_str());
    return;
  }
  const std::string line =
      "Port # 7, Baud Rate: " + std::to_string(baud) + ", Response: ACME,W7,700,1.0\n";
  const std::string went = "COM7 (" + inst.linkPath() + ") went\n";
  std::vector<double> ms;
  for (int i = 1; i <= kEvents; ++i) {
    const auto t0 = bench::Clock::now();
    inst.plugIn();
    if (!watch.waitForOut(line, i)) break;
    ms.push_back(bench::msSince(t0));
    inst.pullOut();
    if (!watch.waitForErr(went, i)) break;
  }
  watch.stop(SIGTERM);
  std::printf("%s: %zu of %d plug events listed\n", name, ms.size(), kEvents);
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  bench::figure((std::string(name) + ", median").c_str(), bench::percentile(ms, 50), "ms",
                kTargetMs);
  bench::figure((std::string(name) + ", worst").c_str(), ms.back(), "ms", kTargetMs);
}

}  // namespace

int main() {
  std::printf("velorn-scan --watch, %d plug events each: rename of the link to the list line\n",
              kEvents);
  run("instrument at 4800 (first rate)", 4800, {"--ports", "7"});
  run("instrument at 9600 (second rate)", 9600, {"--ports", "7"});
  run("instrument at 9600, --baud 9600", 9600, {"--ports", "7", "--baud", "9600"});
  return 0;
}
