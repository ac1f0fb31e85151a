/*
 * Lists the IPv4 interfaces that are up and moves UDP datagrams over non-blocking POSIX sockets. A
 * Datagram is opened first, then given allowBroadcast or multicastVia as its destination needs,
 * and then used with sendTo; a reader sleeps in waitAny and calls receive until it returns
 * nothing. Addresses and ports are in host order on this side and are swapped at the socket calls.
 * Setup and send failures return false with the system's error text in `why`.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lan/datagram.h"

namespace velorn::lan {

// The highest byte comes first: 0x0A4D0009 gives 10.77.0.9.
std::string dottedQuad(Ipv4 a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
         std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

// getifaddrs gives one entry per address, so an interface with two IPv4 addresses appears twice. A
// failure returns an empty list, which callers can't tell from a host without interfaces.
std::vector<Interface> ipv4Interfaces() {
  std::vector<Interface> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    Interface f;
    f.name = i->ifa_name;
    f.address = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    // The flag has to be tested first: on a point-to-point link the same field holds the peer's
    // address.
    if ((i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr &&
        i->ifa_broadaddr->sa_family == AF_INET)
      f.broadcast = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr);
    f.multicast = i->ifa_flags & IFF_MULTICAST;
    f.loopback = i->ifa_flags & IFF_LOOPBACK;
    found.push_back(f);
  }
  ::freeifaddrs(list);
  return found;
}

Datagram::~Datagram() {
  if (m_socket >= 0) ::close(int(m_socket));
}

bool Datagram::open(std::string& why) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) {
    why = std::string("cannot open a UDP socket: ") + std::strerror(errno);
    return false;
  }
  // Stored before bind, so the destructor closes the descriptor when bind fails as well.
  m_socket = s;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (::bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    why = std::string("cannot bind a UDP socket: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// Without SO_BROADCAST the kernel refuses a send to a broadcast address.
bool Datagram::allowBroadcast(std::string& why) {
  const int one = 1;
  if (::setsockopt(int(m_socket), SOL_SOCKET, SO_BROADCAST, &one, sizeof one) == 0) return true;
  why = std::string("cannot allow broadcasts: ") + std::strerror(errno);
  return false;
}

// The chosen interface stays set on the socket until the next call, so a sender that covers
// several interfaces calls this before each send.
bool Datagram::multicastVia(Ipv4 address, std::string& why) {
  in_addr via{};
  via.s_addr = htonl(address);
  const unsigned char ttl = 255, loop = 1;
  if (::setsockopt(int(m_socket), IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via) == 0 &&
      ::setsockopt(int(m_socket), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0 &&
      ::setsockopt(int(m_socket), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) == 0)
    return true;
  why = "cannot multicast through " + dottedQuad(address) + ": " + std::strerror(errno);
  return false;
}

bool Datagram::sendTo(Ipv4 address, std::uint16_t port, std::string_view bytes, std::string& why) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(address);
  if (::sendto(int(m_socket), bytes.data(), bytes.size(), MSG_NOSIGNAL,
               reinterpret_cast<sockaddr*>(&to), sizeof to) == ssize_t(bytes.size()))
    return true;
  why = "cannot send to " + dottedQuad(address) + ":" + std::to_string(port) + ": " +
        std::strerror(errno);
  return false;
}

// A datagram of no bytes is still a packet, with empty `bytes`; nullopt means that the queue is
// empty or the socket failed. Datagrams longer than the buffer arrive cut to 9216 bytes.
std::optional<Datagram::Packet> Datagram::receive() {
  char buffer[9216];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  for (;;) {
    const ssize_t n = ::recvfrom(int(m_socket), buffer, sizeof buffer, 0,
                                 reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0 && errno == EINTR) continue;
    // An ICMP error from an earlier send shows here once: it is no packet, but
    // more may be queued behind it.
    if (n < 0 && (errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH)) continue;
    if (n < 0) return std::nullopt;
    return Packet{std::string(buffer, std::size_t(n)), ntohl(from.sin_addr.s_addr),
                  ntohs(from.sin_port)};
  }
}

// With no open socket poll has nothing to watch and simply sleeps for the time given. A negative
// time is raised to 0, because poll would take it as no limit.
void Datagram::waitAny(const std::vector<Datagram*>& sockets, std::chrono::milliseconds ms) {
  std::vector<pollfd> fds;
  for (const Datagram* d : sockets)
    if (d->m_socket >= 0) fds.push_back({int(d->m_socket), POLLIN, 0});
  ::poll(fds.data(), nfds_t(fds.size()), int(std::max<long long>(0, ms.count())));
}

}  // namespace velorn::lan
