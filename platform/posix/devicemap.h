// Which Linux device stands behind COMn.
//
// With VELORN_COM_DIR set, only links named com1..com100 in that directory count.
// Otherwise every existing /dev/ttyS*, /dev/ttyUSB* and /dev/ttyACM* device, the
// families in that order and each in numeric order, is numbered COM1, COM2, ...
// (a gap in a family hides nothing). Devices named by path come after the map.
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

/// What keeps @p dir from serving as VELORN_COM_DIR ("does not exist", "is not
/// a directory", "cannot be searched: Permission denied"); empty when nothing does.
std::string comDirProblem(const std::string& dir);

/// Why a COM number resolves to nothing: "No such port", with what keeps
/// VELORN_COM_DIR from serving when something does.
std::string absentReason();

/// The default numbering over a /dev-like directory @p devRoot.
std::vector<ComEntry> defaultComMap(const std::string& devRoot = "/dev");

/// The entries of a VELORN_COM_DIR-style directory, in COM order.
std::vector<ComEntry> directoryComMap(const std::string& dir);

/// The map in force for this process (VELORN_COM_DIR or the default), followed
/// by the devices named with nameDevice.
std::vector<ComEntry> comMap();

/// @return the device path for COM @p number, or nothing when that number is absent.
std::optional<std::string> resolveCom(int number);

/// @return true when @p a and @p b (links followed) are the same device.
bool sameDevice(const std::string& a, const std::string& b);

/// The entry @p path takes beside @p map: the number of the map's entry that is
/// the same device, else the number after the map's highest. Nothing when @p path
/// names nothing that exists.
std::optional<ComEntry> entryForPath(const std::string& path, const std::vector<ComEntry>& map);

/// Makes @p path reachable as a COM number for the rest of the process (see
/// entryForPath, against comMap()). @return that number, or nothing when the path
/// names nothing that exists.
std::optional<int> nameDevice(const std::string& path);

}  // namespace velorn::posix
