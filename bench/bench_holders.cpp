// Figures for ports other programs may have:
//  - what looking for another program's hold costs (the walk over every
//    process's descriptors at a port's first open, the lock file taken and
//    removed at each), against opens without it, and as a share of a silent
//    port's scan, which opens the port once per rate;
//  - how soon velorn-scan ends after SIGTERM in the middle of 20-second reads.
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "platform/comm.h"
#include "platform/failure.h"
#include "platform/ports.h"
#include "run_scan.h"
#include "sim/bench.h"

namespace {

using namespace velorn::bench;

// Processes and descriptors the walk visits on this machine now.
std::pair<int, int> processesAndDescriptors() {
  int processes = 0, descriptors = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return {0, 0};
  while (const dirent* p = ::readdir(proc)) {
    if (p->d_name[0] < '0' || p->d_name[0] > '9') continue;
    ++processes;
    if (DIR* fds = ::opendir(("/proc/" + std::string(p->d_name) + "/fd").c_str())) {
      while (const dirent* f = ::readdir(fds))
        if (f->d_name[0] != '.') ++descriptors;
      ::closedir(fds);
    }
  }
  ::closedir(proc);
  return {processes, descriptors};
}

// Mean time of one open and close of COM1; with @p apart, each open comes
// long after the last close, as a port's first open in a scan does.
double msPerOpen(int rounds, bool apart) {
  const std::wstring name = VxComOpenName(1);
  double total = 0;
  for (int i = 0; i < rounds; ++i) {
    if (apart) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const auto t0 = Clock::now();
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "open failed: %s\n", VxTakeLastFailure().reason.c_str());
      return -1;
    }
    CloseHandle(h);
    total += msSince(t0);
  }
  return total / rounds;
}

void openCost() {
  constexpr int kRounds = 100;
  velorn::sim::Bench bench;
  bench.add(velorn::sim::silentAt(1));
  bench.setEnv();
  const auto [processes, descriptors] = processesAndDescriptors();
  const double first = msPerOpen(kRounds, true);
  const double reopen = msPerOpen(kRounds, false);
  VxOpenHeldUnlockedPorts(true);  // no walk over the processes
  const std::string lockDir = bench.lockDir();
  ::setenv("VELORN_LOCK_DIR", (lockDir + "/none").c_str(), 1);  // no lock file either
  const double bare = msPerOpen(kRounds, false);
  VxOpenHeldUnlockedPorts(false);
  ::setenv("VELORN_LOCK_DIR", lockDir.c_str(), 1);

  std::printf("machine: %d processes, %d descriptors visible\n", processes, descriptors);
  figure("first open of a port, holder check and lock file", first, "ms");
  figure("reopen at the next rate", reopen, "ms");
  figure("open without either", bare, "ms");
  // A silent port: opened once, reopened at five more rates, each rate waiting
  // 2 x (20 + 100) ms.
  const double silentPortMs = 6 * 2 * (20 + 100);
  figure("holder check's share of a silent port's scan",
         100 * (first + 5 * reopen - 6 * bare) / silentPortMs, "%", 1.0);
}

void stopLatency() {
  constexpr int kRuns = 10;
  velorn::sim::Bench bench;
  std::vector<velorn::sim::Instrument*> ports;
  for (int com = 1; com <= 4; ++com) ports.push_back(&bench.add(velorn::sim::silentAt(com)));
  bench.setEnv();
  std::vector<double> ms;
  for (int run = 0; run < kRuns; ++run) {
    Clock::time_point signalledAt;
    std::atomic<bool> sent{false};
    velorn::testing::RunControl control;
    control.during = [&](pid_t pid) {
      for (auto* port : ports)
        if (!port->waitForQueries(run + 1, 20000)) return;
      signalledAt = Clock::now();
      sent = true;
      ::kill(pid, SIGTERM);
    };
    velorn::testing::runScan({"--ports", "1-4", "--timeout", "20000", "--jobs", "4"},
                             velorn::testing::Sink::Pipe, velorn::testing::Sink::Pipe, control);
    if (!sent) {
      std::fprintf(stderr, "run %d: the scan did not reach its reads\n", run);
      return;
    }
    ms.push_back(msSince(signalledAt));
    // The next run's first query per port must be told from this one's.
    for (auto* port : ports) port->waitForQueries(2 * (run + 1), 1000);
  }
  std::sort(ms.begin(), ms.end());
  std::printf(
      "velorn-scan --timeout 20000 --jobs 4 over 4 silent ports, SIGTERM in the first reads, %d "
      "runs:\n",
      kRuns);
  figure("end after SIGTERM, median", ms[ms.size() / 2], "ms", 100);
  figure("end after SIGTERM, worst", ms.back(), "ms", 100);
}

}  // namespace

int main() {
  openCost();
  stopLatency();
}
