// Whether another program has a port: processes holding it open (with or
// without a lock), UUCP lock files, and the lock file we keep while we hold one.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velorn::posix {

/// What makes two open files the same device. Ptys of different devpts
/// instances (containers, private mount namespaces) share slave numbers, so a
/// pty slave is told by its devpts file; any other character device by its
/// device number, whatever path it was opened by.
struct DeviceId {
  bool byRdev = false;
  dev_t dev = 0;
  ino_t ino = 0;
  dev_t rdev = 0;

  static DeviceId of(const struct stat& st);
  bool matches(const struct stat& st) const;
  bool operator==(const DeviceId&) const = default;
};

/// Notes that this process, having found no other holder of @p id, let go of
/// it just now.
void noteReleased(const DeviceId& id);

/// Whether this process let go of @p id, free of other holders, within
/// @p window: a port reopened at once (at each new rate) needs no new look.
bool releasedWithin(const DeviceId& id, std::chrono::milliseconds window);

/// The identity of what @p path names (links followed); nothing when it is gone.
std::optional<DeviceId> deviceIdOf(const std::string& path);

/// The processes that hold the device @p id open, as "minicom, process 1234",
/// found through @p procRoot/<pid>/fd; this process counts too unless its only
/// descriptor of the device is @p ownFd. Processes of other users stay unseen
/// without root. When the walk itself runs out of descriptors or memory,
/// @p failed (if given) gets the errno: the answer is then incomplete.
std::vector<std::string> deviceHolders(const DeviceId& id, const std::string& procRoot = "/proc",
                                       int ownFd = -1, int* failed = nullptr);

/// The same for the file at @p path (nothing when it is gone).
std::vector<std::string> deviceHolders(const std::string& path,
                                       const std::string& procRoot = "/proc");

/// The lock file name serial programs use for @p device: LCK..ttyUSB0 for
/// /dev/ttyUSB0, LCK..pts_3 for /dev/pts/3.
std::string uucpLockName(const std::string& device);

/// The process id in a lock file's text: ASCII digits (blanks and a newline
/// around them allowed) or a 4-byte binary number; nothing when it is neither.
std::optional<pid_t> uucpLockPid(const std::string& content);

/// The directories that hold lock files: VELORN_LOCK_DIR when set, else
/// /run/lock and /var/lock (once, when one links to the other).
std::vector<std::string> uucpLockDirs();

/// A lock file and the process it names.
struct UucpLockOwner {
  pid_t pid = 0;
  std::string file;
};

/// The live process other than this one whose lock file in @p dirs names
/// @p device; a lock whose process is gone does not count.
std::optional<UucpLockOwner> uucpLockHolder(const std::string& device,
                                            const std::vector<std::string>& dirs);

/// Our own lock file for a port we hold, so that other programs that honour
/// these files see it busy. Taking it never fails an open: a lock directory we
/// may not write to only means there is no file. Removed when destroyed.
class UucpLock {
 public:
  UucpLock() = default;
  UucpLock(const std::string& device, const std::vector<std::string>& dirs);
  UucpLock(UucpLock&& other) noexcept : m_path(std::move(other.m_path)) { other.m_path.clear(); }
  UucpLock& operator=(UucpLock&& other) noexcept;
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;
  ~UucpLock() { release(); }

  /// The file we wrote; empty when we hold none.
  const std::string& path() const { return m_path; }
  void release();

 private:
  std::string m_path;
};

/// "screen, process 1234": the name the system gives process @p pid.
std::string processLabel(pid_t pid, const std::string& procRoot = "/proc");

}  // namespace velorn::posix
