// A TCP connection to a serial device server, every call bounded by a deadline
// and every failure told as a VxFailure: the Win32 code reports carry, the OS's
// own error and words, and a reason a user acts on. Bodies: posix/socket.cpp
// (BSD sockets) and win32/socket_win.cpp (Winsock 2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/deadline.h"
#include "platform/failure.h"

namespace velorn {

class Socket {
 public:
  Socket() = default;
  ~Socket() { close(); }
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  /// Looks @p host up (a name, an IPv4 or an IPv6 address) and connects to
  /// @p port, trying each address in turn, all before @p deadline; no delay on
  /// small writes. @return false, with @p why saying why (refused, unreachable,
  /// timed out, unknown host, ...).
  bool connect(const std::string& host, int port, const Deadline& deadline, VxFailure& why);
  bool isOpen() const { return m_socket != kNone; }
  void close();

  /// Sends all of @p bytes unless @p deadline passes or the connection fails
  /// first. @return how many went; fewer than all with @p why saying why.
  std::size_t send(std::string_view bytes, const Deadline& deadline, VxFailure& why);

  enum class Wait : std::uint8_t { Readable, TimedOut, Cancelled };
  /// Waits until something can be received (bytes, or the end of the
  /// connection), @p deadline passes or waits are cancelled (VxCancelWaits).
  Wait waitReadable(const Deadline& deadline);

  /// What a receive found.
  struct Received {
    enum Kind : std::uint8_t { Data, Nothing, Closed, Failed } kind = Nothing;
    std::size_t size = 0;  // bytes taken, for Data
  };
  /// Takes up to @p most bytes that are there now, without waiting. Closed:
  /// the peer ended the connection in order; Failed: it broke (@p why says how).
  Received receive(char* into, std::size_t most, VxFailure& why);

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t m_socket = kNone;  // the descriptor, or Winsock's SOCKET
  void* m_event = nullptr;         // Winsock's event for waits; unused elsewhere
};

/// Waits until @p deadline passes or waits are cancelled, with no socket to
/// watch (a connection already gone keeps its callers from spinning this way).
void idleUntil(const Deadline& deadline);

}  // namespace velorn
