// Opening and closing a COM port on Linux: the device map, exclusivity, raw mode.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/devicemap.h"
#include "platform/posix/errors.h"
#include "platform/posix/handles.h"
#include "platform/posix/linemap.h"
#include "platform/win32/vxports.h"

using namespace velorn::posix;

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD, DWORD, LPVOID, DWORD, DWORD, HANDLE) {
  const int number = lpFileName ? VxComNumber(lpFileName) : 0;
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
