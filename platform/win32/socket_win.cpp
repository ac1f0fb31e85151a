// TCP connections over Winsock 2: non-blocking sockets whose waits go in slices
// on an event (WSAEventSelect), so that VxCancelWaits ends them promptly.
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h before windows.h
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/addrinfo_p.h"
#include "platform/socket.h"
#include "platform/socket_p.h"

namespace velorn {
namespace {

using sockets::Fault;
using sockets::Lookup;

// A wait cannot be woken by a cancel from another thread, so it goes in slices.
constexpr DWORD kSliceMs = 50;

// Winsock calls fail until WSAStartup has run, so connect comes here before its lookup. call_once
// lets one thread do it and holds any others until it is done.
void startWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// Windows' own words for a Winsock code (they share the Win32 codes' table).
std::string systemText(DWORD code) {
  // VxTakeLastFailure takes its code from GetLastError, so the code is put there first.
  SetLastError(code);
  return VxTakeLastFailure().osText;
}

// Codes that a user would act on alike share a Fault. With nullopt, failureOf falls back on the
// system's own text.
std::optional<Fault> faultOf(int err) {
  switch (err) {
    case WSAECONNREFUSED:
      return Fault::Refused;
    case WSAEHOSTUNREACH:
    case WSAEHOSTDOWN:
      return Fault::HostUnreachable;
    case WSAENETUNREACH:
    case WSAENETDOWN:
      return Fault::NetworkUnreachable;
    case WSAETIMEDOUT:
      return Fault::TimedOut;
    case WSAECONNRESET:
    case WSAENETRESET:
      return Fault::Reset;
    case WSAECONNABORTED:
    case WSAESHUTDOWN:
      return Fault::Aborted;
    default:
      return std::nullopt;
  }
}

// A known fault is worded by sockets::failure, which also gets the time waited. Any other code
// keeps its number as both the Win32 code and the OS number, and its reason reads "text: where",
// or just the text where send and receive pass no place.
VxFailure failureOf(int err, const std::string& where, std::int64_t waitedMs = 0) {
  const std::string text = systemText(DWORD(err));
  if (const auto fault = faultOf(err)) return sockets::failure(*fault, where, err, text, waitedMs);
  return {DWORD(err), err, text, where.empty() ? text : text + ": " + where};
}

std::int64_t msSince(Deadline::Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Deadline::Clock::now() - start)
      .count();
}

// Ready only tells the caller to try its socket call again: it is also the answer when
// WSAEventSelect fails.
enum class Waited { Ready, TimedOut, Cancelled };

// Waits for @p events (FD_*) on @p s through @p event, in slices; @p connectError
// takes how a connect ended, where that is what came.
Waited waitFor(SOCKET s, WSAEVENT event, long events, const Deadline& deadline,
               int* connectError = nullptr) {
  // Selecting again records an event whose condition already holds (data
  // waiting, the connection ended), so nothing that came before is missed.
  if (WSAEventSelect(s, event, events) == SOCKET_ERROR) return Waited::Ready;
  // Cancellation is tested before each slice, so a wait begun after a cancel returns at once. The
  // deadline is tested after the slice, so one that has already passed still gets one look at the
  // event.
  for (;;) {
    if (VxWaitsCancelled()) return Waited::Cancelled;
    const DWORD ms =
        std::min<DWORD>(static_cast<DWORD>(deadline.msLeft(kSliceMs, MAXDWORD - 1)), kSliceMs);
    if (WaitForSingleObject(event, ms) == WAIT_OBJECT_0) {
      WSANETWORKEVENTS happened{};
      WSAEnumNetworkEvents(s, event, &happened);  // resets the event
      // An error code counts only when its event bit is set. Otherwise the caller's value stays
      // untouched, which connect relies on.
      if (connectError && (happened.lNetworkEvents & FD_CONNECT))
        *connectError = happened.iErrorCode[FD_CONNECT_BIT];
      return Waited::Ready;
    }
    if (deadline.expired()) return Waited::TimedOut;
  }
}

}  // namespace

