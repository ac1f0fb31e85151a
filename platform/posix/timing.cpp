#include "platform/posix/timing.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "platform/comm.h"
#include "platform/win32/winapi.h"

namespace {

std::atomic<bool> g_cancelled{false};
std::atomic<int> g_cancelFd{-1};

}  // namespace

namespace velorn::posix {

// Made on first use, not at load: a descriptor taken before main could stand
// in for a closed standard output.
int cancelFd() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_cancelFd.store(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // A cancel that came before the descriptor existed must still wake.
    if (g_cancelled.load()) VxCancelWaits();
  });
  return g_cancelFd.load();
}

void waitUntil(const Deadline& deadline) {
  if (deadline.isNever()) return;  // nothing may hang on it
  pollfd p{cancelFd(), POLLIN, 0};
  while (!VxWaitsCancelled() && !deadline.expired()) {
    const timespec left = timespecLeft(deadline);
    if (::ppoll(&p, p.fd < 0 ? 0 : 1, &left, nullptr) > 0) return;
  }
}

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

void VxCancelWaits() {
  g_cancelled.store(true);
  // The counter stays non-zero: every waiter, now and later, wakes.
  if (const int fd = g_cancelFd.load(); fd >= 0) {
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
}

bool VxWaitsCancelled() {
  return g_cancelled.load();
}
