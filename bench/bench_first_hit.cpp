// --first-hit over 20 simulated instruments probed at once (--jobs 20), timed
// as a user runs it (wall time of velorn-scan, start to exit): the rates most
// instruments use, then every rate of the scan mixed, where an instrument at
// the last rate of the order pays a wait at each rate before it. Each run must
// name every instrument at its own rate, or its figure does not count.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_util.h"
#include "run_scan.h"
#include "sim/bench.h"

namespace {

using namespace velorn;
constexpr int kInstruments = 20;
constexpr int kRuns = 10;

// The instruments each at its rate answered with their own identification.
bool allAtTheirRates(const std::string& out, const std::vector<int>& rates) {
  const auto doc = nlohmann::json::parse(out, nullptr, false);
  if (doc.is_discarded() || doc["ports"].size() != rates.size()) return false;
  for (std::size_t i = 0; i < rates.size(); ++i) {
    const auto& p = doc["ports"][i];
    if (p["verdict"] != "instrument" || p["answeringBauds"] != nlohmann::json::array({rates[i]}) ||
        p["identity"]["serial"] != std::to_string(1001 + i))
      return false;
  }
  return true;
}

void run(const char* name, const std::vector<int>& rates, double targetMs) {
  sim::Bench bench;
  for (int i = 0; i < kInstruments; ++i)
    bench.add(sim::answering(i + 1, "ACME,X1," + std::to_string(1001 + i) + ",1.0",
                             {rates[std::size_t(i)]}));
  bench.setEnv();
  std::vector<double> wall;
  int wrong = 0;
  for (int r = 0; r < kRuns; ++r) {
    const auto t0 = bench::Clock::now();
    const auto scan =
        testing::runScan({"--first-hit", "--jobs", "20", "--ports", "1-20", "--format", "json"});
    const double ms = bench::msSince(t0);
    if (scan.exitCode != 0 || !allAtTheirRates(scan.out, rates)) {
      ++wrong;
      continue;
    }
    wall.push_back(ms);
  }
  std::sort(wall.begin(), wall.end());
  std::printf("%s: %d of %d runs named every instrument at its rate\n", name, kRuns - wrong, kRuns);
  if (wall.empty()) return;
  const std::string median = std::string(name) + ", median wall";
  const std::string worst = std::string(name) + ", worst wall";
  if (targetMs > 0)
    bench::figure(median.c_str(), bench::percentile(wall, 50), "ms", targetMs);
  else
    bench::figure(median.c_str(), bench::percentile(wall, 50), "ms");
  bench::figure(worst.c_str(), wall.back(), "ms");
}

}  // namespace

int main() {
  // Half at 9600, half at 115200, alternating.
  std::vector<int> common, mixed;
  const int all[] = {4800, 9600, 19200, 38400, 57600, 115200};
  for (int i = 0; i < kInstruments; ++i) {
    common.push_back(i % 2 ? 115200 : 9600);
    mixed.push_back(all[i % 6]);
  }
  run("20 instruments at 9600 and 115200, --jobs 20 --first-hit", common, 300);
  run("20 instruments at all six rates, --jobs 20 --first-hit", mixed, 0);
  return 0;
}
