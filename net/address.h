// Where a serial port on the network is: a serial device server's TCP port,
// spoken to by RFC 2217 (telnet COM-PORT-OPTION) or as raw bytes.
//   rfc2217://HOST:PORT     tcp://HOST:PORT (socket://HOST:PORT is the same)
// HOST is a name, an IPv4 address or an IPv6 address in brackets; a target list
// may give a range of ports, rfc2217://rack1:7001-7032.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velorn {

enum class NetProtocol : std::uint8_t { Rfc2217, Raw };

struct NetAddress {
  NetProtocol protocol = NetProtocol::Rfc2217;
  std::string host;  // as given, without IPv6 brackets
  int port = 0;      // 1..65535

  /// "rfc2217://host:port" or "tcp://host:port" (IPv6 hosts in brackets).
  std::string url() const;
  /// "rfc2217" or "raw".
  std::string protocolName() const;
  /// The name a script opens the port by: TCPIP0::HOST::PORT::SOCKET for a raw
  /// port; the URL for RFC 2217, which VISA has no resource for.
  std::string resourceName() const;
  friend bool operator==(const NetAddress&, const NetAddress&) = default;
};

/// @return whether @p text starts with a network scheme (rfc2217://, tcp://, socket://).
bool looksLikeNetAddress(std::string_view text);

/// One target as a user writes it, a port range allowed: "rfc2217://rack1:7001-7032"
/// gives 32 addresses. @return nothing, with @p why saying what is wrong, for a
/// malformed one (unknown scheme, no host, a port outside 1..65535, a range
/// backwards or longer than @p mostPorts).
std::vector<NetAddress> parseNetTargets(std::string_view text, std::string& why,
                                        std::size_t mostPorts = 4096);

}  // namespace velorn
