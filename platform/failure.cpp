// Names of the Win32 error codes the comm layer reports, and what an open's
// failure means, on every OS.
#include "platform/failure.h"

std::string VxErrorName(DWORD code) {
  switch (code) {
// The # operator takes its argument unexpanded, so one list yields both the number to match and
// the symbol to return. Two names with equal values would become duplicate case labels and stop
// the build.
#define VX_NAME(c) \
  case c:          \
    return #c;
    VX_NAME(ERROR_SUCCESS)
    VX_NAME(ERROR_FILE_NOT_FOUND)
    VX_NAME(ERROR_PATH_NOT_FOUND)
    VX_NAME(ERROR_TOO_MANY_OPEN_FILES)
    VX_NAME(ERROR_ACCESS_DENIED)
    VX_NAME(ERROR_INVALID_HANDLE)
    VX_NAME(ERROR_NOT_ENOUGH_MEMORY)
    VX_NAME(ERROR_GEN_FAILURE)
    VX_NAME(ERROR_SHARING_VIOLATION)
    VX_NAME(ERROR_NOT_SUPPORTED)
    VX_NAME(ERROR_INVALID_PARAMETER)
    VX_NAME(ERROR_BUSY)
    VX_NAME(ERROR_OPERATION_ABORTED)
    VX_NAME(ERROR_DEVICE_NOT_CONNECTED)
    VX_NAME(ERROR_BAD_DEVICE)
    VX_NAME(ERROR_TIMEOUT)
    VX_NAME(ERROR_BAD_NET_RESP)
    VX_NAME(ERROR_NETNAME_DELETED)
    VX_NAME(ERROR_BAD_NET_NAME)
    VX_NAME(ERROR_SEM_TIMEOUT)
    VX_NAME(ERROR_CONNECTION_REFUSED)
    VX_NAME(ERROR_NETWORK_UNREACHABLE)
    VX_NAME(ERROR_HOST_UNREACHABLE)
    VX_NAME(ERROR_CONNECTION_ABORTED)
#undef VX_NAME
  }
  // A code outside the list keeps its number in decimal: 9999 gives ERROR_9999.
  return "ERROR_" + std::to_string(code);
}

VxOpenFailure VxClassifyOpenError(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return VxOpenFailure::Absent;
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:  // open in another program that took no lock
      return VxOpenFailure::Busy;
    case ERROR_ACCESS_DENIED:
      // Read from the constant that each OS's body defines, so this switch needs no OS
      // conditionals; on Linux it is PermissionDenied.
      return VxAccessDeniedOnOpen;
    case ERROR_BAD_DEVICE:
      return VxOpenFailure::NotSerial;
    default:
      // ERROR_SUCCESS lands here too, so the result means something only after an open has failed.
      return VxOpenFailure::Other;
  }
}
