// Which Linux device stands behind COMn.
//
// With VELORN_COM_DIR set, only links named com1..com100 in that directory count.
// Otherwise /dev/ttyS*, /dev/ttyUSB* and /dev/ttyACM* are each taken from 0 up to
// their first missing number, in that order, and numbered COM1, COM2, ...
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velorn::posix {

inline constexpr int kMaxMappedCom = 100;  // highest number VELORN_COM_DIR may hold

struct ComEntry {
  int number = 0;    // the COM number
  std::string path;  // the device path (or the link in VELORN_COM_DIR)
};

/// @return VELORN_COM_DIR when it is set and not empty, else nullptr.
const char* comDirFromEnv();

/// The default numbering over a /dev-like directory @p devRoot.
std::vector<ComEntry> defaultComMap(const std::string& devRoot = "/dev");

/// The entries of a VELORN_COM_DIR-style directory, in COM order.
std::vector<ComEntry> directoryComMap(const std::string& dir);

/// The map in force for this process (VELORN_COM_DIR or the default).
std::vector<ComEntry> comMap();

/// @return the device path for COM @p number, or nothing when that number is absent.
std::optional<std::string> resolveCom(int number);

}  // namespace velorn::posix
