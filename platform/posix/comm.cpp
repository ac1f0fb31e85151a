// The Win32 comm calls on Linux file descriptors.
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/posix/devicemap.h"
#include "platform/posix/errors.h"
#include "platform/posix/linemap.h"
#include "platform/posix/timing.h"
#include "platform/win32/vxext.h"

namespace velorn::posix {
namespace {

// One open port. The descriptor closes with the object, so no error path leaks it.
struct Port {
  int fd = -1;
  COMMTIMEOUTS timeouts{};
  DWORD dtrControl = DTR_CONTROL_ENABLE;  // Linux raises DTR and RTS on open
  DWORD rtsControl = RTS_CONTROL_ENABLE;
  bool exclusive = false;  // we set TIOCEXCL (a refused opener must not clear the holder's)

  explicit Port(int f) : fd(f) {}
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
  ~Port() {
    // TIOCEXCL outlives the descriptor while the device lives; clear it, or the
    // next non-root open of the same port fails with EBUSY.
    if (exclusive) ::ioctl(fd, TIOCNXCL);
    ::close(fd);
  }
};

// Handles are never reused, so a stale handle fails cleanly instead of reaching
// another port. Shared pointers keep a port alive while a call on it runs.
class HandleTable {
 public:
  HANDLE add(std::shared_ptr<Port> port) {
    std::lock_guard lock(m_mutex);
    const std::uintptr_t id = m_next++;
    m_ports.emplace(id, std::move(port));
    return reinterpret_cast<HANDLE>(id);
  }
  std::shared_ptr<Port> find(HANDLE h) {
    std::lock_guard lock(m_mutex);
    auto it = m_ports.find(reinterpret_cast<std::uintptr_t>(h));
    return it == m_ports.end() ? nullptr : it->second;
  }
  std::shared_ptr<Port> remove(HANDLE h) {
    std::lock_guard lock(m_mutex);
    auto it = m_ports.find(reinterpret_cast<std::uintptr_t>(h));
    if (it == m_ports.end()) return nullptr;
    auto port = std::move(it->second);
    m_ports.erase(it);
    return port;
  }

 private:
  std::mutex m_mutex;
  std::uintptr_t m_next = 0x100;
  std::unordered_map<std::uintptr_t, std::shared_ptr<Port>> m_ports;
};

HandleTable& handles() {
  static HandleTable table;
  return table;
}

std::shared_ptr<Port> portOrFail(HANDLE h) {
  auto port = handles().find(h);
  if (!port) setLastFailure(ERROR_INVALID_HANDLE, "Invalid handle");
  return port;
}

int ioctlRetry(int fd, unsigned long request, void* arg) {
  int rc;
  do rc = ::ioctl(fd, request, arg);
  while (rc < 0 && errno == EINTR);
  return rc;
}

bool getTermios(int fd, termios2& tio) {
  return ioctlRetry(fd, TCGETS2, &tio) == 0;
}

// Ptys and some adapters reject modem-line ioctls (ENOTTY/EINVAL); a real port
// honours them. Neither is a failure of the configuration as a whole.
void setModemLine(int fd, int bit, bool on) {
  int bits = bit;
  ioctlRetry(fd, on ? TIOCMBIS : TIOCMBIC, &bits);
}

// Linux has no RTS toggle for RS-232. RS-485 mode with RTS-on-send is the same
// thing where the driver offers it; elsewhere RTS stays low, its idle state.
void setRtsToggle(int fd, bool on) {
  serial_rs485 rs485{};
  if (ioctlRetry(fd, TIOCGRS485, &rs485) != 0) {
    if (on) setModemLine(fd, TIOCM_RTS, false);
    return;
  }
  if (on) {
    rs485.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    rs485.flags &= ~SER_RS485_RTS_AFTER_SEND;
  } else {
    rs485.flags &= ~SER_RS485_ENABLED;
  }
  ioctlRetry(fd, TIOCSRS485, &rs485);
}

// The monotonic deadline of a transfer of @p n bytes under Win32 total time-outs
// (0 = none: wait as long as it takes).
std::uint64_t transferDeadline(DWORD multiplier, DWORD constant, DWORD n) {
  const std::uint64_t total = std::uint64_t(multiplier) * n + constant;
  return total ? monotonicMs() + total : 0;
}

// Waits for @p events on @p fd until @p deadline (monotonic ms; 0 = forever).
// @return the revents, or 0 on time-out.
short pollUntil(int fd, short events, std::uint64_t deadline) {
  for (;;) {
    int wait = -1;
    if (deadline) {
      const std::uint64_t now = monotonicMs();
      if (now >= deadline) return 0;
      wait = static_cast<int>(deadline - now);
    }
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, wait);
    if (rc > 0) return p.revents;
    if (rc == 0) return 0;
    if (errno != EINTR) return POLLERR;
  }
}

}  // namespace
}  // namespace velorn::posix

