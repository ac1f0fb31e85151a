// Runs the scan routine over the requested ports, one port at a time or several
// at once, and hands the results to a sink in port order either way.
#pragma once

#include <atomic>
#include <vector>

#include "cli/options.h"
#include "cli/progress.h"
#include "cli/report.h"

namespace velorn::cli {

struct RunResult {
  bool completed = false;
  bool answered = false;  // some port answered
};

/// The ports of @p ports that the device map holds now.
std::vector<int> presentPorts(const std::vector<int>& ports);

/// Scans as the window does. With jobs > 1 each worker thread probes whole
/// ports with its own component; lines still reach @p sink exactly as the
/// sequential scan gives them. @p progress may be null. Setting @p stop ends
/// the scan after the rate in progress.
RunResult runScan(const CliOptions& options, ScanSink& sink, Progress* progress,
                  const std::atomic<bool>& stop);

/// The ports the system knows (restricted to --ports when given), read from its
/// own lists; with --check each is also opened and closed again. Nothing is
/// written to any port.
std::vector<ListEntry> listPorts(const CliOptions& options);

}  // namespace velorn::cli
