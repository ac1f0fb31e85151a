// What both socket bodies share: the failures a user reads, named the same on
// every OS, and a name lookup that a deadline can end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/comm.h"
#include "platform/deadline.h"
#include "platform/failure.h"

namespace velorn::sockets {

/// How a connection failed, as a user tells the cases apart.
enum class Fault : std::uint8_t {
  Refused,             // nothing listens there
  HostUnreachable,     // no route to the host
  NetworkUnreachable,  // no route to its network
  TimedOut,            // the connect did not finish by its deadline
  UnknownHost,         // the name does not resolve
  Reset,               // the server reset the connection
  Closed,              // the server ended it in order
  Aborted,             // this side's stack gave up on it
  Stopped,             // waits were cancelled
};

/// The failure for @p fault, the OS's @p osError and @p osText beside it; @p where
/// names the target ("rack1 port 7001") for the faults of a connect.
VxFailure failure(Fault fault, const std::string& where, long osError, std::string osText,
                  std::int64_t waitedMs = 0);

/// "HOST port N".
std::string where(const std::string& host, int port);

/// Runs @p lookup (a blocking name lookup) on a thread of its own and waits
/// for its result until @p deadline passes or waits are cancelled; a lookup
/// left running then finishes on its own and is dropped.
template <class Result, class Lookup>
std::optional<Result> runWithin(const Deadline& deadline, Lookup lookup) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result> result;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, lookup = std::move(lookup)]() mutable {
    Result r = lookup();
    const std::lock_guard lock(shared->mutex);
    shared->result = std::move(r);
    shared->done.notify_all();
  }).detach();
  std::unique_lock lock(shared->mutex);
  // In slices, as a cancel does not notify this condition.
  while (!shared->result && !deadline.expired() && !VxWaitsCancelled())
    shared->done.wait_for(lock, std::min<std::chrono::microseconds>(deadline.timeLeft(),
                                                                    std::chrono::milliseconds(50)));
  return std::move(shared->result);
}

}  // namespace velorn::sockets
