/*
 * Opens a tty non-blocking, puts it in raw mode and exchanges bytes with it through poll, so that
 * reads end at a deadline. The constructor sets the mode first and leaves the rate to setBaud,
 * which can run again later on the same descriptor. The public reads differ just in the stop
 * condition they hand to readWhile, which owns the deadline. Failed setup or writes throw with
 * errno, while a timeout or hang-up returns the data gathered so far.
 */
#include "client.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "sim/line_speed.h"

namespace velorn::sim::test {

namespace {

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Returns 0 for a rate without a case here; setBaud(250000) therefore goes through writeLineSpeed.
speed_t standardSpeed(unsigned baud) {
  switch (baud) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    default:
      return 0;
  }
}

}  // namespace

Client::Client(const std::string& path, unsigned baud) {
  m_fd.reset(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!m_fd) throwErrno("open " + path);
  termios t{};
  if (::tcgetattr(m_fd.get(), &t) != 0) throwErrno("tcgetattr");
  ::cfmakeraw(&t);
  // cfmakeraw leaves these two alone: CLOCAL ignores the modem lines, CREAD enables reception.
  t.c_cflag |= CLOCAL | CREAD;
  if (::tcsetattr(m_fd.get(), TCSANOW, &t) != 0) throwErrno("tcsetattr");
  setBaud(baud);
}

void Client::setBaud(unsigned baud) {
  if (const speed_t s = standardSpeed(baud)) {
    termios t{};
    if (::tcgetattr(m_fd.get(), &t) != 0) throwErrno("tcgetattr");
    ::cfsetspeed(&t, s);
    if (::tcsetattr(m_fd.get(), TCSANOW, &t) != 0) throwErrno("tcsetattr");
  } else if (!writeLineSpeed(m_fd.get(), baud)) {
    throwErrno("TCSETS2");
  }
}

void Client::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(m_fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // The output queue is full. The poll result can be ignored, since the next write reports
        // the state anyway.
        pollfd p{m_fd.get(), POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      throwErrno("write");
    }
    bytes.remove_prefix(size_t(n));
  }
}

void Client::flushInput() {
  ::tcflush(m_fd.get(), TCIFLUSH);
}

template <typename Done>
std::string Client::readWhile(int timeoutMs, Done done) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string data;
  while (!done(data)) {
    // Measured against the fixed deadline each round, so neither a trickle of bytes nor EINTR
    // extends the total wait.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{m_fd.get(), POLLIN, 0};
    const int rc = ::poll(&p, 1, int(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    char buf[4096];
    const ssize_t n = ::read(m_fd.get(), buf, sizeof buf);
    if (n > 0) {
      data.append(buf, size_t(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      // EAGAIN and EINTR go round again; end of file or another error means the line is gone.
      m_hungUp = true;
      break;
    }
  }
  return data;
}

// The end is tested after each chunk, so "a\rb\r" arriving in one read comes back whole.
std::string Client::readUntil(std::string_view end, int timeoutMs) {
  return readWhile(timeoutMs, [&](const std::string& d) { return d.ends_with(end); });
}

std::string Client::readBytes(size_t count, int timeoutMs) {
  return readWhile(timeoutMs, [&](const std::string& d) { return d.size() >= count; });
}

std::string Client::readFor(int ms) {
  return readWhile(ms, [](const std::string&) { return false; });
}

std::string Client::query(int timeoutMs) {
  flushInput();
  send("*IDN?\r\n");
  return readUntil("\r", timeoutMs);
}

}  // namespace velorn::sim::test
