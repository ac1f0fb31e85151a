// The last failure in the terms of both worlds: the OS's own error number and
// words (errno on Linux, the Win32 code on Windows), the Win32 code's name, so
// reports carry the same symbols whichever OS ran the scan, and what an open's
// failure means to a user. Bodies: failure.cpp (the names), posix/errors.cpp and
// win32/errors_win.cpp.
#pragma once

#include <string>

#include "platform/win32/winapi.h"

/// @return the system's description of the calling thread's last error, in UTF-8
///         ("No such file or directory"); empty when there is none.
std::string VxLastErrorText();

/// The OS's own number for the calling thread's last failure: errno on Linux, the
/// Win32 code on Windows; 0 when the failure was no OS call's (a COM number the
/// device map lacks).
long VxLastOsError();

/// The OS's own words for VxLastOsError() ("Device or resource busy"), in UTF-8;
/// empty when it is 0.
std::string VxLastOsErrorText();

/// The symbolic name of a Win32 error code ("ERROR_SHARING_VIOLATION"), or
/// "ERROR_<code>" for one this program never meets.
std::string VxErrorName(DWORD code);

/// How an open failed, in terms a user acts on. The same Win32 code can mean
/// different things per OS: a held COM port fails with ERROR_ACCESS_DENIED on
/// Windows, where on Linux that code stands for missing permission.
enum class VxOpenFailure { Absent, Busy, PermissionDenied, NotSerial, Other };

/// @return the kind of an open failure with last error @p code.
VxOpenFailure VxClassifyOpenError(DWORD code);
