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

void setTickCountOffsetForTesting(DWORD offset) {
  g_tickOffset = offset;
}

}  // namespace velorn::posix

DWORD GetTickCount() {
  return static_cast<DWORD>(velorn::posix::monotonicMs()) + velorn::posix::g_tickOffset.load();
}

void Sleep(DWORD dwMilliseconds) {
  timespec until{};
  ::clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += dwMilliseconds / 1000;
  until.tv_nsec += long(dwMilliseconds % 1000) * 1'000'000L;
  if (until.tv_nsec >= 1'000'000'000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1'000'000'000L;
  }
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}
