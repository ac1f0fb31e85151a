#pragma once

#include <time.h>

#include <cstdint>

#include "platform/win32/winapi.h"

namespace velorn::posix {

/// Milliseconds on the monotonic clock.
std::uint64_t monotonicMs();

/// The point on the monotonic clock @p us microseconds from now.
timespec monotonicAfterUs(std::uint64_t us);

/// Sleeps until @p until on the monotonic clock, signals notwithstanding.
void sleepUntil(const timespec& until);

/// Shifts GetTickCount by @p offset so tests can run a wait across the 32-bit wrap.
void setTickCountOffsetForTesting(DWORD offset);

}  // namespace velorn::posix