// Tries the addresses in the order found and keeps the first that connects. An earlier address may
// have filled why even when this returns true, so read it only after false.
bool Socket::connect(const std::string& host, int port, const Deadline& deadline, VxFailure& why) {
  // The old connection goes first, so a failed attempt leaves this object closed.
  close();
  startWinsock();
  // Taken before the lookup, so the reported waiting time includes it.
  const auto start = Deadline::Clock::now();
  const std::string where = sockets::where(host, port);
  Lookup found;
  // Lookup errors on Windows are Winsock codes too, so the same system table words them.
  const bool resolved = sockets::resolve(host, port, deadline, found, why, [](int rc) {
    return std::pair<long, std::string>(rc, systemText(DWORD(rc)));
  });
  if (!resolved) return false;

  for (std::size_t i = 0; i < found.addresses.size(); ++i) {
    const auto& address = found.addresses[i];
    SOCKET s = WSASocketW(address.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)  // Windows 7 before SP1 lacks the no-inherit flag
      s = WSASocketW(address.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s == INVALID_SOCKET) {
      why = failureOf(WSAGetLastError(), where);
      continue;
    }
    WSAEVENT event = WSACreateEvent();
    u_long nonBlocking = 1;
    // Must come before ::connect: a blocking connect to a silent host would heed neither the
    // deadline nor a cancel.
    ioctlsocket(s, FIONBIO, &nonBlocking);
    const BOOL one = TRUE;
    // Sends short writes at once instead of holding them back until earlier data is acknowledged.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    int err = 0;
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), found.lengths[i]) ==
        SOCKET_ERROR) {
      err = WSAGetLastError();
      if (err == WSAEWOULDBLOCK) {
        // No Winsock code is negative, so -1 marks a result still unknown; 0 means connected.
        err = -1;
        const Waited w = waitFor(s, event, FD_CONNECT, deadline, &err);
        if (w != Waited::Ready) {
          closesocket(s);
          WSACloseEvent(event);
          why = w == Waited::Cancelled
                    ? sockets::failure(Fault::Stopped, where, 0, {})
                    : sockets::failure(Fault::TimedOut, where, 0, {}, msSince(start));
          return false;  // the deadline is for all addresses together
        }
        int len = sizeof err;
        // Still -1 means the wait brought no FD_CONNECT result, so the socket's own error is read
        // instead. A refusal reported by the event (10061) skips this.
        if (err < 0 && getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) ==
                           SOCKET_ERROR)
          err = WSAGetLastError();
      }
    }
    if (err == 0) {
      // From here the object owns both handles, and close() releases them. On the failure paths
      // they are still local and must be closed there.
      m_socket = static_cast<std::intptr_t>(s);
      m_event = event;
      return true;
    }
    closesocket(s);
    WSACloseEvent(event);
    why = failureOf(err, where, msSince(start));
  }
  return false;
}

// Resetting both members lets this be called again, or on an object that never connected.
void Socket::close() {
  if (m_socket != kNone) closesocket(static_cast<SOCKET>(m_socket));
  if (m_event) WSACloseEvent(static_cast<WSAEVENT>(m_event));
  m_socket = kNone;
  m_event = nullptr;
}

// Returns how many bytes Winsock accepted, which does not mean the peer has them. A count below
// bytes.size() comes with why filled in.
std::size_t Socket::send(std::string_view bytes, const Deadline& deadline, VxFailure& why) {
  std::size_t done = 0;
  const auto s = static_cast<SOCKET>(m_socket);
  while (done < bytes.size()) {
    // Capping a piece at 1 MiB keeps the length within an int. If each piece is taken whole,
    // 3,000,000 bytes go as 1,048,576, 1,048,576 and 902,848.
    const int most = static_cast<int>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    const int n = ::send(s, bytes.data() + done, most, 0);
    if (n > 0) {
      done += std::size_t(n);
      continue;
    }
    const int err = WSAGetLastError();
    if (n == SOCKET_ERROR && err != WSAEWOULDBLOCK) {
      why = failureOf(err, {});
      break;
    }
    // FD_CLOSE ends the wait when the connection does, so the next send can report the loss.
    const Waited w = waitFor(s, static_cast<WSAEVENT>(m_event), FD_WRITE | FD_CLOSE, deadline);
    if (w == Waited::Cancelled) {
      why = sockets::failure(Fault::Stopped, {}, 0, {});
      break;
    }
    if (w == Waited::TimedOut) {
      // No system call failed here, so the OS number is 0 and its text empty; the reason alone
      // explains it.
      why = {ERROR_TIMEOUT, 0, {}, "Write timed out: the server takes no more data"};
      break;
    }
  }
  return done;
}

// Readable also covers a connection that has ended; the receive that follows tells data from an
// end or an error.
Socket::Wait Socket::waitReadable(const Deadline& deadline) {
  const Waited w = waitFor(static_cast<SOCKET>(m_socket), static_cast<WSAEVENT>(m_event),
                           FD_READ | FD_CLOSE, deadline);
  if (w == Waited::Cancelled) return Wait::Cancelled;
  return w == Waited::TimedOut ? Wait::TimedOut : Wait::Readable;
}

// Never waits: with nothing queued it returns a default Received and leaves why alone.
Socket::Received Socket::receive(char* into, std::size_t most, VxFailure& why) {
  const int n = ::recv(static_cast<SOCKET>(m_socket), into,
                       static_cast<int>(std::min<std::size_t>(most, 1 << 20)), 0);
  if (n > 0) return {Received::Data, std::size_t(n)};
  if (n == 0) {
    // recv also returns 0 for a zero-length request, which must not pass for the peer's close.
    if (most == 0) return {};
    why = sockets::failure(Fault::Closed, {}, 0, {});
    return {Received::Closed, 0};
  }
  const int err = WSAGetLastError();
  if (err == WSAEWOULDBLOCK) return {};
  why = failureOf(err, {});
  return {Received::Failed, 0};
}

void idleUntil(const Deadline& deadline) {
  if (deadline.isNever()) return;  // nothing may hang on it
  // Sleeping at most 50 ms at a time lets a cancel end the pause within about one slice.
  while (!VxWaitsCancelled() && !deadline.expired())
    Sleep(std::min<DWORD>(static_cast<DWORD>(deadline.msLeft(0, MAXDWORD - 1)), kSliceMs));
}

}  // namespace velorn
