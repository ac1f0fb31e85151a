#include "platform/posix/timing.h"

#include <time.h>

#include <atomic>
#include <cerrno>

namespace velorn::posix {
namespace {
std::atomic<DWORD> g_tickOffset{0};
}

std::uint64_t monotonicMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::uint64_t(ts.tv_sec) * 1000u + std::uint64_t(ts.tv_nsec) / 1'000'000u;
}

timespec monotonicAfterUs(std::uint64_t us) {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += static_cast<time_t>(us / 1'000'000);
  t.tv_nsec += static_cast<long>(us % 1'000'000) * 1000L;
  if (t.tv_nsec >= 1'000'000'000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1'000'000'000L;
  }
  return t;
}

void sleepUntil(const timespec& until) {
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

void setTickCountOffsetForTesting(DWORD offset) {
  g_tickOffset = offset;
}

}  // namespace velorn::posix

DWORD GetTickCount() {
  return static_cast<DWORD>(velorn::posix::monotonicMs()) + velorn::posix::g_tickOffset.load();
}

void Sleep(DWORD dwMilliseconds) {
  velorn::posix::sleepUntil(velorn::posix::monotonicAfterUs(std::uint64_t(dwMilliseconds) * 1000));
}
