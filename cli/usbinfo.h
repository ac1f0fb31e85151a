// What sysfs knows about the USB device behind a serial port.
#pragma once

#include <optional>
#include <string>

namespace velorn::cli {

struct UsbInfo {
  std::string vid;           // idVendor, 4 hex digits
  std::string pid;           // idProduct
  std::string manufacturer;  // empty when the device does not say
  std::string product;
  std::string serial;
  std::string byId;  // /dev/serial/by-id link to the tty, empty when none
};

/// Where to look; tests point these at a fake tree.
struct SysPaths {
  std::string sysfs = "/sys";
  std::string byIdDir = "/dev/serial/by-id";
};

/// Follows @p devicePath (links resolved) to its tty in sysfs and up to the USB
/// device that carries idVendor. @return nothing for ptys, on-board ports and
/// anything sysfs does not show.
std::optional<UsbInfo> usbInfo(const std::string& devicePath, const SysPaths& paths = {});

}  // namespace velorn::cli
