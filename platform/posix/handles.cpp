/*
 * Holds the one handle table of the process and records an error when a lookup in it fails, beside
 * ioctl helpers that repeat a call a signal has cut short.
 */
#include "platform/posix/handles.h"

#include <cerrno>

#include "platform/posix/failure_p.h"

namespace velorn::posix {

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

}  // namespace velorn::posix
