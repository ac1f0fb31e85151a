// Moving bytes through an open port on Linux: ReadFile and WriteFile under the
// Win32 time-out rules, the driver queues, and the component's input wait.
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/comm.h"
#include "platform/deadline.h"
#include "platform/posix/failure_p.h"
#include "platform/posix/handles.h"
#include "platform/posix/timing.h"

namespace velorn::posix {
namespace {

using std::chrono::microseconds;

// When a transfer stops waiting, from a port's COMMTIMEOUTS.
struct TransferRules {
  bool immediate = false;      // take what is there, never wait
  bool returnOnFirst = false;  // return as soon as some bytes have moved
  Deadline total = Deadline::never();
  std::optional<microseconds> interval;  // longest gap between two bytes read

  // VxReadMode::queued().
  static TransferRules queued() {
    TransferRules rules;
    rules.immediate = true;
    return rules;
  }
  // VxReadMode::firstWithin, up to a deadline.
  static TransferRules firstBy(const Deadline& deadline) {
    TransferRules rules;
    rules.returnOnFirst = true;
    rules.total = deadline;
    return rules;
  }
};

Deadline totalDeadline(DWORD multiplier, DWORD constant, DWORD n) {
  const std::uint64_t total = std::uint64_t(multiplier) * n + constant;
  return total ? Deadline::afterMs(total) : Deadline::never();
}

TransferRules readRules(const COMMTIMEOUTS& t, DWORD n) {
  const VxReadMode mode = VxReadMode::of(t);
  if (mode.isQueued()) return TransferRules::queued();
  if (mode.isFirstWithin()) return TransferRules::firstBy(Deadline::afterMs(mode.constant));
  // Any other combination: a total of multiplier x n + constant ms (0: none), and
  // a longest gap between bytes unless the interval is 0 or MAXDWORD (outside the
  // two modes above, no gap).
  TransferRules rules;
  if (mode.interval != 0 && mode.interval != MAXDWORD)
    rules.interval = microseconds(std::uint64_t(mode.interval) * 1000);
  rules.total = totalDeadline(mode.multiplier, mode.constant, n);
  return rules;
}

// Waits for @p events on @p fd until @p deadline, or until waits are cancelled.
// @return the revents, 0 on time-out, or kCancelled.
constexpr short kCancelled = -1;

short pollUntil(int fd, short events, const Deadline& deadline) {
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {cancelFd(), POLLIN, 0}};
    if (VxWaitsCancelled()) return kCancelled;
    const timespec left = timespecLeft(deadline);
    const int rc = ::ppoll(p, p[1].fd < 0 ? 1 : 2, deadline.isNever() ? nullptr : &left, nullptr);
    if (rc > 0 && p[1].revents) return kCancelled;
    if (rc > 0) return p[0].revents;
    if (rc == 0) return 0;
    if (errno != EINTR) return POLLERR;
  }
}

enum class Direction { In, Out };

// The one loop behind ReadFile and WriteFile: moves bytes until all @p n have
// moved or the rules say stop. A time-out ends a read with what came; it fails
// a write. Read returning 0 on a tty means "nothing now" (VMIN = VTIME = 0) as
// well as "hung up": only poll tells them apart.
BOOL transfer(Port& port, Direction dir, unsigned char* data, DWORD n, const TransferRules& rules,
              LPDWORD moved) {
  const bool in = dir == Direction::In;
  DWORD done = 0;
  BOOL ok = TRUE;
  Deadline gap = Deadline::never();
  bool pollSaidReady = false;
  while (done < n) {
    const ssize_t r =
        in ? ::read(port.fd, data + done, n - done) : ::write(port.fd, data + done, n - done);
    if (r == 0 && in && pollSaidReady) {
      // Ready by poll, yet nothing to read: the other end hung up.
      setLastFailure(ERROR_DEVICE_NOT_CONNECTED, "Device disconnected");
      ok = FALSE;
      break;
    }
    pollSaidReady = false;
    if (r > 0) {
      done += static_cast<DWORD>(r);
      if (rules.returnOnFirst) break;
      if (rules.interval) gap = Deadline::after(*rules.interval);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN) {
      setLastErrno(errno);
      ok = FALSE;
      break;
    }
    if (rules.immediate) break;
    const short ev = pollUntil(port.fd, in ? POLLIN : POLLOUT, rules.total.earliest(gap));
    if (ev == kCancelled) {
      setLastFailure(ERROR_OPERATION_ABORTED, "Stopped");
      ok = FALSE;
      break;
    }
    if (ev == 0) {
      if (!in) {
        setLastFailure(ERROR_TIMEOUT, "Write timed out");
        ok = FALSE;
      }
      break;
    }
    if (!(ev & (in ? POLLIN : POLLOUT))) {
      setLastFailure(ERROR_DEVICE_NOT_CONNECTED, "Device disconnected");
      ok = FALSE;
      break;
    }
    pollSaidReady = true;
  }
  if (moved) *moved = done;
  return ok;
}

}  // namespace
}  // namespace velorn::posix

using namespace velorn::posix;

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
  return transfer(*port, Direction::In, static_cast<unsigned char*>(lpBuffer), nNumberOfBytesToRead,
                  readRules(port->timeouts, nNumberOfBytesToRead), lpNumberOfBytesRead);
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPVOID) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  auto port = portOrFail(hFile);
  if (!port) return FALSE;
  const COMMTIMEOUTS& t = port->timeouts;
  TransferRules rules;
  rules.total = totalDeadline(t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant,
                              nNumberOfBytesToWrite);
  // write() only reads the buffer.
  auto* data = const_cast<unsigned char*>(static_cast<const unsigned char*>(lpBuffer));
  return transfer(*port, Direction::Out, data, nNumberOfBytesToWrite, rules,
                  lpNumberOfBytesWritten);
}

bool VxReadCommByte(HANDLE hFile, char& byte, const velorn::Deadline& deadline) {
  auto port = portOrFail(hFile);
  if (!port) {
    waitUntil(deadline);
    return false;
  }
  DWORD got = 0;
  if (!transfer(*port, Direction::In, reinterpret_cast<unsigned char*>(&byte), 1,
                TransferRules::firstBy(deadline), &got) &&
      got == 0) {
    // A hung-up line polls ready forever; waiting out the deadline keeps the
    // caller's loop from spinning on it. The wait leaves the last error alone.
    waitUntil(deadline);
  }
  return got == 1;
}
