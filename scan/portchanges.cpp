/*
 * Reduces a port listing to an ordered set of number and device pairs, and compares two such sets
 * by taking the set difference in each direction.
 */
#include "scan/portchanges.h"

#include <algorithm>
#include <iterator>

#include "scan/scanner.h"

namespace velorn {

std::set<WatchedPort> watchedPorts(const std::vector<VxComPort>& listed,
                                   const std::vector<int>& ports, bool anyPort) {
  std::set<WatchedPort> watched;
  for (const auto& p : listed) {
    // Numbers from kFirstNetworkPort up stand for network targets in ScanOptions, not for COM
    // ports.
    if (!p.exists || p.number >= ScanOptions::kFirstNetworkPort) continue;
    // The binary search relies on ascending order; unsorted numbers could be missed.
    if (!anyPort && !std::binary_search(ports.begin(), ports.end(), p.number)) continue;
    watched.emplace(p.number, p.device);
  }
  return watched;
}

PortChanges portChanges(const std::set<WatchedPort>& before, const std::set<WatchedPort>& now) {
  PortChanges c;
  std::set_difference(before.begin(), before.end(), now.begin(), now.end(),
                      std::back_inserter(c.gone));
  std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                      std::back_inserter(c.came));
  return c;
}

}  // namespace velorn
