// Scaffolding shared by the benchmark programs: how a figure is printed, the
// exchange's fixed waits a floor is built from, and an observer that keeps the
// ports a scan opened.
#pragma once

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
