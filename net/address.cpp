/*
 * Parses a network target as a user types it into one NetAddress per port, and writes an address
 * back as a URL or resource name. Parsing goes through scheme, host, ports and range in that
 * order; the first fault fills why and returns an empty list, and why is left untouched on
 * success. Hosts are judged by their characters alone, with no lookup or connection.
 */
#include "net/address.h"

#include <charconv>

namespace velorn {
namespace {

struct Scheme {
  std::string_view prefix;
  NetProtocol protocol;
};
constexpr Scheme kSchemes[] = {{"rfc2217://", NetProtocol::Rfc2217},
                               {"tcp://", NetProtocol::Raw},
                               {"socket://", NetProtocol::Raw}};

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// A TCP port number, 1..65535, digits only.
bool parsePort(std::string_view text, int& port) {
  // Five characters keep the value far from overflowing an int. Leading zeros count towards them:
  // "00080" is port 80, "000080" is refused.
  if (text.empty() || text.size() > 5) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // from_chars stops quietly at the first non-digit, so the end check is what refuses "80a". It
  // also accepts a minus sign, which the lower bound catches.
  return ec == std::errc{} && end == text.data() + text.size() && port >= 1 && port <= 65535;
}

// Letters, digits, dots, hyphens and underscores (names and IPv4), or, between
// brackets, what an IPv6 address is made of (with a zone after %). Anything
// else is no host, whatever a resolver might make of it.
bool plausibleHost(std::string_view host, bool bracketed) {
  if (host.empty() || host.size() > 253) return false;
  for (const char c : host) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool ok = bracketed ? alnum || c == ':' || c == '.' || c == '%'
                              : alnum || c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return !bracketed || host.find(':') != std::string_view::npos;
}

}  // namespace

std::string NetAddress::url() const {
  const std::string shownHost = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return (protocol == NetProtocol::Rfc2217 ? "rfc2217://" : "tcp://") + shownHost + ":" +
         std::to_string(port);
}

std::string NetAddress::protocolName() const {
  return protocol == NetProtocol::Rfc2217 ? "rfc2217" : "raw";
}

std::string NetAddress::resourceName() const {
  if (protocol == NetProtocol::Rfc2217) return url();
  return "TCPIP0::" + host + "::" + std::to_string(port) + "::SOCKET";
}

bool looksLikeNetAddress(std::string_view text) {
  for (const auto& s : kSchemes)
    if (startsWithNoCase(text, s.prefix)) return true;
  return false;
}

std::vector<NetAddress> parseNetTargets(std::string_view text, std::string& why,
                                        std::size_t mostPorts) {
  const std::string given(text);
  const Scheme* scheme = nullptr;
  for (const auto& s : kSchemes)
    if (startsWithNoCase(text, s.prefix)) scheme = &s;
  if (!scheme) {
    why = "'" + given + "' is no network port: write rfc2217://HOST:PORT or tcp://HOST:PORT";
    return {};
  }
  std::string_view rest = text.substr(scheme->prefix.size());
  // One slash is dropped; a second stays in the port text and fails there.
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);  // as URLs are often pasted

  std::string_view host, ports;
  bool bracketed = false;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    // The size test must come before rest[close + 1], which would otherwise read past the end for
    // "[::1]".
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
      why = "'" + given + "': an IPv6 host goes in brackets, followed by :PORT";
      return {};
    }
    host = rest.substr(1, close - 1);
    ports = rest.substr(close + 2);
    bracketed = true;
  } else {
    // The last colon splits host from port. An IPv6 address without brackets thus keeps colons in
    // its host, and plausibleHost refuses it.
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) {
      why = "'" + given + "' names no TCP port: write " + std::string(scheme->prefix) + "HOST:PORT";
      return {};
    }
    host = rest.substr(0, colon);
    ports = rest.substr(colon + 1);
  }
  if (!plausibleHost(host, bracketed)) {
    why = "'" + given + "' names no host a connection can go to";
    return {};
  }

  int first = 0, last = 0;
  const std::size_t dash = ports.find('-');
  // A single port is parsed into both ends and so becomes a range of one. "7001-" fails on its
  // empty second half, "1-2-3" on the dash left in "2-3".
  const bool portsOk =
      dash == std::string_view::npos
          ? parsePort(ports, first) && parsePort(ports, last)
          : parsePort(ports.substr(0, dash), first) && parsePort(ports.substr(dash + 1), last);
  if (!portsOk) {
    why = "'" + given + "': a TCP port is a number from 1 to 65535 (a range: 7001-7032)";
    return {};
  }
  if (last < first) {
    why = "'" + given + "': the range runs backwards";
    return {};
  }
  // Both ends count: 7001-7032 is 31 + 1 = 32 ports. The backwards check has to come first, as a
  // negative difference would turn huge in std::size_t.
  if (std::size_t(last - first) + 1 > mostPorts) {
    why = "'" + given + "' names " + std::to_string(last - first + 1) + " ports, more than the " +
          std::to_string(mostPorts) + " one run takes";
    return {};
  }
  std::vector<NetAddress> out;
  out.reserve(std::size_t(last - first) + 1);
  for (int p = first; p <= last; ++p) out.push_back({scheme->protocol, std::string(host), p});
  return out;
}

}  // namespace velorn
