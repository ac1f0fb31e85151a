// The name lookup of both socket bodies, written once, with its deadline. Include it after the
// OS's socket headers (netdb.h; winsock2.h and ws2tcpip.h), which declare
// getaddrinfo alike.
#pragma once

#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/socket_p.h"

namespace velorn::sockets {

struct Lookup {
  int rc = 0;  // getaddrinfo's result
  std::vector<sockaddr_storage> addresses;
  std::vector<int> lengths;
};

/// The TCP addresses of @p host, port @p port; @p flags as getaddrinfo takes them.
inline Lookup lookUp(const std::string& host, int port, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = flags;
  addrinfo* found = nullptr;
  Lookup out;
  out.rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  for (const addrinfo* a = found; out.rc == 0 && a; a = a->ai_next) {
    sockaddr_storage s{};
    std::memcpy(&s, a->ai_addr, a->ai_addrlen);
    out.addresses.push_back(s);
    out.lengths.push_back(static_cast<int>(a->ai_addrlen));
  }
  if (found) freeaddrinfo(found);
  return out;
}

/// The addresses of @p host before @p deadline: an address at once, a name
/// through a resolver that may be slow. @p osWords(rc) gives the OS's error
/// number and words for a getaddrinfo result rc. @return false, with @p why.
template <class OsWords>
bool resolve(const std::string& host, int port, const Deadline& deadline, Lookup& found,
             VxFailure& why, OsWords osWords) {
  const auto start = Deadline::Clock::now();
  const std::string at = where(host, port);
  found = lookUp(host, port, AI_NUMERICHOST);
  if (found.rc == EAI_NONAME) {
    auto named = runWithin<Lookup>(deadline, [host, port] { return lookUp(host, port, 0); });
    if (!named) {
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(Deadline::Clock::now() - start);
      why = VxWaitsCancelled() ? failure(Fault::Stopped, at, 0, {})
                               : failure(Fault::TimedOut, at, 0, {}, waited.count());
      return false;
    }
    found = std::move(*named);
  }
  if (found.rc == 0 && !found.addresses.empty()) return true;
  const int rc = found.rc ? found.rc : EAI_NONAME;
  auto [osError, osText] = osWords(rc);
  why = rc == EAI_AGAIN
            ? VxFailure{ERROR_BAD_NET_NAME, osError, osText,
                        "the name of " + at + " cannot be looked up now: no name server answers"}
            : failure(Fault::UnknownHost, at, osError, std::move(osText));
  return false;
}

}  // namespace velorn::sockets
