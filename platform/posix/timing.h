// Time on Linux for the comm calls: sleeping until a deadline and the span left
// as the kernel's waits take it.
#pragma once

#include <time.h>

#include "platform/deadline.h"

namespace velorn::posix {

/// What is left of @p deadline as a relative timespec (0 once passed).
timespec timespecLeft(const Deadline& deadline);

/// Sleeps until @p deadline, signals notwithstanding (at once when it never
/// passes: nothing may hang on it).
void sleepUntil(const Deadline& deadline);

}  // namespace velorn::posix
