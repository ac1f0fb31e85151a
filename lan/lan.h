// LAN instruments: found on hosts the user names (a unicast sweep of their
// TCP ports and their VXI-11 portmapper) and asked for their identification,
// over a raw SCPI socket or over VXI-11. Beside the scan of serial ports, not
// through the serial component; Qt-free, on the socket seam, so that Windows
// builds it too.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "comm/identity.h"
#include "platform/failure.h"

namespace velorn::lan {

/// How an instrument on the network is spoken to.
enum class Service : std::uint8_t { ScpiRaw, Vxi11, Hislip };
/// "scpi-raw", "vxi-11" or "hislip", as the mDNS service types name them.
std::string serviceName(Service service);

/// How long the network may take.
struct Timings {
  std::uint32_t connectMs = 1000;   // each connect
  std::uint32_t responseMs = 1000;  // each reply (with each terminator, each RPC call)
  std::uint32_t pauseMs = 200;      // the quiet that ends a reply sent without a terminator
};

/// A reply is kept up to this many bytes: an identification is a few dozen;
/// a host that sends more with no end of line floods.
inline constexpr std::size_t kReplyKeepBytes = 4 * 1024;

/// What a probe of one service came to.
enum class Status : std::uint8_t {
  Answered,     // it gave its identification
  Silent,       // it accepted the connection (or link) and never answered
  Flood,        // it sent more than kReplyKeepBytes with no end of line
  Reset,        // it reset the connection during the exchange
  Closed,       // it closed the connection during the exchange
  Refused,      // nothing listens there (for VXI-11: no portmapper)
  NotServed,    // the portmapper knows no VXI-11 core channel
  TimedOut,     // the connect did not finish by its deadline
  Unreachable,  // no route to the host or its network
  UnknownHost,  // the name does not resolve
  Refusal,      // the instrument refused a call (an RPC or device error)
  Malformed,    // what came back was no RPC reply
  Error,        // another failure of the OS
  Interrupted,  // the run was stopped before or during this probe
  Announced,    // announced by mDNS in a way that is not asked here (HiSLIP)
};
/// "answered", "silent", "flood", "reset", "closed", "refused", "no vxi-11",
/// "timed out", "unreachable", "unknown host", "refusal", "malformed", "error", "interrupted",
/// "announced".
std::string statusName(Status status);

/// One try of a raw socket with one terminator.
struct Attempt {
  std::string terminator;   // "LF", "CR LF", "CR"
  std::string raw;          // what came back, up to kReplyKeepBytes
  bool terminated = false;  // the reply ended with the terminator
  bool paused = false;      // bytes came, then the host went quiet
  double elapsedMs = 0;
};

/// One service of one host.
struct Result {
  std::string host;
  int port = 0;  // the raw socket's port; for VXI-11 the core channel's (0 when not reached)
  Service service = Service::ScpiRaw;
  int portmapperPort = 0;         // VXI-11: the portmapper asked
  std::string foundBy = "sweep";  // how it was found
  Status status = Status::Interrupted;
  std::string reply;       // the identification as sent, without its terminator
  std::string terminator;  // what worked: "LF", "CR LF", "CR", "pause"; "END" for VXI-11
  std::vector<Attempt> attempts;
  VxFailure failure;     // a connection's failure, where that is what ended it
  std::string detail;    // what happened, in words a user reads
  double elapsedMs = 0;  // the whole probe

  bool answered() const { return status == Status::Answered; }
  /// TCPIP0::HOST::PORT::SOCKET, TCPIP0::HOST::inst0::INSTR or TCPIP0::HOST::hislip0::INSTR.
  std::string visa() const;
  /// "HOST:PORT" (IPv6 hosts in brackets); for VXI-11 "HOST" with its portmapper port
  /// when that is not 111.
  std::string address() const;
};

/// The bytes a reply's terminator as a Result names it ("LF", "CR LF", "CR")
/// ends with; empty for one that ended otherwise ("pause", "END").
std::string_view terminatorBytes(std::string_view name);

/// Asks @p host's raw socket at @p port for *IDN?, each terminator on its own
/// connection in turn: LF (as IEEE 488.2 asks), CR LF, CR; a reply ended only
/// by a pause counts when none of them got a whole line.
Result identifyRawSocket(const std::string& host, int port, const Timings& timings);

/// Asks @p host's portmapper (at @p portmapperPort) for the VXI-11 core
/// channel, then create_link inst0, device_write *IDN?, device_read until
/// END, destroy_link.
Result identifyVxi11(const std::string& host, int portmapperPort, const Timings& timings);

/// A host to sweep: as named, or one address of a CIDR range.
struct Host {
  std::string name;
  bool fromRange = false;  // part of a range: only what answers is reported
};

/// Hosts from one --host value: a name, an address, or an IPv4 CIDR range
/// (network and broadcast addresses left out below /31). @return nothing, with
/// @p why, for a malformed one or a range wider than @p widestPrefix allows
/// (@p why then says so and that --force lifts it, up to a /16).
std::vector<Host> parseHosts(std::string_view text, int widestPrefix, std::string& why);

/// The sweep a scan asks for.
struct Request {
  std::vector<Host> hosts;
  std::vector<int> tcpPorts{5025};
  bool vxi11 = true;
  int portmapperPort = 111;
  Timings timings;
  int concurrency = 64;  // probes at once
};

/// Whether a result is worth reporting: everything of a host named alone; of a
/// range, only services that were there (connected, or a portmapper answered).
bool reportable(const Result& result, bool fromRange);

/// Every service of every host of @p request, @p concurrency at a time; each
/// reportable result goes to @p onResult (from the sweep's threads, one at a
/// time) as it is done. Setting @p stop ends the sweep: what was not probed
/// yet is dropped. @return the reportable results in host, port, service order.
std::vector<Result> sweep(const Request& request, const std::atomic<bool>& stop,
                          const std::function<void(const Result&)>& onResult = {});

}  // namespace velorn::lan