using namespace velorn::posix;

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD, DWORD, LPVOID, DWORD, DWORD, HANDLE) {
  const int number = lpFileName ? comNumberFromPath(lpFileName) : 0;
  const auto device = number ? resolveCom(number) : std::nullopt;
  if (!device) {
    setLastFailure(ERROR_FILE_NOT_FOUND, "No such port");
    return INVALID_HANDLE_VALUE;
  }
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

BOOL GetCommState(HANDLE hFile, LPDCB lpDCB) {
  auto port = portOrFail(hFile);
  if (!port || !lpDCB) return FALSE;
  termios2 tio{};
  if (!getTermios(port->fd, tio)) {
    setLastErrno(errno);
    return FALSE;
  }
  dcbFromTermios(tio, port->dtrControl, port->rtsControl, *lpDCB);
  return TRUE;
}

BOOL SetCommState(HANDLE hFile, LPDCB lpDCB) {
  auto port = portOrFail(hFile);
  if (!port || !lpDCB) return FALSE;
  termios2 tio{};
  if (!getTermios(port->fd, tio)) {
    setLastErrno(errno);
    return FALSE;
  }
  if (!applyDcb(*lpDCB, tio)) {
    setLastFailure(ERROR_INVALID_PARAMETER, "Invalid line settings");
    return FALSE;
  }
  if (ioctlRetry(port->fd, TCSETS2, &tio) != 0) {
    setLastErrno(errno);
    return FALSE;
  }
  const ModemLines lines = modemLinesFor(*lpDCB);
  setModemLine(port->fd, TIOCM_DTR, lines.dtr);
  if (lines.rts == ModemLines::Rts::Toggle) {
    setRtsToggle(port->fd, true);
  } else {
    if (port->rtsControl == RTS_CONTROL_TOGGLE) setRtsToggle(port->fd, false);
    setModemLine(port->fd, TIOCM_RTS, lines.rts == ModemLines::Rts::On);
  }
  port->dtrControl = lpDCB->fDtrControl;
  port->rtsControl = lpDCB->fRtsControl;
  return TRUE;
}

BOOL GetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts) {
  auto port = portOrFail(hFile);
  if (!port || !lpCommTimeouts) return FALSE;
  *lpCommTimeouts = port->timeouts;
  return TRUE;
}

BOOL SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts) {
  auto port = portOrFail(hFile);
  if (!port || !lpCommTimeouts) return FALSE;
  port->timeouts = *lpCommTimeouts;
  return TRUE;
}

