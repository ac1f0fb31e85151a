// One deadline type for every wait in the platform layers and the component, on
// the monotonic clock (CLOCK_MONOTONIC on Linux; QueryPerformanceCounter behind
// steady_clock with mingw-w64), never on a coarse or wrapping tick.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace velorn {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  /// A deadline that never passes.
  static Deadline never() { return Deadline(Clock::time_point::max()); }
  /// The moment @p span from now.
  static Deadline after(std::chrono::microseconds span) { return Deadline(Clock::now() + span); }
  static Deadline afterMs(std::uint64_t ms) {
    return after(std::chrono::microseconds(std::min<std::uint64_t>(ms, kMaxMs) * 1000));
  }

  bool isNever() const { return m_at == Clock::time_point::max(); }
  bool expired() const { return !isNever() && Clock::now() >= m_at; }
  Clock::time_point at() const { return m_at; }

  /// What is left, 0 once passed (and a huge span for never).
  std::chrono::microseconds timeLeft() const {
    if (isNever()) return std::chrono::microseconds::max();
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(m_at - Clock::now());
    return std::max(left, std::chrono::microseconds(0));
  }

  /// What is left in whole milliseconds, rounded up so a wait never ends early;
  /// @p ifNever (-1 for poll, INFINITE for Win32) for never.
  std::int64_t msLeft(std::int64_t ifNever, std::int64_t cap = INT32_MAX) const {
    if (isNever()) return ifNever;
    return std::min<std::int64_t>((timeLeft().count() + 999) / 1000, cap);
  }

  /// The earlier of the two.
  Deadline earliest(const Deadline& other) const { return m_at <= other.m_at ? *this : other; }

 private:
  static constexpr std::uint64_t kMaxMs = 1ull << 40;  // about 35 years
  explicit Deadline(Clock::time_point at) : m_at(at) {}
  Clock::time_point m_at;
};

}  // namespace velorn
