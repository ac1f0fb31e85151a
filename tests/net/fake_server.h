// A serial device server that misbehaves on cue: a thread on 127.0.0.1 (an
// ephemeral port) that accepts one connection and plays a script (send bytes,
// expect bytes from the client, pause, close, reset), then holds the
// connection, reading, until the client lets go or the server is destroyed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velorn::testing {

/// A listening TCP socket on 127.0.0.1 at a port the system picks; its port
/// goes to @p port.
inline int loopbackListener(int backlog, int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, backlog);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

class FakeServer {
 public:
  struct Step {
    enum Kind { Send, Expect, Pause, Close, Reset } kind;
    std::string bytes;  // to send, or to expect
    int ms = 0;         // to pause
  };
  static Step send(std::string bytes) { return {Step::Send, std::move(bytes), 0}; }
  /// Waits until the client has sent @p bytes (after what the last expect took).
  static Step expect(std::string bytes) { return {Step::Expect, std::move(bytes), 0}; }
  static Step pause(int ms) { return {Step::Pause, {}, ms}; }
  static Step close() { return {Step::Close, {}, 0}; }
  /// Closes with SO_LINGER 0: the client sees a reset.
  static Step reset() { return {Step::Reset, {}, 0}; }

  /// @p backlog 0 and @p accept false make a listener whose queue fills.
  explicit FakeServer(std::vector<Step> script, bool accept = true, int backlog = 1)
      : m_script(std::move(script)) {
    m_listener = loopbackListener(backlog, m_port);
    if (accept) m_thread = std::thread([this] { run(); });
  }
  ~FakeServer() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    ::close(m_listener);
  }
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const { return m_port; }
  /// Everything the client sent so far.
  std::string received() const {
    const std::lock_guard lock(m_mutex);
    return m_received;
  }
  /// What went wrong in the script (an expect that never came), or "".
  std::string error() const {
    const std::lock_guard lock(m_mutex);
    return m_error;
  }
  /// Whether the script has run to its end.
  bool done() const { return m_done; }

  /// A port on 127.0.0.1 where nothing listens: one bound, then let go.
  static int refusingPort() {
    FakeServer gone({}, false);
    return gone.port();
  }

 private:
  // Waits for @p fd to be readable for at most @p ms, giving up when stopped.
  bool readable(int fd, int ms) {
    for (int waited = 0; !m_stop && waited < ms; waited += 20) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }
  // Reads what the client sent; false once it is gone.
  bool take(int fd) {
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    const std::lock_guard lock(m_mutex);
    m_received.append(buf, std::size_t(n));
    return true;
  }
  void run() {
    if (!readable(m_listener, 30000)) return;
    const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::size_t taken = 0;  // what expects have consumed of m_received
    bool open = true;
    for (const Step& step : m_script) {
      if (step.kind == Step::Send) {
        ::send(fd, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL);
      } else if (step.kind == Step::Pause) {
        std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
      } else if (step.kind == Step::Expect) {
        for (;;) {
          const std::string got = received();
          if (const auto at = got.find(step.bytes, taken); at != std::string::npos) {
            taken = at + step.bytes.size();
            break;
          }
          if (!readable(fd, 10000) || !take(fd)) {
            const std::lock_guard lock(m_mutex);
            m_error = "never received what the script expects";
            open = false;
            break;
          }
        }
      } else {
        if (step.kind == Step::Reset) {
          const linger hard{1, 0};
          ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        } else {
          // In order: the end first, then what the client still sends is read,
          // as closing with bytes unread would reset the connection.
          ::shutdown(fd, SHUT_WR);
          while (readable(fd, 2000) && take(fd)) {
          }
        }
        ::close(fd);
        m_done = true;
        return;
      }
      if (!open) break;
    }
    m_done = true;
    while (readable(fd, 60000) && take(fd)) {
    }
    ::close(fd);
  }

  std::vector<Step> m_script;
  int m_listener = -1;
  int m_port = 0;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_done{false};
  mutable std::mutex m_mutex;
  std::string m_received;
  std::string m_error;
};

}  // namespace velorn::testing
