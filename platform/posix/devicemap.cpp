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

const char* comDirFromEnv() {
  const char* dir = std::getenv("VELORN_COM_DIR");
  return (dir && *dir) ? dir : nullptr;
}

std::string linkName(const std::string& dir, int number) {
  return dir + "/com" + std::to_string(number);
}

}  // namespace

std::wstring comOpenName(int number) {
  return L"\\\\.\\COM" + std::to_wstring(number);
}

int comNumberFromPath(std::wstring_view path) {
  constexpr std::wstring_view kDevicePrefix = L"\\\\.\\";
  if (path.substr(0, kDevicePrefix.size()) == kDevicePrefix)
    path.remove_prefix(kDevicePrefix.size());
  if (path.size() < 4) return 0;
  auto upper = [](wchar_t c) { return (c >= L'a' && c <= L'z') ? wchar_t(c - L'a' + L'A') : c; };
  if (upper(path[0]) != L'C' || upper(path[1]) != L'O' || upper(path[2]) != L'M') return 0;
  long long n = 0;
  for (wchar_t c : path.substr(3)) {
    if (c < L'0' || c > L'9') return 0;
    n = n * 10 + (c - L'0');
    if (n > 1'000'000) return 0;
  }
  return static_cast<int>(n);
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
