// What the serial component needs beyond the plain comm API: the read modes it
// uses by name, a wait for one byte that a stop can end, and the open policy for
// ports held without a lock. Bodies: posix/ (transfer.cpp, timing.cpp, open.cpp)
// and win32/comm_win.cpp.
#pragma once

#include <algorithm>

#include "platform/deadline.h"
#include "platform/win32/winapi.h"

/// How long ReadFile waits, named for the modes this program uses. Each is the
/// read part of COMMTIMEOUTS that Windows documents for it; every other
/// combination keeps its documented meaning too (the Linux ReadFile decodes them
/// all), it just has no name here.
struct VxReadMode {
  DWORD interval;    // ReadIntervalTimeout
  DWORD multiplier;  // ReadTotalTimeoutMultiplier
  DWORD constant;    // ReadTotalTimeoutConstant

  /// Returns at once with what is queued, perhaps nothing.
  static constexpr VxReadMode queued() { return {MAXDWORD, 0, 0}; }

  /// Returns at once with what is queued; when nothing is, with the first bytes to
  /// arrive within @p ms, or with nothing once they have passed. Windows gives
  /// this mode for 0 < ms < MAXDWORD only: 0 ms is queued(), longer waits are cut
  /// to the longest it takes.
  static constexpr VxReadMode firstWithin(DWORD ms) {
    return ms ? VxReadMode{MAXDWORD, MAXDWORD, std::min<DWORD>(ms, MAXDWORD - 1)} : queued();
  }

  /// @return the read mode that @p t sets.
  static constexpr VxReadMode of(const COMMTIMEOUTS& t) {
    return {t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant};
  }

  constexpr bool isQueued() const {
    return interval == MAXDWORD && multiplier == 0 && constant == 0;
  }
  /// True for what firstWithin(ms) gives for any ms > 0.
  constexpr bool isFirstWithin() const {
    return interval == MAXDWORD && multiplier == MAXDWORD && constant != MAXDWORD;
  }
};

/// @return time-outs under which reads wait as @p read says and a whole write gets
///         @p writeWithinMs (0: no limit).
constexpr COMMTIMEOUTS VxCommTimeouts(VxReadMode read, DWORD writeWithinMs) {
  return {read.interval, read.multiplier, read.constant, 0, writeWithinMs};
}

/// @return @p t with its reads set to wait as @p read says, its writes as they were.
constexpr COMMTIMEOUTS VxWithReadMode(COMMTIMEOUTS t, VxReadMode read) {
  t.ReadIntervalTimeout = read.interval;
  t.ReadTotalTimeoutMultiplier = read.multiplier;
  t.ReadTotalTimeoutConstant = read.constant;
  return t;
}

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
