// TCP connections over BSD sockets: non-blocking throughout, each wait a poll
// that the deadline or VxCancelWaits ends.
#include "platform/socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/addrinfo_p.h"
#include "platform/posix/failure_p.h"
#include "platform/posix/timing.h"
#include "platform/socket_p.h"

namespace velorn {
namespace {

using sockets::Fault;
using sockets::Lookup;

// Only errors with wording of their own in sockets::failure get a Fault; for the rest, nullopt
// sends failureOf to the system's text.
std::optional<Fault> faultOf(int err) {
  switch (err) {
    case ECONNREFUSED:
      return Fault::Refused;
    case EHOSTUNREACH:
    case EHOSTDOWN:
      return Fault::HostUnreachable;
    case ENETUNREACH:
    case ENETDOWN:
      return Fault::NetworkUnreachable;
    case ETIMEDOUT:
      return Fault::TimedOut;
    case ECONNRESET:
      return Fault::Reset;
    case EPIPE:
    case ECONNABORTED:
      return Fault::Aborted;
    default:
      return std::nullopt;
  }
}

// An errno without a Fault keeps the system's words, followed by the target if there is one:
// EACCES at "rack1 port 7001" reads "Permission denied: rack1 port 7001". Send and receive pass an
// empty target.
VxFailure failureOf(int err, const std::string& where, std::int64_t waitedMs = 0) {
  if (const auto fault = faultOf(err))
    return sockets::failure(*fault, where, err, std::strerror(err), waitedMs);
  return {posix::win32ErrorFromErrno(err), err, std::strerror(err),
          where.empty() ? std::strerror(err) : std::string(std::strerror(err)) + ": " + where};
}

// Polls @p fd for @p events beside the cancel descriptor. @return the socket's
// revents, 0 at the deadline, -1 when cancelled.
int pollWith(int fd, short events, const Deadline& deadline) {
  // A signal restarts the poll with the time left worked out afresh, so interruptions do not
  // stretch the deadline.
  for (;;) {
    if (VxWaitsCancelled()) return -1;
    pollfd p[2] = {{fd, events, 0}, {posix::cancelFd(), POLLIN, 0}};
    const timespec left = posix::timespecLeft(deadline);
    const int rc = ::ppoll(p, p[1].fd < 0 ? 1 : 2, deadline.isNever() ? nullptr : &left, nullptr);
    // A cancel wins even when the socket is ready in the same poll.
    if (rc > 0 && p[1].revents) return -1;
    if (rc > 0) return p[0].revents;
    if (rc == 0) return 0;
    // POLLERR is positive, so callers take the socket as ready and their next call on it meets the
    // error.
    if (errno != EINTR) return POLLERR;
  }
}

std::int64_t msSince(Deadline::Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Deadline::Clock::now() - start)
      .count();
}

}  // namespace

// The lookup and all attempts share one deadline. An address that fails gives way to the next, and
// each failure overwrites why: if the first refuses and the second has no route, the caller reads
// "no route". m_socket is set only on success, so a failed call leaves the Socket closed.
bool Socket::connect(const std::string& host, int port, const Deadline& deadline, VxFailure& why) {
  close();
  const auto start = Deadline::Clock::now();
  const std::string where = sockets::where(host, port);
  Lookup found;
  const bool resolved = sockets::resolve(host, port, deadline, found, why, [](int rc) {
    // getaddrinfo's own code and words, errno's where it names none.
    const int e = errno;
    // EAI_SYSTEM means the cause is in errno, hence the copy taken before any other call can
    // change it.
    return rc == EAI_SYSTEM ? std::pair<long, std::string>(e, std::strerror(e))
                            : std::pair<long, std::string>(rc, ::gai_strerror(rc));
  });
  if (!resolved) return false;

  for (std::size_t i = 0; i < found.addresses.size(); ++i) {
    const auto& address = found.addresses[i];
    // Non-blocking lets the deadline bound the connect; close-on-exec keeps the descriptor out of
    // programs this one starts.
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      why = failureOf(errno, where);
      continue;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int err = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), socklen_t(found.lengths[i])) <
        0) {
      err = errno;
      // After EINTR the connect carries on in the kernel, so it is waited for like EINPROGRESS,
      // not called again.
      if (err == EINPROGRESS || err == EINTR) {
        const int ev = pollWith(fd, POLLOUT, deadline);
        if (ev <= 0) {
          ::close(fd);
          why = ev < 0 ? sockets::failure(Fault::Stopped, where, 0, {})
                       : sockets::failure(Fault::TimedOut, where, 0, {}, msSince(start));
          return false;  // the deadline is for all addresses together
        }
        // Writable means finished, not connected: SO_ERROR holds the outcome, 0 for success.
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
      }
    }
    if (err == 0) {
      m_socket = fd;
      return true;
    }
    ::close(fd);
    why = failureOf(err, where, msSince(start));
  }
  return false;
}

// Resetting to kNone makes a second close harmless, which the destructor and connect rely on.
void Socket::close() {
  if (m_socket != kNone) ::close(static_cast<int>(m_socket));
  m_socket = kNone;
}

std::size_t Socket::send(std::string_view bytes, const Deadline& deadline, VxFailure& why) {
  std::size_t done = 0;
  const int fd = static_cast<int>(m_socket);
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a broken connection into EPIPE instead of a SIGPIPE that could end the
    // process.
    const ssize_t n =
        ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += std::size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      why = failureOf(errno, {});
      break;
    }
    // Reached only when the send buffer is full. If 6 of 10 bytes went before the deadline, the
    // result is 6 with why set.
    const int ev = pollWith(fd, POLLOUT, deadline);
    if (ev < 0) {
      why = sockets::failure(Fault::Stopped, {}, 0, {});
      break;
    }
    if (ev == 0) {
      why = {ERROR_TIMEOUT, 0, {}, "Write timed out: the server takes no more data"};
      break;
    }
    // Writable or broken: the next send tells which.
  }
  return done;
}

// Errors and hang-ups count as Readable too, leaving receive to tell them apart.
Socket::Wait Socket::waitReadable(const Deadline& deadline) {
  const int ev = pollWith(static_cast<int>(m_socket), POLLIN, deadline);
  if (ev < 0) return Wait::Cancelled;
  return ev == 0 ? Wait::TimedOut : Wait::Readable;
}

Socket::Received Socket::receive(char* into, std::size_t most, VxFailure& why) {
  for (;;) {
    const ssize_t n = ::recv(static_cast<int>(m_socket), into, most, MSG_DONTWAIT);
    if (n > 0) return {Received::Data, std::size_t(n)};
    if (n == 0) {
      // A zero-byte request also yields 0, which says nothing about the peer, so it reports
      // Nothing.
      if (most == 0) return {};
      why = sockets::failure(Fault::Closed, {}, 0, {});
      return {Received::Closed, 0};
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
    why = failureOf(errno, {});
    return {Received::Failed, 0};
  }
}

void idleUntil(const Deadline& deadline) {
  posix::waitUntil(deadline);
}

}  // namespace velorn
