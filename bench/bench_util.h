// Scaffolding shared by the benchmark programs: how a figure is printed, how
// time and CPU are read, the exchange's fixed waits a floor is built from, and
// an observer that keeps the ports a scan opened.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "scan/scanner.h"

namespace velorn::bench {

constexpr double kQueryWaitMs = 20;  // the exchange's quiet time before each query
constexpr int kQueriesPerRate = 2;

inline void figure(const char* name, double value, const char* unit) {
  std::printf("%s: %.3f %s\n", name, value, unit);
}

inline void figure(const char* name, double value, const char* unit, double limit) {
  std::printf("%s: %.3f %s (target <= %g %s, %s)\n", name, value, unit, limit, unit,
              value <= limit ? "met" : "MISSED");
}

using Clock = std::chrono::steady_clock;

inline double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

inline double msSince(Clock::time_point t0) {
  return msBetween(t0, Clock::now());
}

/// User and system CPU seconds of @p who (RUSAGE_SELF, RUSAGE_THREAD) so far.
inline double cpuSeconds(int who = RUSAGE_SELF) {
  rusage ru{};
  ::getrusage(who, &ru);
  auto secs = [](const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
  return secs(ru.ru_utime) + secs(ru.ru_stime);
}

/// Nearest-rank percentile of an already sorted sample.
inline double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const auto rank = static_cast<std::size_t>(p / 100.0 * double(sorted.size()) + 0.999999);
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

// Counts the lines a scan wrote and keeps the result of every port it opened.
class CountingObserver : public velorn::ScanObserver {
 public:
  void line(const std::u16string&) override { ++lines; }
  void portFinished(const velorn::PortResult& result) override {
    if (result.opened) opened.push_back(result);
  }

  int lines = 0;
  std::vector<velorn::PortResult> opened;
};

}  // namespace velorn::bench
