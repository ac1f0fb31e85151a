#pragma once

#include <cstdint>

#include "platform/win32/winapi.h"

namespace velorn::posix {

/// Milliseconds on the monotonic clock.
std::uint64_t monotonicMs();

/// Shifts GetTickCount by @p offset so tests can run a wait across the 32-bit wrap.
void setTickCountOffsetForTesting(DWORD offset);

}  // namespace velorn::posix
