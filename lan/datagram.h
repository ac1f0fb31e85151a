// UDP for discovery: a socket that sends to a broadcast or multicast address
// and takes what comes back without waiting, and the IPv4 interfaces to send
// on. Bodies: datagram_posix.cpp (getifaddrs) and datagram_win.cpp (Winsock,
// GetAdaptersAddresses).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velorn::lan {

/// An IPv4 address in host order.
using Ipv4 = std::uint32_t;
std::string dottedQuad(Ipv4 address);

struct Interface {
  std::string name;
  Ipv4 address = 0;
  std::optional<Ipv4> broadcast;  // where it has one
  bool multicast = false;
  bool loopback = false;
};
/// The IPv4 interfaces that are up.
std::vector<Interface> ipv4Interfaces();

class Datagram {
 public:
  Datagram() = default;
  ~Datagram();
  Datagram(const Datagram&) = delete;
  Datagram& operator=(const Datagram&) = delete;

  /// A non-blocking UDP socket on an ephemeral port of every address.
  bool open(std::string& why);
  bool allowBroadcast(std::string& why);
  /// Multicasts go out of the interface holding @p address, to hops 255 away
  /// (mDNS's TTL), and come back to this host's own listeners as well.
  bool multicastVia(Ipv4 address, std::string& why);
  bool sendTo(Ipv4 address, std::uint16_t port, std::string_view bytes, std::string& why);

  struct Packet {
    std::string bytes;
    Ipv4 from = 0;
    std::uint16_t fromPort = 0;
  };
  /// What is there now, without waiting.
  std::optional<Packet> receive();

  /// Waits up to @p ms until one of @p sockets has something to read.
  static void waitAny(const std::vector<Datagram*>& sockets, std::chrono::milliseconds ms);

 private:
  std::intptr_t m_socket = -1;
};

}  // namespace velorn::lan
