// The progress line on stderr while a scan runs: the port being probed, ports
// done of the total, and an estimate of the time left. Only for a terminal.
#pragma once

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "scan/scanner.h"

namespace velorn::cli {

class Progress {
 public:
  /// @p present: the ports the map holds (the others finish at once). @p options
  /// must outlive the progress line.
  Progress(std::FILE* tty, const ScanOptions& options, std::vector<int> present, int jobs);
  ~Progress() { clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void portStarted(int port);
  void portFinished(const PortResult& result);
  void rateDone() { draw(); }

  /// Removes the line (before other output, and at the end).
  void clear();
  /// Shows the line again after other output.
  void draw();

  /// The text of the line, without terminal controls.
  std::string text() const;

 private:
  using Clock = std::chrono::steady_clock;

  std::string erase() const;

  std::FILE* m_tty;
  const ScanOptions& m_options;  // the scan's, which outlives its progress line
  int m_total;
  int m_jobs;
  double m_budgetMs;  // what a silent port costs: every rate, two full waits
  std::set<int> m_present;
  std::map<int, Clock::time_point> m_running;
  int m_done = 0;
  int m_presentDone = 0;
  double m_presentMs = 0;
  bool m_shown = false;
  bool m_controls;  // the terminal takes ESC [K
  std::size_t m_shownLength = 0;
};

}  // namespace velorn::cli