BOOL PurgeComm(HANDLE hFile, DWORD dwFlags) {
  auto port = portOrFail(hFile);
  if (!port) return FALSE;
  // Every transfer here is synchronous, so there is nothing to abort: clearing
  // the queues is all that the abort flags can mean.
  const bool rx = dwFlags & (PURGE_RXCLEAR | PURGE_RXABORT);
  const bool tx = dwFlags & (PURGE_TXCLEAR | PURGE_TXABORT);
  if (!rx && !tx) return TRUE;
  const std::uintptr_t which = rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH;
  if (ioctlRetry(port->fd, TCFLSH, reinterpret_cast<void*>(which)) != 0) {
    setLastErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL ClearCommError(HANDLE hFile, LPDWORD lpErrors, LPCOMSTAT lpStat) {
  if (lpErrors) *lpErrors = 0;
  if (lpStat) std::memset(lpStat, 0, sizeof *lpStat);
  auto port = portOrFail(hFile);
  if (!port) return FALSE;
  int in = 0;
  if (ioctlRetry(port->fd, FIONREAD, &in) != 0) {
    setLastErrno(errno);
    return FALSE;
  }
  int out = 0;
  ioctlRetry(port->fd, TIOCOUTQ, &out);
  if (lpStat) {
    lpStat->cbInQue = in > 0 ? static_cast<DWORD>(in) : 0;
    lpStat->cbOutQue = out > 0 ? static_cast<DWORD>(out) : 0;
  }
  return TRUE;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPVOID) {
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  auto port = portOrFail(hFile);
  if (!port) return FALSE;
  const COMMTIMEOUTS& t = port->timeouts;
  // MAXDWORD/0/0 asks for "what is queued now"; all zero means "wait for all".
  const bool immediate = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                         t.ReadTotalTimeoutConstant == 0;
  const std::uint64_t deadline = transferDeadline(t.ReadTotalTimeoutMultiplier,
                                                  t.ReadTotalTimeoutConstant, nNumberOfBytesToRead);

  auto* out = static_cast<unsigned char*>(lpBuffer);
  DWORD got = 0;
  BOOL ok = TRUE;
  while (got < nNumberOfBytesToRead) {
    const ssize_t n = ::read(port->fd, out + got, nNumberOfBytesToRead - got);
    if (n > 0) {
      got += static_cast<DWORD>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      setLastErrno(errno);
      ok = FALSE;
      break;
    }
    if (immediate) break;
    // Read 0 is a hang-up; so is a poll that reports one without input.
    const short ev = n == 0 ? short(POLLHUP) : pollUntil(port->fd, POLLIN, deadline);
    if (ev == 0) break;  // total time-out: return what came
    if (!(ev & POLLIN)) {
      setLastFailure(ERROR_DEVICE_NOT_CONNECTED, "Device disconnected");
      ok = FALSE;
      break;
    }
  }
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = got;
  return ok;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPVOID) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  auto port = portOrFail(hFile);
  if (!port) return FALSE;
  const COMMTIMEOUTS& t = port->timeouts;
  const std::uint64_t deadline = transferDeadline(
      t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant, nNumberOfBytesToWrite);

  const auto* in = static_cast<const unsigned char*>(lpBuffer);
  DWORD done = 0;
  BOOL ok = TRUE;
  while (done < nNumberOfBytesToWrite) {
    const ssize_t n = ::write(port->fd, in + done, nNumberOfBytesToWrite - done);
    if (n > 0) {
      done += static_cast<DWORD>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      setLastErrno(errno);
      ok = FALSE;
      break;
    }
    const short ev = pollUntil(port->fd, POLLOUT, deadline);
    if (ev == 0) {
      setLastFailure(ERROR_TIMEOUT, "Write timed out");
      ok = FALSE;
      break;
    }
    if (!(ev & POLLOUT)) {
      setLastFailure(ERROR_DEVICE_NOT_CONNECTED, "Device disconnected");
      ok = FALSE;
      break;
    }
  }
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
  return ok;
}

BOOL VxWaitCommInput(HANDLE hFile, DWORD timeoutUs) {
  const timespec until = monotonicAfterUs(timeoutUs);
  auto port = portOrFail(hFile);
  if (!port) {
    sleepUntil(until);
    return FALSE;
  }
  for (;;) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    timespec left{until.tv_sec - now.tv_sec, until.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0) {
      left.tv_sec -= 1;
      left.tv_nsec += 1'000'000'000L;
    }
    if (left.tv_sec < 0) return FALSE;
    pollfd p{port->fd, POLLIN, 0};
    const int rc = ::ppoll(&p, 1, &left, nullptr);
    if (rc < 0 && errno == EINTR) continue;
    if (rc == 0) return FALSE;
    if (rc > 0 && (p.revents & POLLIN)) return TRUE;
    // A hung-up line polls ready forever; waiting out the time-out keeps the
    // caller's loop from spinning on it.
    sleepUntil(until);
    setLastFailure(ERROR_DEVICE_NOT_CONNECTED, "Device disconnected");
    return FALSE;
  }
}
