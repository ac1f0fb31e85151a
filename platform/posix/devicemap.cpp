#include "platform/posix/devicemap.h"

#include <sys/stat.h>

#include <cstdlib>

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

}  // namespace

const char* comDirFromEnv() {
  const char* dir = std::getenv("VELORN_COM_DIR");
  return (dir && *dir) ? dir : nullptr;
}

std::vector<ComEntry> defaultComMap(const std::string& devRoot) {
  std::vector<ComEntry> map;
  for (const char* family : {"ttyS", "ttyUSB", "ttyACM"}) {
    for (int i = 0;; ++i) {
      std::string path = devRoot + "/" + family + std::to_string(i);
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) break;
      map.push_back({static_cast<int>(map.size()) + 1, std::move(path)});
    }
  }
  return map;
}

std::vector<ComEntry> directoryComMap(const std::string& dir) {
  std::vector<ComEntry> map;
  for (int n = 1; n <= kMaxMappedCom; ++n) {
    std::string path = linkName(dir, n);
    if (entryExists(path)) map.push_back({n, std::move(path)});
  }
  return map;
}

std::vector<ComEntry> comMap() {
  if (const char* dir = comDirFromEnv()) return directoryComMap(dir);
  return defaultComMap();
}

std::optional<std::string> resolveCom(int number) {
  if (number < 1) return std::nullopt;
  if (const char* dir = comDirFromEnv()) {
    if (number > kMaxMappedCom) return std::nullopt;
    std::string path = linkName(dir, number);
    if (!entryExists(path)) return std::nullopt;
    return path;
  }
  for (auto& entry : defaultComMap())
    if (entry.number == number) return std::move(entry.path);
  return std::nullopt;
}

}  // namespace velorn::posix
