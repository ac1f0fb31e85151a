// Which ports came and went between two readings of the system's list, for
// the watch of the headless scanner and the window's offer alike.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/ports.h"

namespace velorn {

/// A COM number and what stands behind it, so that a number given to another
/// device counts as one port gone and another come.
using WatchedPort = std::pair<int, std::string>;

/// The ports of @p listed that exist (a dangling link is a port gone), among
/// @p ports (ascending) unless @p anyPort.
std::set<WatchedPort> watchedPorts(const std::vector<VxComPort>& listed,
                                   const std::vector<int>& ports, bool anyPort);

/// What changed from @p before to @p now.
struct PortChanges {
  std::vector<WatchedPort> gone, came;  // each in COM order
};
PortChanges portChanges(const std::set<WatchedPort>& before, const std::set<WatchedPort>& now);

}  // namespace velorn
