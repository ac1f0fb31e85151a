// Runs the scan routine over the requested ports, one port at a time or several
// at once, and hands the results to a sink in port order either way.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/progress.h"
#include "cli/report.h"

namespace velorn::cli {

struct RunResult {
  bool completed = false;
  bool answered = false;           // some port answered
  std::vector<std::string> notes;  // what the user should know about the run itself
};

/// How many ports may be probed at once when the process may open @p freeFiles
/// more descriptors: each job holds a port and briefly a few system files, and
/// the process keeps some for itself. At least one.
int jobsWithin(int requested, std::size_t freeFiles);

/// The ports of @p ports that @p known (the system's list of ports) holds.
std::vector<int> presentPorts(const std::vector<int>& ports, const std::vector<VxComPort>& known);

/// Scans as the window does. With jobs > 1 each worker thread probes whole
/// ports with its own component; lines still reach @p sink exactly as the
/// sequential scan gives them. A port whose open meets the descriptor limit
/// is probed again later, by fewer workers. When the system refuses some of the threads,
/// the ones it gave (or this thread alone) probe every port, and a note says so. @p progress may be
/// null. Setting @p stop ends the scan after the rate in progress. @p known is
/// the system's list of ports, which gives each record its device and USB facts.
/// With @p portsOnly only the ports' lines are given, without the scan's header
/// and done lines (a watch probing a port that came).
RunResult runScan(const CliOptions& options, const std::vector<VxComPort>& known, ScanSink& sink,
                  Progress* progress, const std::atomic<bool>& stop, bool portsOnly = false);

/// The ports the system knows, read from its own lists, with the devices of
/// --device made COM numbers among them (each marked with the path it was named
/// by). Named devices join the ports to probe; without --ports they are the
/// ports. The network ports (--port, --targets) join after them.
/// @return nothing, and @p why, when a path names no device.
std::optional<std::vector<VxComPort>> knownPorts(CliOptions& options, std::string& why);

/// The ports of @p known (restricted to --ports when given); with --check each
/// is also opened and closed again. Nothing is written to any port.
std::vector<ListEntry> listPorts(const CliOptions& options, std::vector<VxComPort> known);

}  // namespace velorn::cli
