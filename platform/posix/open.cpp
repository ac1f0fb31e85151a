// Opening and closing a COM port on Linux: the device map, exclusivity, raw mode.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>

#include "platform/comm.h"
#include "platform/ports.h"
#include "platform/posix/devicemap.h"
#include "platform/posix/failure_p.h"
#include "platform/posix/handles.h"
#include "platform/posix/linemap.h"
#include "platform/posix/portlock.h"

using namespace velorn::posix;

namespace {

std::atomic<bool> g_openHeldUnlocked{false};

// Between closing a port and opening it again with new settings.
constexpr std::chrono::milliseconds kReopenedAtOnce{20};

std::string realPath(const std::string& path) {
  char real[PATH_MAX];
  return ::realpath(path.c_str(), real) ? std::string(real) : path;
}

// A port another program has locked through a lock file is busy, whatever
// the kernel would allow. Looked at before opening: an open alone can raise DTR.
// Our own lock file is no other program's.
bool lockFileFree(const std::string& device, const std::vector<std::string>& lockDirs) {
  const auto owner = uucpLockHolder(device, lockDirs);
  if (!owner) return true;
  setLastFailure(ERROR_SHARING_VIOLATION, "Port is in use by another program (" +
                                              processLabel(owner->pid) + "; lock file " +
                                              owner->file + ")");
  return false;
}

// Windows refuses a port that another program has open; on Linux the open
// succeeds unless the holder locked it, and then our settings and queries would
// land in that program's session. Looking costs a walk over every process's
// descriptors, so a port we let go of free a moment ago (the scan reopens it at
// each new rate, at once) is taken as still free. @p fd is our own descriptor,
// not yet changed. @return the port's identity when no other program holds it;
// @p refused when the port must be left alone (the failure recorded).
std::optional<DeviceId> noUnlockedHolder(int fd, bool& refused) {
  refused = false;
  struct stat st {};
  if (g_openHeldUnlocked.load() || ::fstat(fd, &st) != 0) return std::nullopt;
  const DeviceId id = DeviceId::of(st);
  if (releasedWithin(id, kReopenedAtOnce)) return id;
  int failed = 0;
  const auto holders = deviceHolders(id, "/proc", fd, &failed);
  if (failed) {
    // Not knowing is no licence to disturb another program's session.
    setLastErrno(failed);
    refused = true;
    return std::nullopt;
  }
  if (holders.empty()) return id;
  std::string reason = "Port is open in another program (";
  for (std::size_t i = 0; i < holders.size(); ++i) reason += (i ? "; " : "") + holders[i];
  setLastFailure(ERROR_BUSY, reason + "), which has not locked it");
  refused = true;
  return std::nullopt;
}

}  // namespace

void VxOpenHeldUnlockedPorts(bool allow) {
  g_openHeldUnlocked.store(allow);
}

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD, DWORD, LPVOID, DWORD, DWORD, HANDLE) {
  const int number = lpFileName ? VxComNumber(lpFileName) : 0;
  const auto device = number ? resolveCom(number) : std::nullopt;
  if (!device) {
    setLastFailure(ERROR_FILE_NOT_FOUND, absentReason());
    return INVALID_HANDLE_VALUE;
  }
  const std::string real = realPath(*device);
  const auto lockDirs = uucpLockDirs();
  // A device's lock file is taken before the open, as programs that honour
  // lock files do, so that no two of them ever think they hold the port; kept
  // while we hold it. What is no device fails the open below.
  struct stat st {};
  const bool isDevice = ::stat(real.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
  UucpLock lock = isDevice ? UucpLock(real, lockDirs) : UucpLock();
  if (isDevice && !lockFileFree(real, lockDirs)) return INVALID_HANDLE_VALUE;
  int fd;
  do fd = ::open(device->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EACCES || errno == EPERM)
      setPermissionFailure(*device, errno);
    else if (errno == EBUSY)  // TIOCEXCL held by another opener
      setBusyFailure(*device, errno);
    else
      setLastErrno(errno);
    return INVALID_HANDLE_VALUE;
  }
  auto port = std::make_shared<Port>(fd);

  termios2 tio{};
  if (!::isatty(fd) || !getTermios(fd, tio)) {
    setLastFailure(ERROR_BAD_DEVICE, "Not a serial device", ENOTTY);
    return INVALID_HANDLE_VALUE;
  }
  // Windows opens COM ports exclusively. flock keeps out cooperating programs
  // (and root, whom TIOCEXCL does not stop); TIOCEXCL keeps out everyone else.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    port.reset();  // our own descriptor is not the holder to name
    if (err == EWOULDBLOCK)
      setBusyFailure(*device, err);
    else
      setLastErrno(err);
    return INVALID_HANDLE_VALUE;
  }
  // Before TIOCEXCL: refused here, we must not clear a holder's on the way out.
  bool refused = false;
  port->checkedFree = noUnlockedHolder(fd, refused);
  if (refused) return INVALID_HANDLE_VALUE;
  port->exclusive = ioctlRetry(fd, TIOCEXCL, nullptr) == 0;

  // Raw mode with the receiver on and modem status ignored at once: the line
  // discipline must not echo, translate or wait for carrier before the first
  // SetCommState.
  DCB dcb{};
  dcbFromTermios(tio, DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE, dcb);
  if (dcb.BaudRate == 0) dcb.BaudRate = 9600;
  if (!applyDcb(dcb, tio) || ioctlRetry(fd, TCSETS2, &tio) != 0) {
    setLastErrno(errno ? errno : EINVAL);
    return INVALID_HANDLE_VALUE;
  }
  port->lock = std::move(lock);
  SetLastError(ERROR_SUCCESS);
  return handles().add(std::move(port));
}

BOOL CloseHandle(HANDLE hObject) {
  auto port = handles().remove(hObject);
  if (!port) {
    setLastFailure(ERROR_INVALID_HANDLE, "Invalid handle");
    return FALSE;
  }
  return TRUE;  // the descriptor closes with the last reference
}
