// What the socket bodies share: moving a socket, and the words of its failures.
#include "platform/socket.h"

#include <utility>

#include "platform/socket_p.h"

namespace velorn {

Socket::Socket(Socket&& other) noexcept
    : m_socket(std::exchange(other.m_socket, kNone)),
      m_event(std::exchange(other.m_event, nullptr)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    m_socket = std::exchange(other.m_socket, kNone);
    m_event = std::exchange(other.m_event, nullptr);
  }
  return *this;
}

}  // namespace velorn

namespace velorn::sockets {

std::string where(const std::string& host, int port) {
  return host + " port " + std::to_string(port);
}

VxFailure failure(Fault fault, const std::string& where, long osError, std::string osText,
                  std::int64_t waitedMs) {
  DWORD code = ERROR_GEN_FAILURE;
  std::string reason;
  switch (fault) {
    case Fault::Refused:
      code = ERROR_CONNECTION_REFUSED;
      reason = "connection refused: nothing listens at " + where;
      break;
    case Fault::HostUnreachable:
      code = ERROR_HOST_UNREACHABLE;
      reason = "no route to " + where;
      break;
    case Fault::NetworkUnreachable:
      code = ERROR_NETWORK_UNREACHABLE;
      reason = "network unreachable on the way to " + where;
      break;
    case Fault::TimedOut:
      // ERROR_SEM_TIMEOUT, not ERROR_TIMEOUT: it is what Windows gives for a
      // network operation that timed out (STATUS_IO_TIMEOUT), and it keeps a
      // connect apart from a serial write that timed out (ERROR_TIMEOUT).
      code = ERROR_SEM_TIMEOUT;
      reason = "no connection to " + where + " within " + std::to_string(waitedMs) +
               " ms: the server does not answer, or something on the way drops the connection";
      break;
    case Fault::UnknownHost:
      code = ERROR_BAD_NET_NAME;
      reason = "unknown host: " + where + " does not resolve to an address";
      break;
    case Fault::Reset:
      code = ERROR_NETNAME_DELETED;
      reason = "connection reset by the server";
      break;
    case Fault::Closed:
      code = ERROR_NETNAME_DELETED;
      reason = "connection closed by the server";
      break;
    case Fault::Aborted:
      code = ERROR_CONNECTION_ABORTED;
      reason = "connection aborted";
      break;
    case Fault::Stopped:
      code = ERROR_OPERATION_ABORTED;
      reason = "Stopped";
      break;
  }
  return {code, osError, std::move(osText), std::move(reason)};
}

}  // namespace velorn::sockets
