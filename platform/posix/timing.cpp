#include "platform/posix/timing.h"

#include <cerrno>

#include "platform/win32/winapi.h"

namespace velorn::posix {

timespec timespecLeft(const Deadline& deadline) {
  const auto left = deadline.timeLeft();
  timespec t{};
  t.tv_sec = static_cast<time_t>(left.count() / 1'000'000);
  t.tv_nsec = static_cast<long>(left.count() % 1'000'000) * 1000L;
  return t;
}

void sleepUntil(const Deadline& deadline) {
  if (deadline.isNever()) return;
  // steady_clock is CLOCK_MONOTONIC here, so its time points are absolute
  // CLOCK_MONOTONIC times.
  const auto since =
      std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.at().time_since_epoch())
          .count();
  const timespec until{static_cast<time_t>(since / 1'000'000'000),
                       static_cast<long>(since % 1'000'000'000)};
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

}  // namespace velorn::posix

void Sleep(DWORD dwMilliseconds) {
  velorn::posix::sleepUntil(velorn::Deadline::afterMs(dwMilliseconds));
}
