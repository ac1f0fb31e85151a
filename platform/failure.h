// The last failure in the terms of both worlds, taken as one value: the Win32
// code and its name, so reports carry the same symbols whichever OS ran the
// scan; the OS's own error number and words (errno on Linux, the Win32 code on
// Windows); and what to tell a user. Also what an open's failure means to a
// user. Bodies: failure.cpp (names, meanings), posix/failure.cpp and
// win32/failure_win.cpp (the thread's last failure).
#pragma once

#include <string>

#include "platform/win32/winapi.h"

/// Why a call failed.
struct VxFailure {
  DWORD code = ERROR_SUCCESS;  // the Win32 code, as GetLastError() gives it
  long osError = 0;            // errno on Linux, the Win32 code on Windows; 0 when the
                               // failure was no OS call's (a COM number the device map lacks)
  std::string osText;          // the OS's own words for osError, UTF-8; empty when it is 0
  std::string reason;          // what to tell the user, UTF-8 ("Port is in use by ...")
};

/// The calling thread's last failure, whole. Take it right after the failing
/// comm API call, before anything else can fail; GetLastError() still gives its
/// code afterwards.
VxFailure VxTakeLastFailure();

/// The symbolic name of a Win32 error code ("ERROR_SHARING_VIOLATION"), or
/// "ERROR_<code>" for one this program never meets.
std::string VxErrorName(DWORD code);

/// How an open failed, in terms a user acts on.
enum class VxOpenFailure { Absent, Busy, PermissionDenied, NotSerial, Other };

/// @return the kind of an open failure with Win32 code @p code.
VxOpenFailure VxClassifyOpenError(DWORD code);

/// What ERROR_ACCESS_DENIED from an open means on this OS, defined by each OS's
/// body: the same code is a held port on Windows and missing permission on Linux.
extern const VxOpenFailure VxAccessDeniedOnOpen;
