// Figures for a bench of 20 LAN instruments on 20 addresses of netns-lab's
// private namespace (8 raw sockets, 8 VXI-11, all announced by mDNS, and 4 raw
// sockets that announce at once but answer 500 ms late):
//  - `velorn-scan --lan`: time to the complete inventory, every instrument
//    found once and none twice (target <= 1.5 s);
//  - `velorn-scan --host 10.77.0.0/24 --tcp-port 5025,9221`: the unicast sweep
//    of the whole /24 (target <= 2.5 s);
//  - `lxi discover` (VXI-11 broadcast) beside them: what it found, and its time.
// Multicasts and broadcasts: it re-runs itself inside netns-lab, and refuses to
// start any instrument unless it finds itself there.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "bench_util.h"
#include "run_scan.h"
#include "sim/lan_instrument.h"

namespace {

using namespace velorn;
using namespace velorn::bench;
using velorn::testing::runProgram;
using velorn::testing::runScan;

constexpr int kRaw = 8, kVxi = 8, kLate = 4;

struct Expected {
  std::string host, idn, service;
  int port;
};

// The JSON's lan array as host -> idn per entry; @p twice counts hosts listed more than once.
std::map<std::string, std::string> inventory(const std::string& json, int& twice, int& entries) {
  std::map<std::string, std::string> found;
  twice = entries = 0;
  const auto doc = nlohmann::json::parse(json);
  for (const auto& r : doc["lan"]) {
    if (r["status"] != "answered") continue;
    ++entries;
    if (!found.emplace(r["host"].get<std::string>(), r["reply"].get<std::string>()).second) ++twice;
  }
  return found;
}

int missing(const std::map<std::string, std::string>& found, const std::vector<Expected>& want) {
  int n = 0;
  for (const auto& e : want) {
    const auto it = found.find(e.host);
    if (it == found.end() || it->second != e.idn) ++n;
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  if (!sim::insideNetnsLab(why)) {
    if (argc > 1 && std::string(argv[1]) == "--inside") {
      std::fprintf(stderr, "bench_lan: not inside netns-lab (%s); refusing to multicast\n",
                   why.c_str());
      return 1;
    }
    // Not here: netns-lab makes the namespace, with 20 instrument addresses.
    const char* lab = VELORN_NETNS_LAB;
    ::execl("/bin/bash", "bash", lab, "--hosts", "20", "--", argv[0], "--inside", nullptr);
    std::perror("bench_lan: cannot run netns-lab");
    return 1;
  }
  try {
    char dir[] = "/tmp/velorn-bench-lan.XXXXXX";
    if (!::mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
    ::setenv("VELORN_COM_DIR", dir, 1);  // no serial port of the machine is touched

    std::vector<std::unique_ptr<sim::LanInstrument>> bench;
    std::vector<Expected> want;
    for (int i = 0; i < kRaw + kVxi + kLate; ++i) {
      sim::LanConfig cfg;
      cfg.address = "10.77.0." + std::to_string(10 + i);
      cfg.idn = "VELORN,LAN-" + std::to_string(i) + "," + std::to_string(5000 + i) + ",1.0";
      cfg.mdnsName = "Bench " + std::to_string(i);
      if (i < kRaw) {
        cfg.port = i % 2 ? 9221 : 5025;  // some makers use their own port
      } else if (i < kRaw + kVxi) {
        cfg.kind = sim::LanKind::Vxi11;
        cfg.port = 111;
      } else {
        cfg.port = 5025;
        cfg.fault = sim::LanFault::Late;
      }
      bench.push_back(std::make_unique<sim::LanInstrument>(cfg));
      want.push_back({cfg.address, cfg.idn, cfg.kind == sim::LanKind::Vxi11 ? "vxi-11" : "scpi-raw",
                      cfg.port});
    }
    std::printf(
        "bench_lan: %d instruments on 10.77.0.10-29 inside netns-lab (%d raw socket, "
        "%d VXI-11, %d late; all announced by mDNS)\n",
        int(want.size()), kRaw, kVxi, kLate);

    struct Row {
      std::string what;
      double ms;
      int found, twice, missed;
      std::string note;
    };
    std::vector<Row> rows;

    for (int run = 0; run < 3; ++run) {
      const auto t0 = Clock::now();
      const auto scan = runScan({"--lan", "--format", "json"});
      const double ms = msSince(t0);
      int twice = 0, entries = 0;
      const auto found = inventory(scan.out, twice, entries);
      rows.push_back({"velorn-scan --lan (run " + std::to_string(run + 1) + ")", ms,
                      int(found.size()), twice, missing(found, want),
                      "exit " + std::to_string(scan.exitCode)});
    }
    // The sweep with the default connect deadline (1000 ms, made for device
    // servers behind routers), and with one a switched LAN allows: most of the
    // /24 is empty, and an empty address costs a connect deadline.
    for (const char* connect : {"1000", "250"}) {
      const auto t0 = Clock::now();
      const auto scan = runScan({"--host", "10.77.0.0/24", "--tcp-port", "5025,9221",
                                 "--connect-timeout", connect, "--format", "json"});
      const double ms = msSince(t0);
      int twice = 0, entries = 0;
      const auto found = inventory(scan.out, twice, entries);
      rows.push_back({std::string("velorn-scan --host 10.77.0.0/24 --tcp-port 5025,9221 "
                                  "--connect-timeout ") +
                          connect,
                      ms, int(found.size()), twice, missing(found, want),
                      "exit " + std::to_string(scan.exitCode)});
    }
    {
      const auto t0 = Clock::now();
      const auto lxi = runProgram("lxi", {"discover", "-t", "1"});
      const double ms = msSince(t0);
      std::map<std::string, std::string> found;
      int lines = 0;
      for (std::size_t at = lxi.out.find("Found \""); at != std::string::npos;
           at = lxi.out.find("Found \"", at + 1)) {
        const auto idnEnd = lxi.out.find('"', at + 7);
        const auto addr = lxi.out.find("on address ", idnEnd);
        const auto eol = lxi.out.find('\n', addr);
        if (idnEnd == std::string::npos || addr == std::string::npos) break;
        ++lines;
        found.emplace(lxi.out.substr(addr + 11, eol - addr - 11),
                      lxi.out.substr(at + 7, idnEnd - at - 7));
      }
      std::vector<Expected> vxi(want.begin() + kRaw, want.begin() + kRaw + kVxi);
      rows.push_back({"lxi discover -t 1", ms, int(found.size()), lines - int(found.size()),
                      missing(found, vxi),
                      lxi.exitCode < 0 ? "not installed" : "of the 8 VXI-11 (it browses no mDNS)"});
    }

    std::printf("\n%-78s %9s %6s %6s %7s  %s\n", "run", "time ms", "found", "twice", "missed",
                "note");
    for (const auto& r : rows)
      std::printf("%-78s %9.1f %6d %6d %7d  %s\n", r.what.c_str(), r.ms, r.found, r.twice, r.missed,
                  r.note.c_str());
    std::printf("\n");
    double worstLan = 0;
    bool exact = true;
    for (int i = 0; i < 3; ++i) {
      worstLan = std::max(worstLan, rows[std::size_t(i)].ms);
      exact = exact && rows[std::size_t(i)].found == int(want.size()) &&
              rows[std::size_t(i)].twice == 0 && rows[std::size_t(i)].missed == 0;
    }
    figure("--lan: complete inventory, slowest of 3", worstLan, "ms", 1500);
    std::printf("--lan: every instrument found once, none twice: %s\n", exact ? "yes" : "NO");
    figure("--host 10.77.0.0/24 --tcp-port 5025,9221 (connect 1000 ms)", rows[3].ms, "ms", 2500);
    figure("--host 10.77.0.0/24 --tcp-port 5025,9221 (connect 250 ms)", rows[4].ms, "ms", 2500);
    ::rmdir(dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_lan: %s\n", e.what());
    return 1;
  }
  return 0;
}
