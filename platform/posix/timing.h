// Time on Linux for the comm calls: sleeping until a deadline and the span left
// as the kernel's waits take it.
#pragma once

#include <time.h>

#include "platform/deadline.h"

namespace velorn::posix {

/// What is left of @p deadline as a relative timespec (0 once passed).
timespec timespecLeft(const Deadline& deadline);

/// A descriptor that polls readable once VxCancelWaits was called, to wait on
/// beside a port; -1 when none could be made (VxWaitsCancelled still tells).
int cancelFd();

/// Waits until @p deadline or until waits are cancelled, signals notwithstanding
/// (at once when it never passes).
void waitUntil(const Deadline& deadline);

/// Sleeps until @p deadline, signals notwithstanding (at once when it never
/// passes: nothing may hang on it).
void sleepUntil(const Deadline& deadline);

}  // namespace velorn::posix
