/*
 * Finds out whether another process uses a device and marks our own use of it. One route turns a
 * path into a DeviceId and compares it with the open descriptors listed under procRoot. The other
 * builds LCK.. file names, reads the process id inside and checks that this process still runs.
 * UucpLock names, parses and tests its own file with the same helpers, so a change to them affects
 * both sides. Recent releases sit in a mutex-guarded list shared by the whole process.
 */
#include "platform/posix/portlock.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

namespace velorn::posix {
namespace {

// Unix98 pty slaves: majors 136 to 143.
bool isPtySlave(const struct stat& st) {
  return S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

bool isDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// A single read of up to 64 bytes; longer content is cut there. O_NOFOLLOW makes the open fail
// when the last path component is a symbolic link.
std::optional<std::string> readSmallFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  char buf[64];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n < 0) return std::nullopt;
  return std::string(buf, std::size_t(n));
}

// Signal 0 delivers nothing and only checks the target. EPERM still means that the process exists,
// under another user.
bool processAlive(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

DeviceId DeviceId::of(const struct stat& st) {
  DeviceId id;
  // A character device with major 188 is matched by rdev, a pty slave with major 136 by dev and
  // ino, as is anything that is not a character device.
  id.byRdev = S_ISCHR(st.st_mode) && !isPtySlave(st);
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.rdev = st.st_rdev;
  return id;
}

bool DeviceId::matches(const struct stat& st) const {
  // Block and character devices are numbered separately, so an equal rdev counts only for a
  // character device.
  if (byRdev) return S_ISCHR(st.st_mode) && st.st_rdev == rdev;
  return st.st_dev == dev && st.st_ino == ino;
}

namespace {
std::mutex g_releasedMutex;
std::vector<std::pair<DeviceId, std::chrono::steady_clock::time_point>> g_released;
constexpr auto kReleasedKept = std::chrono::seconds(1);
}  // namespace

void noteReleased(const DeviceId& id) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(g_releasedMutex);
  // Dropping the old entry for the same id keeps one per device; dropping expired ones bounds the
  // list without a timer.
  std::erase_if(g_released,
                [&](const auto& r) { return r.first == id || now - r.second > kReleasedKept; });
  g_released.emplace_back(id, now);
}

// Entries older than kReleasedKept go at the next noteReleased, so a window above one second may
// miss a release.
bool releasedWithin(const DeviceId& id, std::chrono::milliseconds window) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(g_releasedMutex);
  return std::any_of(g_released.begin(), g_released.end(),
                     [&](const auto& r) { return r.first == id && now - r.second <= window; });
}

std::optional<DeviceId> deviceIdOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return DeviceId::of(st);
}

std::string processLabel(pid_t pid, const std::string& procRoot) {
  std::string name;
  std::getline(std::ifstream(procRoot + "/" + std::to_string(pid) + "/comm"), name);
  return (name.empty() ? "" : name + ", ") + "process " + std::to_string(pid);
}

