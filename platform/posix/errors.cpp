/*
 * Keeps the last failure as a code and a text, one pair per thread, so a failure on one thread
 * never shows on another. setLastErrno translates an errno and hands both parts to setLastFailure,
 * while SetLastError sets the code and drops the text, so no old reason stays beside a new code.
 */
#include "platform/posix/errors.h"

#include <cerrno>
#include <cstring>

namespace {
thread_local DWORD t_lastError = 0;
thread_local std::string t_lastReason;
}  // namespace

namespace velorn::posix {

DWORD win32ErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ELOOP:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case EBUSY:
    // A non-blocking flock reports this when another open holds the lock.
    case EWOULDBLOCK:
      return ERROR_SHARING_VIOLATION;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EINVAL:
    case ERANGE:
      return ERROR_INVALID_PARAMETER;
    case ENOTTY:
      return ERROR_BAD_DEVICE;
    case EIO:
    case EPIPE:
    case ESHUTDOWN:
      return ERROR_DEVICE_NOT_CONNECTED;
    case ETIMEDOUT:
      return ERROR_TIMEOUT;
    case ECANCELED:
      return ERROR_OPERATION_ABORTED;
    default:
      return ERROR_GEN_FAILURE;
  }
}

void setLastFailure(DWORD code, std::string reason) {
  t_lastError = code;
  t_lastReason = std::move(reason);
}

void setLastErrno(int err) {
  // Zero gets an empty text, since strerror(0) would still return words.
  setLastFailure(win32ErrorFromErrno(err), err ? std::strerror(err) : std::string());
}

}  // namespace velorn::posix

DWORD GetLastError() {
  return t_lastError;
}

void SetLastError(DWORD code) {
  t_lastError = code;
  t_lastReason.clear();
}

std::string VxLastErrorText() {
  return t_lastReason;
}
