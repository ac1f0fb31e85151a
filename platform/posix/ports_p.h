// What Linux knows of the ports of the device map: sysfs and the by-id and
// by-path links.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ports.h"
#include "platform/posix/devicemap.h"

namespace velorn::posix {

/// Where to look; tests point these at a fake tree.
struct SysPaths {
  std::string sysfs = "/sys";
  std::string byIdDir = "/dev/serial/by-id";
  std::string byPathDir = "/dev/serial/by-path";
};

/// Where this process looks: the system's own places, or, only while
/// VELORN_COM_DIR is also set, VELORN_SYS_ROOT's sys, dev/serial/by-id and
/// dev/serial/by-path (the USB adapters of simulated instruments).
SysPaths sysPathsFromEnv();

/// Follows @p devicePath (links resolved) to its tty in sysfs and up to the USB
/// device that carries idVendor. @return nothing for ptys, on-board ports and
/// anything sysfs does not show.
std::optional<VxUsbInfo> usbInfo(const std::string& devicePath, const SysPaths& paths = {});

/// Describes the entries of a device map from what sysfs shows, opening nothing.
std::vector<VxComPort> describeComMap(const std::vector<ComEntry>& map, const SysPaths& paths = {});

}  // namespace velorn::posix
