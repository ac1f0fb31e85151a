// What the serial component needs beyond the plain comm API: a wait for one byte
// that a stop can end, and the open policy for ports held without a lock.
// Bodies: posix/ (transfer.cpp, timing.cpp, open.cpp) and win32/wait_win.cpp.
#pragma once

#include "platform/deadline.h"
#include "platform/win32/winapi.h"

/// Reads one byte into @p byte: the first queued at once, or else the first to
/// arrive before @p deadline, waiting with the system's own means.
/// @return true when a byte was read; false when the deadline passed first or the
///         device is gone (then only at the deadline, so a caller's loop never spins).
bool VxReadCommByte(HANDLE hFile, char& byte, const velorn::Deadline& deadline);

/// Ends every wait of the comm layer at once, those in progress and all later
/// ones, for the rest of the process: a read returns what came so far, a wait
/// for a byte returns false. Safe to call from a signal or console handler.
void VxCancelWaits();

/// @return true once VxCancelWaits was called.
bool VxWaitsCancelled();

/// Whether CreateFileW may open a port that another program has open without
/// a lock (a terminal program, a shell's redirection); by default such a port
/// is busy, as a held port is on Windows. Locks are honoured whatever this says.
void VxOpenHeldUnlockedPorts(bool allow);
