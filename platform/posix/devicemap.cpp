/*
 * Numbers serial devices as COM ports and turns a number back into a path. The map is rebuilt from
 * the file system at each call, either by probing comN links in the directory an environment
 * variable names or by scanning a /dev-like directory, so a scanned number can shift as devices
 * come and go. Paths passed to nameDevice go into a mutex-guarded list that lasts as long as the
 * process. comMap appends that list and resolveCom falls back to it; in both, the map's own entry
 * wins when two share a number.
 */
#include "platform/posix/devicemap.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/posix/portlock.h"

namespace velorn::posix {
namespace {

bool entryExists(const std::string& path) {
  struct stat st {};
  // lstat: a dangling link still occupies its number; opening it then fails.
  return ::lstat(path.c_str(), &st) == 0;
}

std::string linkName(const std::string& dir, int number) {
  return dir + "/com" + std::to_string(number);
}

// n of "<family>n", spelled as the kernel names its devices (no sign, no
// leading zero); -1 for any other name.
long familyNumber(const std::string& name, const std::string& family) {
  // At least one character must follow the family, so a bare "ttyS" gives -1.
  if (name.size() <= family.size() || name.compare(0, family.size(), family) != 0) return -1;
  const std::string digits = name.substr(family.size());
  // Nine digits at most keep std::stol from overflowing even a 32-bit long. "0" passes, "07" does
  // not.
  if (digits.size() > 9 || (digits.size() > 1 && digits[0] == '0')) return -1;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return -1;
  return std::stol(digits);
}

// Devices named by path, after the map; set up before a scan starts.
std::mutex g_namedMutex;
// Guarded by g_namedMutex. Entries are only ever added, and nameDevice keeps their numbers unique.
std::vector<ComEntry> g_named;

// Hands out a copy, so callers can walk it, and move paths out of it, without the lock and without
// harming g_named.
std::vector<ComEntry> namedEntries() {
  std::lock_guard lock(g_namedMutex);
  return g_named;
}

std::vector<ComEntry> baseMap() {
  if (const char* dir = comDirFromEnv()) return directoryComMap(dir);
  return defaultComMap();
}

}  // namespace

const char* comDirFromEnv() {
  const char* dir = std::getenv("VELORN_COM_DIR");
  return (dir && *dir) ? dir : nullptr;
}

std::string comDirProblem(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0)
    return errno == ENOENT ? "does not exist"
                           : std::string("cannot be read: ") + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "is not a directory";
  // Without search permission every link in it looks absent.
  if (::access(dir.c_str(), X_OK) != 0)
    return std::string("cannot be searched: ") + std::strerror(errno);
  return {};
}

std::string absentReason() {
  const char* dir = comDirFromEnv();
  // An unset variable counts as no problem, so the longer message below is never built from a null
  // dir.
  const std::string problem = dir ? comDirProblem(dir) : std::string();
  if (problem.empty()) return "No such port";
  return "No such port (VELORN_COM_DIR " + std::string(dir) + " " + problem + ")";
}

std::vector<ComEntry> defaultComMap(const std::string& devRoot) {
  std::vector<std::string> names;
  // A directory that cannot be opened leaves names empty, which gives an empty map, not an error.
  if (DIR* dir = ::opendir(devRoot.c_str())) {
    while (const dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
    ::closedir(dir);
  }
  std::vector<ComEntry> map;
  for (const char* family : {"ttyS", "ttyUSB", "ttyACM"}) {
    std::vector<std::pair<long, std::string>> found;
    for (const auto& name : names) {
      const long n = familyNumber(name, family);
      std::string path = devRoot + "/" + name;
      struct stat st {};
      if (n >= 0 && ::stat(path.c_str(), &st) == 0) found.emplace_back(n, std::move(path));
    }
    // Numeric order: the numbers follow the devices, not the directory's order,
    // so the same set of devices always gets the same COM numbers.
    std::sort(found.begin(), found.end());
    // The count runs on across the families: ttyS0, ttyS4 and ttyUSB1 become 1, 2 and 3.
    for (auto& [n, path] : found)
      map.push_back({static_cast<int>(map.size()) + 1, std::move(path)});
  }
  return map;
}

std::vector<ComEntry> directoryComMap(const std::string& dir) {
  std::vector<ComEntry> map;
  // Probing upwards gives COM order without a sort; names such as com007 or com101 are never
  // looked at.
  for (int n = 1; n <= kMaxMappedCom; ++n) {
    std::string path = linkName(dir, n);
    if (entryExists(path)) map.push_back({n, std::move(path)});
  }
  return map;
}

std::vector<ComEntry> comMap() {
  std::vector<ComEntry> map = baseMap();
  for (auto& entry : namedEntries())
    if (std::none_of(map.begin(), map.end(),
                     [&](const ComEntry& e) { return e.number == entry.number; }))
      map.push_back(std::move(entry));
  return map;
}

std::optional<std::string> resolveCom(int number) {
  if (number < 1) return std::nullopt;
  // While the directory is in force, a missing link does not fall back to the /dev scan. A number
  // above kMaxMappedCom skips the directory and can only be a named device, such as 101 given out
  // after com100.
  if (const char* dir = comDirFromEnv(); dir && number <= kMaxMappedCom) {
    std::string path = linkName(dir, number);
    if (entryExists(path)) return path;
  } else if (!dir) {
    for (auto& entry : defaultComMap())
      if (entry.number == number) return std::move(entry.path);
  }
  for (auto& entry : namedEntries())
    if (entry.number == number) return std::move(entry.path);
  return std::nullopt;
}

// A path that yields no identity or cannot be examined compares as different, even with itself.
bool sameDevice(const std::string& a, const std::string& b) {
  const auto id = deviceIdOf(a);
  struct stat sb {};
  return id && ::stat(b.c_str(), &sb) == 0 && id->matches(sb);
}

std::optional<ComEntry> entryForPath(const std::string& path, const std::vector<ComEntry>& map) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  int highest = 0;
  for (const auto& entry : map) {
    // A match returns the map's entry with the map's spelling of the path, not the caller's.
    // Without one, a map holding 1, 2 and 5 gives 6, and an empty map gives 1.
    if (sameDevice(entry.path, path)) return entry;
    highest = std::max(highest, entry.number);
  }
  return ComEntry{highest + 1, path};
}

std::optional<int> nameDevice(const std::string& path) {
  auto entry = entryForPath(path, comMap());
  if (!entry) return std::nullopt;
  // Locked only after comMap has returned: comMap takes the same mutex through namedEntries, and a
  // std::mutex must not be locked twice by one thread.
  std::lock_guard lock(g_namedMutex);
  // A device the map already holds is stored too, so its number still resolves if the map later
  // loses that number.
  if (std::none_of(g_named.begin(), g_named.end(),
                   [&](const ComEntry& e) { return e.number == entry->number; }))
    g_named.push_back(*entry);
  return entry->number;
}

}  // namespace velorn::posix
