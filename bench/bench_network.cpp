// Figures for a rack behind a serial device server: 32 RFC 2217 ports served by
// one ser2net (an answering instrument on every eighth, the rest silent),
//  - scanned by `velorn-scan --jobs 32`: wall time against the slowest port's
//    floor of mandated waits;
//  - scanned one port after another by pyserial's RFC 2217 client doing the same
//    exchange (bench/network_pyserial.py).
// Needs ser2net and python3-serial (scripts/install-deps.sh).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_util.h"
#include "run_scan.h"
#include "ser2net_fixture.h"
#include "sim/bench.h"

namespace {

using namespace velorn::bench;
using velorn::testing::runProgram;
using velorn::testing::runScan;

constexpr int kPorts = 32;
constexpr int kEvery = 8;  // one answering instrument per this many ports
constexpr int kRates[] = {9600, 19200, 57600, 115200};

int countAnswers(const std::string& lines) {
  int n = 0;
  for (std::size_t at = lines.find("Response: "); at != std::string::npos;
       at = lines.find("Response: ", at + 1))
    ++n;
  return n;
}

// An interpreter that has pyserial: the one on PATH, or Debian's when that is another.
std::string pyserialPython() {
  for (const char* python : {"python3", "/usr/bin/python3"})
    if (runProgram(python, {"-c", "import serial.rfc2217"}).exitCode == 0) return python;
  return {};
}

}  // namespace

int main() {
  try {
    velorn::sim::Bench rack;
    std::vector<std::string> devices;
    for (int com = 1; com <= kPorts; ++com) {
      const int i = (com - 1) / kEvery;
      auto& inst = (com - 1) % kEvery == 0
                       ? rack.add(velorn::sim::answering(
                             com, "VELORN,NET-DMM,000" + std::to_string(i) + ",1.0", {kRates[i]}))
                       : rack.add(velorn::sim::silentAt(com));
      devices.push_back(inst.ptyPath());
    }
    velorn::testing::Ser2net server(devices);
    if (!server.started()) {
      std::fprintf(stderr, "bench_network: %s\n", server.error().c_str());
      return 1;
    }
    // The scanner sees an empty COM map: it reaches the instruments through
    // ser2net only, never the ptys themselves.
    velorn::sim::Bench noComPorts;
    noComPorts.setEnv();

    std::vector<std::string> urls;
    for (int i = 0; i < kPorts; ++i) urls.push_back(server.rfc2217Url(std::size_t(i)));
    // The rack as a user names it: one range.
    const std::vector<std::string> args = {
        "--jobs",   std::to_string(kPorts),
        "--format", "json",
        "--port",   server.rfc2217Url(0) + "-" + std::to_string(server.rfc2217Port(kPorts - 1))};

    auto t0 = Clock::now();
    const auto scan = runScan(args);
    const double scanMs = msSince(t0);
    if (scan.exitCode != 0) {
      std::fprintf(stderr, "bench_network: velorn-scan exited %d: %s\n", scan.exitCode,
                   scan.err.c_str());
      return 1;
    }

    // A port's floor: every query's quiet time, plus per read the time its reply
    // took or the whole response time when none came.
    const auto doc = nlohmann::json::parse(scan.out);
    const double responseMs = doc.at("timeoutMs").get<double>();
    double slowestFloorMs = 0;
    int answeredRates = 0;
    for (const auto& port : doc.at("ports")) {
      double floorMs = 0;
      for (const auto& rate : port.at("rates")) {
        floorMs += kQueriesPerRate * kQueryWaitMs;
        if (rate.at("timedOut").get<bool>()) {
          floorMs += kQueriesPerRate * responseMs;
        } else {
          floorMs += kQueriesPerRate * rate.at("elapsedMs").get<double>();
          ++answeredRates;
        }
      }
      slowestFloorMs = std::max(slowestFloorMs, floorMs);
    }

    const std::string python = pyserialPython();
    double pyMs = 0;
    int pyAnswers = -1;
    if (python.empty()) {
      std::fprintf(stderr,
                   "bench_network: no python3 with pyserial (apt-get install python3-serial)\n");
    } else {
      std::vector<std::string> pyArgs = {VELORN_PYSERIAL_CLIENT};
      pyArgs.insert(pyArgs.end(), urls.begin(), urls.end());
      t0 = Clock::now();
      const auto py = runProgram(python, pyArgs);
      pyMs = msSince(t0);
      pyAnswers = countAnswers(py.out);
      if (py.exitCode != 0) std::fprintf(stderr, "bench_network: pyserial: %s", py.err.c_str());
    }

    std::printf(
        "# %d RFC 2217 ports behind one ser2net, %d answering (one per %d), "
        "six rates, two queries per rate, %.0f ms response time\n",
        kPorts, kPorts / kEvery, kEvery, responseMs);
    std::printf("# velorn-scan --jobs %d: %d answered rates; pyserial sequential: %d\n", kPorts,
                answeredRates, pyAnswers);
    figure("network_jobs32_wall", scanMs, "ms");
    figure("network_slowest_port_floor", slowestFloorMs, "ms");
    figure("network_jobs32_wall_per_floor", scanMs / slowestFloorMs, "x", 1.1);
    if (pyAnswers >= 0) {
      figure("network_pyserial_sequential_wall", pyMs, "ms");
      figure("network_pyserial_per_velorn_jobs32", pyMs / scanMs, "x");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_network: %s\n", e.what());
    return 1;
  }
  return 0;
}
