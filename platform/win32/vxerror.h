// The last failure in the terms of both worlds: the OS's own error number and
// words (errno on Linux, the Win32 code on Windows), and the Win32 code's name,
// so reports carry the same symbols whichever OS ran the scan.
#pragma once

#include <string>

#include "platform/win32/winapi.h"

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
