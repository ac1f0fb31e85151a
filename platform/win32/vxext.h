// A few services the serial component needs beyond the plain comm API, with one
// implementation per OS (posix/ and win32/vxext_win.cpp).
#pragma once

#include <string>

#include "platform/win32/winapi.h"

/// Waits until the port has input queued, at most @p timeoutUs microseconds.
/// @return TRUE when input is waiting; FALSE on time-out or when the device is gone
///         (then it still waits out the time-out, so a caller's loop never spins).
BOOL VxWaitCommInput(HANDLE hFile, DWORD timeoutUs);

/// @return the system's description of the calling thread's last error, in UTF-8
///         ("No such file or directory"); empty when there is none.
std::string VxLastErrorText();
