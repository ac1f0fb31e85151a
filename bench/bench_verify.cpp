// --verify of a 20-port rack, timed as a user runs it (wall time of
// velorn-scan, start to exit): every instrument where it was saved, and the
// same rack after two moved, one was unplugged and one stopped answering,
// which costs that one every rate's wait. Each run must tell the rack as it is, or its figure does
// not count.
#include <algorithm>
#include <cstdio>
#include <filesystem>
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

std::vector<std::string> statuses(const std::string& out) {
  const auto doc = nlohmann::json::parse(out, nullptr, false);
  std::vector<std::string> s;
  if (doc.is_discarded() || !doc.contains("instruments")) return s;
  for (const auto& i : doc["instruments"]) s.push_back(i.value("status", ""));
  return s;
}

void run(const char* name, const std::string& rack, int expectedExit,
         const std::vector<std::string>& expected) {
  std::vector<double> wall;
  int wrong = 0;
  for (int r = 0; r < kRuns; ++r) {
    const auto t0 = bench::Clock::now();
    const auto scan = testing::runScan({"--verify", rack, "--ports", "1-24", "--format", "json"});
    const double ms = bench::msSince(t0);
    if (scan.exitCode != expectedExit || statuses(scan.out) != expected) {
      ++wrong;
      continue;
    }
    wall.push_back(ms);
  }
  std::sort(wall.begin(), wall.end());
  std::printf("%s: %d of %d runs told the rack as it is\n", name, kRuns - wrong, kRuns);
  if (wall.empty()) return;
  bench::figure((std::string(name) + ", median wall").c_str(), bench::percentile(wall, 50), "ms");
  bench::figure((std::string(name) + ", worst wall").c_str(), wall.back(), "ms");
}

}  // namespace

int main() {
  // Two of each model, told apart by serial numbers, at the rates instruments use.
  sim::Bench bench;
  const int rates[] = {9600, 115200, 19200, 57600};
  std::vector<sim::Instrument*> instruments;
  for (int i = 0; i < kInstruments; ++i)
    instruments.push_back(&bench.add(sim::answering(
        i + 1, "ACME,X" + std::to_string(i / 2) + "," + std::to_string(1001 + i) + ",1.0",
        {rates[i % 4]})));
  bench.setEnv();
  const std::string rack = bench.dir() + "/rack.json";
  bench.addFile(rack);
  const auto saved = testing::runScan(
      {"--save", rack, "--ports", "1-24", "--first-hit", "--jobs", "20", "-q", "--format", "json"});
  if (saved.exitCode != 0) {
    std::printf("--save failed (%d): %s\n", saved.exitCode, saved.err.c_str());
    return 1;
  }
  run("20-port rack, nothing changed, --verify", rack, 0,
      std::vector<std::string>(kInstruments, "unchanged"));

  namespace fs = std::filesystem;
  fs::rename(bench.linkPath(1), bench.linkPath(21));
  fs::rename(bench.linkPath(2), bench.linkPath(22));
  instruments[18]->unplug();
  bench.add(sim::silentAt(23));
  fs::remove(bench.linkPath(20));
  fs::rename(bench.linkPath(23), bench.linkPath(20));
  std::vector<std::string> expected(kInstruments, "unchanged");
  expected[0] = expected[1] = "moved";
  expected[18] = expected[19] = "silent";
  run("20-port rack, 2 moved, 1 unplugged, 1 silent, --verify", rack, 6, expected);
  return 0;
}
