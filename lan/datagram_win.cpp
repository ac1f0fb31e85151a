// Winsock 2 and the IP helper's adapter list (on Windows since XP).
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h before windows.h and iphlpapi.h
#include <iphlpapi.h>
#include <windows.h>

#include <algorithm>
#include <mutex>

#include "lan/datagram.h"

namespace velorn::lan {
namespace {

// Winsock calls fail until WSAStartup has run in the process. call_once lets several threads open
// sockets at the same moment and still start it a single time.
void startWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// Reads the calling thread's last Winsock error, so it has to run before another Winsock call
// replaces that value.
std::string lastError() {
  return "Winsock error " + std::to_string(WSAGetLastError());
}

}  // namespace

std::string dottedQuad(Ipv4 a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
         std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

std::vector<Interface> ipv4Interfaces() {
  std::vector<Interface> found;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG status = ERROR_BUFFER_OVERFLOW;
  // When the buffer is too small the call writes the size it needs into `size`, and the next try
  // uses that. The list can grow between two calls, hence up to three tries; the starting status
  // only lets the loop begin.
  for (int tries = 0; tries < 3 && status == ERROR_BUFFER_OVERFLOW; ++tries) {
    buffer.resize(size);
    status = GetAdaptersAddresses(
        AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
        nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (status != NO_ERROR) return found;
  // The adapter records and their addresses are linked by pointers into `buffer`, which must stay
  // alive and unresized during the walk.
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
    if (a->OperStatus != IfOperStatusUp) continue;
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      if (!u->Address.lpSockaddr || u->Address.lpSockaddr->sa_family != AF_INET) continue;
      Interface f;
      f.name = a->AdapterName ? a->AdapterName : "";
      f.address =
          ntohl(reinterpret_cast<const sockaddr_in*>(u->Address.lpSockaddr)->sin_addr.s_addr);
      f.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
      f.multicast = !(a->Flags & IP_ADAPTER_NO_MULTICAST);
      // For 0x0A4D0009 with prefix 24 the host mask is 0xFF and the broadcast address 0x0A4D00FF.
      // Prefixes 31 and 32 leave no room for one, and a shift by 32 would be undefined.
      const unsigned prefix = u->OnLinkPrefixLength;
      // Windows lists no broadcast address: it is the subnet's highest.
      if (!f.loopback && prefix > 0 && prefix < 31) f.broadcast = f.address | (~Ipv4(0) >> prefix);
      found.push_back(f);
    }
  }
  return found;
}

// SOCKET is unsigned, so the test is against -1, the unopened value, and not for a negative
// number.
Datagram::~Datagram() {
  if (m_socket != -1) closesocket(SOCKET(m_socket));
}

bool Datagram::open(std::string& why) {
  startWinsock();
  const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) {
    why = "cannot open a UDP socket: " + lastError();
    return false;
  }
  // Owned from here on, so a failed bind still leaves the socket to the destructor.
  m_socket = std::intptr_t(s);
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  // An ICMP port unreachable would otherwise fail the next recvfrom with WSAECONNRESET.
  BOOL no = FALSE;
  DWORD got = 0;
  // `got` is required although unused: without an overlapped structure the call needs somewhere to
  // put the byte count. The result isn't checked, as receive skips WSAECONNRESET too.
  WSAIoctl(s, _WSAIOW(IOC_VENDOR, 12), &no, sizeof no, nullptr, 0, &got, nullptr, nullptr);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (::bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    why = "cannot bind a UDP socket: " + lastError();
    return false;
  }
  return true;
}

bool Datagram::allowBroadcast(std::string& why) {
  const BOOL one = TRUE;
  if (::setsockopt(SOCKET(m_socket), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&one),
                   sizeof one) == 0)
    return true;
  why = "cannot allow broadcasts: " + lastError();
  return false;
}

bool Datagram::multicastVia(Ipv4 address, std::string& why) {
  in_addr via{};
  via.s_addr = htonl(address);
  const DWORD ttl = 255, loop = 1;
  const SOCKET s = SOCKET(m_socket);
  if (::setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&via),
                   sizeof via) == 0 &&
      ::setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const char*>(&ttl),
                   sizeof ttl) == 0 &&
      ::setsockopt(s, IPPROTO_IP, IP_MULTICAST_LOOP, reinterpret_cast<const char*>(&loop),
                   sizeof loop) == 0)
    return true;
  why = "cannot multicast through " + dottedQuad(address) + ": " + lastError();
  return false;
}

bool Datagram::sendTo(Ipv4 address, std::uint16_t port, std::string_view bytes, std::string& why) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(address);
  if (::sendto(SOCKET(m_socket), bytes.data(), int(bytes.size()), 0,
               reinterpret_cast<sockaddr*>(&to), sizeof to) == int(bytes.size()))
    return true;
  why = "cannot send to " + dottedQuad(address) + ":" + std::to_string(port) + ": " + lastError();
  return false;
}

// Skips errors that concern one datagram and keeps reading, since more may be queued. A datagram
// longer than the buffer is reported as WSAEMSGSIZE and dropped whole. Other errors, including an
// empty queue, end the read with nullopt.
std::optional<Datagram::Packet> Datagram::receive() {
  char buffer[9216];
  for (;;) {
    // Set up anew on each pass, because recvfrom overwrites the length.
    sockaddr_in from{};
    int len = sizeof from;
    const int n = ::recvfrom(SOCKET(m_socket), buffer, sizeof buffer, 0,
                             reinterpret_cast<sockaddr*>(&from), &len);
    if (n == SOCKET_ERROR) {
      const int err = WSAGetLastError();
      if (err == WSAECONNRESET || err == WSAEMSGSIZE) continue;
      return std::nullopt;
    }
    return Packet{std::string(buffer, std::size_t(n)), ntohl(from.sin_addr.s_addr),
                  ntohs(from.sin_port)};
  }
}

// select can watch at most FD_SETSIZE sockets here, so those beyond that number are left out of
// the wait.
void Datagram::waitAny(const std::vector<Datagram*>& sockets, std::chrono::milliseconds ms) {
  fd_set read;
  FD_ZERO(&read);
  int count = 0;
  for (const Datagram* d : sockets)
    if (d->m_socket != -1 && count < FD_SETSIZE) {
      FD_SET(SOCKET(d->m_socket), &read);
      ++count;
    }
  // Winsock's select fails at once when given no sockets, which would turn a caller's wait into a
  // busy loop.
  if (!count) {
    Sleep(DWORD(std::max<long long>(0, ms.count())));
    return;
  }
  // The remainder goes over in microseconds: 1250 ms becomes 1 s and 250000 µs.
  timeval tv{long(ms.count() / 1000), long(ms.count() % 1000 * 1000)};
  ::select(0, &read, nullptr, nullptr, &tv);
}

}  // namespace velorn::lan
