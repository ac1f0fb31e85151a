// A simulated instrument on the network, on an address of this machine
// (127.0.0.1, or one of netns-lab's): a raw SCPI socket, or a VXI-11 core
// channel with its own portmapper answering GETPORT over TCP and UDP (and the
// subnet's broadcasts), and an mDNS responder that announces it. One thread
// serves every connection; faults are chosen per instrument.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velorn::sim {

enum class LanKind : std::uint8_t { Socket, Vxi11 };
/// What ends a query line and a reply on a raw socket: lf (a CR before it is
/// ignored), crlf (only CR LF ends a line), cr, or none (queries end in LF,
/// replies in nothing).
enum class LanTerminator : std::uint8_t { Lf, CrLf, Cr, None };
enum class LanFault : std::uint8_t {
  None,
  Silent,  // accepts and never answers (VXI-11: every device_read times out)
  Flood,   // sends without end once connected (VXI-11: device_read never gives END)
  Reset,   // resets the connection at the first query (VXI-11: at device_write)
  Late,    // answers, but kLateReplyMs after the query (VXI-11: device_read's reply)
};

/// How long an instrument with fault=late keeps its reply.
inline constexpr int kLateReplyMs = 500;

/// What an instrument announces by mDNS besides its kind's own service type.
enum class LanAnnounce : std::uint8_t { Own, Lxi, Hislip };

struct LanConfig {
  LanKind kind = LanKind::Socket;
  std::string address = "127.0.0.1";
  int port = 0;  // the socket's, or (VXI-11) the portmapper's; 0: a free one
  std::string idn;
  LanTerminator terminator = LanTerminator::Lf;
  LanFault fault = LanFault::None;
  // mdns=NAME: an mDNS responder for instance NAME on 224.0.0.251:5353 (only
  // inside netns-lab); announce=lxi|hislip announces only that type instead.
  std::string mdnsName;
  LanAnnounce announce = LanAnnounce::Own;
};

/// Whether this process runs in netns-lab's private namespace (only lo, lab0
/// and lab1, no default route); @p why says what is not so.
bool insideNetnsLab(std::string& why);

/// "--lan-socket/--lan-vxi11 [ADDR:]PORT:IDN[:term=...,fault=...,mdns=NAME]". Throws
/// std::invalid_argument with a one-line reason.
LanConfig parseLanArg(LanKind kind, std::string_view arg);

class LanInstrument {
 public:
  /// Listens at once; throws std::runtime_error when an address cannot be had.
  explicit LanInstrument(LanConfig config);
  ~LanInstrument();
  LanInstrument(const LanInstrument&) = delete;
  LanInstrument& operator=(const LanInstrument&) = delete;

  const LanConfig& config() const;
  /// The socket's port, or the portmapper's.
  int port() const;
  /// VXI-11: the core channel's port; 0 for a socket.
  int corePort() const;
  /// velorn-sim's line:  LAN  127.0.0.1:5025  scpi-raw  "IDN"  term=cr
  std::string describe() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace velorn::sim