std::vector<std::string> deviceHolders(const DeviceId& id, const std::string& procRoot, int ownFd,
                                       int* failed) {
  std::vector<std::string> holders;
  // A process that is gone, or another user's, is no failure of the walk.
  auto outOfResources = [&] {
    if (errno != EMFILE && errno != ENFILE && errno != ENOMEM) return false;
    // Written only on failure, so the caller sets it to 0 beforehand.
    if (failed) *failed = errno;
    return true;
  };
  const std::string self = std::to_string(::getpid());
  const std::string ownFdName = std::to_string(ownFd);
  DIR* proc = ::opendir(procRoot.c_str());
  if (!proc) {
    outOfResources();
    return holders;
  }
  while (const dirent* p = ::readdir(proc)) {
    if (!isDigits(p->d_name)) continue;
    const int fdDir = ::openat(::dirfd(proc), (std::string(p->d_name) + "/fd").c_str(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDir < 0 && outOfResources()) break;
    if (fdDir < 0) continue;  // gone, or another user's without root
    DIR* fds = ::fdopendir(fdDir);
    if (!fds) {
      ::close(fdDir);
      if (outOfResources()) break;
      continue;
    }
    const bool isSelf = self == p->d_name;
    bool holds = false;
    while (const dirent* f = ::readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      // A descriptor number has meaning only within its process, so ownFd is skipped just in our
      // own entry. The default -1 matches no name.
      if (isSelf && ownFdName == f->d_name) continue;
      // stat follows the descriptor's link to the open file itself, whatever
      // path (or mount namespace) it was opened through.
      struct stat st {};
      if (::fstatat(fdDir, f->d_name, &st, 0) == 0 && id.matches(st)) {
        holds = true;
        break;
      }
    }
    ::closedir(fds);
    if (holds) holders.push_back(processLabel(pid_t(std::atol(p->d_name)), procRoot));
  }
  ::closedir(proc);
  std::sort(holders.begin(), holders.end());
  return holders;
}

std::vector<std::string> deviceHolders(const std::string& path, const std::string& procRoot) {
  const auto id = deviceIdOf(path);
  return id ? deviceHolders(*id, procRoot) : std::vector<std::string>{};
}

std::string uucpLockName(const std::string& device) {
  // /dev/pts/3 becomes pts/3 and then LCK..pts_3; a path outside /dev such as /tmp/a/ttyV0 keeps
  // only ttyV0.
  std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
  const auto slash = name.rfind('/');
  if (device.rfind("/dev/", 0) != 0 && slash != std::string::npos) name = name.substr(slash + 1);
  std::replace(name.begin(), name.end(), '/', '_');
  return "LCK.." + name;
}

std::optional<pid_t> uucpLockPid(const std::string& content) {
  // Size alone does not prove a binary number, as "123\n" has four bytes too. Process 1234 in
  // little-endian binary is D2 04 00 00, told by its control bytes.
  if (content.size() == sizeof(std::int32_t) &&
      std::any_of(content.begin(), content.end(), [](char c) { return c < ' ' && c != '\n'; })) {
    std::int32_t pid = 0;
    std::memcpy(&pid, content.data(), sizeof pid);
    return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
  }
  const auto first = content.find_first_not_of(" \t");
  const auto last = content.find_last_not_of(" \t\r\n");
  if (first == std::string::npos || last < first) return std::nullopt;
  const std::string digits = content.substr(first, last - first + 1);
  // At most nine digits keep the value below 1,000,000,000, which fits a 32-bit pid_t.
  if (!isDigits(digits) || digits.size() > 9) return std::nullopt;
  const long pid = std::atol(digits.c_str());
  return pid > 0 ? std::optional<pid_t>(pid_t(pid)) : std::nullopt;
}

std::vector<std::string> uucpLockDirs() {
  if (const char* dir = std::getenv("VELORN_LOCK_DIR"); dir && *dir) return {dir};
  std::vector<std::string> dirs;
  std::vector<std::pair<dev_t, ino_t>> seen;
  for (const char* dir : {"/run/lock", "/var/lock"}) {
    struct stat st {};
    if (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // stat follows links, so a /var/lock that leads to /run/lock shows the same dev and ino. Order
    // matters: UucpLock writes into the first directory.
    if (std::find(seen.begin(), seen.end(), std::pair{st.st_dev, st.st_ino}) != seen.end())
      continue;
    seen.emplace_back(st.st_dev, st.st_ino);
    dirs.emplace_back(dir);
  }
  return dirs;
}

std::optional<UucpLockOwner> uucpLockHolder(const std::string& device,
                                            const std::vector<std::string>& dirs) {
  // Programs name the file after the device's last component or its path
  // under /dev; both count.
  std::vector<std::string> names{uucpLockName(device)};
  // For /dev/pts/3 this adds LCK..3 to LCK..pts_3; for /dev/ttyUSB0 both names are equal and one
  // is enough.
  const std::string base = "LCK.." + device.substr(device.rfind('/') + 1);
  if (base != names[0]) names.push_back(base);
  for (const auto& dir : dirs)
    for (const auto& name : names) {
      const std::string file = dir + "/" + name;
      const auto content = readSmallFile(file);
      if (!content) continue;
      const auto pid = uucpLockPid(*content);
      if (pid && *pid != ::getpid() && processAlive(*pid)) return UucpLockOwner{*pid, file};
    }
  return std::nullopt;
}

UucpLock::UucpLock(const std::string& device, const std::vector<std::string>& dirs) {
  if (dirs.empty()) return;
  const std::string path = dirs.front() + "/" + uucpLockName(device);
  char text[16];
  // Process 1234 gives six blanks, four digits and a newline: 11 bytes, which uucpLockPid cannot
  // take for the 4-byte form.
  const int len = std::snprintf(text, sizeof text, "%10d\n", int(::getpid()));
  // Written whole under a private name, then linked into place: another
  // program never reads a half-written file, and an existing lock is never
  // overwritten.
  const std::string tmp = path + "." + std::to_string(::getpid()) + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const bool written = ::write(fd, text, std::size_t(len)) == len;
  ::close(fd);
  // The first pass may meet a dead owner's file and remove it, and the second then links ours.
  for (int attempt = 0; written && attempt < 2; ++attempt) {
    if (::link(tmp.c_str(), path.c_str()) == 0) {
      m_path = path;
      break;
    }
    if (errno != EEXIST) break;
    // A lock left by a process that is gone may be replaced; a live one is
    // its owner's.
    const auto content = readSmallFile(path);
    const auto pid = content ? uucpLockPid(*content) : std::nullopt;
    if (pid && processAlive(*pid)) break;
    ::unlink(path.c_str());
  }
  ::unlink(tmp.c_str());
}

UucpLock& UucpLock::operator=(UucpLock&& other) noexcept {
  if (this != &other) {
    // The file held so far must go before its path is overwritten. Clearing the other path leaves
    // one owner, so the file is not removed twice.
    release();
    m_path = std::move(other.m_path);
    other.m_path.clear();
  }
  return *this;
}

void UucpLock::release() {
  if (m_path.empty()) return;
  // Only while the file still names us: a stale-lock sweeper may have replaced it.
  const auto content = readSmallFile(m_path);
  if (content && uucpLockPid(*content) == ::getpid()) ::unlink(m_path.c_str());
  // Cleared even when the file stays, so a later release or the destructor does nothing.
  m_path.clear();
}

}  // namespace velorn::posix
