// The walk over ports and baud rates, written once for the window and the
// headless scanner: both print the same lines from this code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/address.h"
#include "platform/win32/winapi.h"
#include "scan/verdict.h"
#include "serial/vxcomport.h"

namespace velorn {

/// A reply is kept up to this many bytes; beyond it only its length is counted.
/// An identification is a few dozen bytes: this bound only cuts floods and
/// streams, and keeps a scan's memory independent of what devices send (with
/// 8 jobs over 1 MiB replies, within 1.5 times that of a scan of silent ports).
inline constexpr std::size_t kReplyKeepBytes = 4 * 1024;

struct ScanOptions {
  // COM numbers in probing order, then the network targets' numbers (see network).
  std::vector<int> ports;
  // Serial ports on the network, numbered kFirstNetworkPort and on in ports.
  std::vector<NetAddress> network;
  static constexpr int kFirstNetworkPort = 1000;
  DWORD connectTimeout = 1000;  // ms, for each network target
  std::vector<int> bauds{4800, 9600, 19200, 38400, 57600, 115200};
  std::string query = "*IDN";  // mnemonic; the exchange appends "?" CR LF
  // Queries tried in turn after query, at a rate where the one before got no
  // byte back (--query given more than once).
  std::vector<std::string> moreQueries;
  std::string terminator = "\r";    // the bytes that end a reply
  DWORD responseTime = 100;         // ms
  std::optional<std::string> send;  // bytes sent as they are instead of the query's line
  TParity parity = parNone;
  int dataBits = 8;
  TStopBits stopBits = sbOne;
  THandshake handshake = hsNone;
  // After the pass, settle text that came late with further exchanges at the
  // rates it may belong to (the headless scanner; the window lists the pass only).
  bool confirm = false;
  // A quick identification: one exchange per rate, in the order of bauds, and
  // the port's probe ends at the first rate whose reply is a clean
  // identification (a second exchange there makes sure of it).
  bool firstHit = false;
  // At a port that gave no answer in the pass, try the queries again ended by
  // LF, then by CR, one exchange each at every rate, until one brings a clean
  // reply that a second exchange confirms (--terminators auto).
  bool otherQueryEnds = false;

  /// What goes out for each query: send, or the query's line ("*IDN?" CR LF).
  std::string wireBytes() const;
  /// The same for query @p index (0: query, then moreQueries); send ignores it.
  std::string wireBytes(std::size_t index) const;
  /// Query @p index ended by @p end instead of CR LF (send: as it is).
  std::string wireBytes(std::size_t index, std::string_view end) const;
  /// How many queries are tried in turn (1 with send).
  std::size_t queryCount() const { return send ? 1 : 1 + moreQueries.size(); }
  /// Query @p index as shown to a user, "?" included ("*IDN?"), or send.
  std::string queryShown(std::size_t index) const;
  /// Appends @p targets to the network ports and their numbers to ports.
  void addNetwork(const std::vector<NetAddress>& targets);
  /// The network target numbered @p port; null for a COM number.
  const NetAddress* networkTarget(int port) const;
  /// How a user names port @p port: "COM3", or the network target's URL.
  std::string portName(int port) const;

  ScanOptions();  // ports 1..100
};

/// What one port gave.
struct PortResult {
  int port = 0;
  std::optional<NetAddress> network;  // the port on the network this number stands for
  bool opened = false;
  VxFailure failure;              // why it did not open, when it did not
  std::vector<RateResult> rates;  // one per rate of the scan, probed or not
  std::vector<Confirmation> confirmations;
  // After a pass that got no answer: the queries with other endings, one record
  // per rate and ending tried (each one exchange, two when its reply was clean).
  std::vector<RateResult> endingTries;
  double responseTimeMs = 100;  // of the pass
  bool vanished = false;        // the device went away after the port opened
  // The scan stopped before this port's rates were all probed (or before it
  // was reached at all).
  bool interrupted = false;
  bool answered() const;  // some rate (or a try with another query end) gave a non-empty reply
  bool lost() const { return firstLost() != nullptr; }  // some rate was lost
  /// The first rate at which the port was lost; null when none was.
  const RateResult* firstLost() const;
  /// How many rates got their queries.
  std::size_t probedRates() const;
  /// The verdict and rates decided from the records (see classifyPort).
  PortClass classification() const;
  Verdict verdict() const { return classification().verdict; }
  /// How a user names the port: "COM3", or the network port's URL.
  std::string name() const;
};

/// Receives the scan's lines and results as they come.
class ScanObserver {
 public:
  virtual ~ScanObserver() = default;
  /// One line of the list, exactly as the window shows it.
  virtual void line(const std::u16string& text) = 0;
  /// One rate of @p port (its result so far) is done; its line goes to line()
  /// unless this is overridden by an observer that also wants what lies behind
  /// the line (a cut reply).
  virtual void rateDone(const PortResult& port, const RateResult& rate);
  virtual void portStarted(int /*port*/) {}
  virtual void portFinished(const PortResult& /*result*/) {}
  /// Checked at every point the scan pumps messages; true ends the scan there.
  virtual bool stopRequested() { return false; }
};

/// The three lines that open a scan.
std::vector<std::u16string> scanHeaderLines(const ScanOptions& options);
inline constexpr char16_t kScanDoneLine[] = u"Done Scanning Ports.";

/// The list line for one rate of COM @p port.
std::u16string rateLine(int port, const RateResult& rate);
/// The list line for one rate of @p port, a network port named by its URL; a
/// rate fixed by a device server is told so.
std::u16string rateLine(const PortResult& port, const RateResult& rate);

/// Prepares @p com for scanning: terminator, no events, no boxes, response time.
void prepareForScan(TVXComPort& com, const ScanOptions& options);

/// Probes one port at every rate of @p options, reporting each rate's line as it
/// comes. @p com must have been prepared. Leaves the port closed.
PortResult probePort(TVXComPort& com, int port, const ScanOptions& options, ScanObserver& observer);

/// A whole scan: header lines, every port of @p options in order, the done line.
/// @return false when the observer stopped it early.
bool scanPorts(TVXComPort& com, const ScanOptions& options, ScanObserver& observer);

}  // namespace velorn
