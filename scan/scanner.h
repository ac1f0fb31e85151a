// The walk over ports and baud rates, written once for the window and the
// headless scanner: both print the same lines from this code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/winapi.h"
#include "serial/vxcomport.h"

namespace velorn {

/// A reply is kept up to this many bytes; beyond it only its length is counted.
/// An identification is a few dozen bytes: this bound only cuts floods and
/// streams, and keeps a scan's memory independent of what devices send (with
/// 8 jobs over 1 MiB replies, within 1.5 times that of a scan of silent ports).
inline constexpr std::size_t kReplyKeepBytes = 4 * 1024;

struct ScanOptions {
  std::vector<int> ports;  // COM numbers in probing order
  std::vector<int> bauds{4800, 9600, 19200, 38400, 57600, 115200};
  std::string query = "*IDN";       // mnemonic; the exchange appends "?" CR LF
  std::string terminator = "\r";    // in the component's # notation
  DWORD responseTime = 100;         // ms
  std::optional<std::string> send;  // bytes sent as they are instead of the query's line
  TParity parity = parNone;
  THandshake handshake = hsNone;

  /// What goes out for each query: send, or the query's line ("*IDN?" CR LF).
  std::string wireBytes() const;

  ScanOptions();  // ports 1..100
};

/// What one baud rate gave (from the second of its two queries).
struct RateResult {
  int baud = 0;
  std::string raw;             // the bytes as read, at most kReplyKeepBytes of them
  std::u16string reply;        // the reply text as listed (trimmed)
  std::uint64_t received = 0;  // every byte the read took, kept or not
  bool truncated = false;      // raw holds only the first kReplyKeepBytes
  bool timedOut = false;
  double elapsedMs = 0;  // from the second query's send to its read's end
  // Text no query asked for arrived at this rate: queued before its first query
  // while no answer was due (nothing asked yet, or the last exchange had ended
  // with its terminator), or more text after the first reply had ended.
  bool unsolicited = false;
  std::size_t unsolicitedBytes = 0;
  bool garbled = false;     // the reply is mostly not printable text (a likely wrong rate)
  bool terminated = false;  // the reply holds the terminator
  // The port was lost at this rate: it could not be reopened (another program
  // took it, the device went away) or the device vanished during the exchange.
  // The line still says "No Response." as the window's does.
  bool lost = false;
  DWORD error = 0;     // why (Win32 code)
  std::string reason;  // the system's words for it (UTF-8)
};

/// What a port seems to be, from all its rates.
enum class Verdict {
  Instrument,  // answered with text at some rate, and only when asked
  Streaming,   // sends on its own, or its "replies" differ from rate to rate
  Noise,       // nothing but garbled replies
  NoAnswer,    // never replied (or did not open)
};

/// What one port gave.
struct PortResult {
  int port = 0;
  bool opened = false;
  DWORD error = 0;     // why it did not open (Win32 code), when it did not
  std::string reason;  // what to tell the user about it (UTF-8)
  long osError = 0;    // the OS's own number for it (errno on Linux)
  std::string osErrorText;
  std::vector<RateResult> rates;
  bool vanished = false;  // the device went away after the port opened
  bool answered() const;  // some rate gave a non-empty reply
  bool lost() const { return firstLost() != nullptr; }  // some rate was lost
  /// The first rate at which the port was lost; null when none was.
  const RateResult* firstLost() const;
  Verdict verdict() const;
  /// The rates whose reply was text (not garbled).
  std::vector<int> answeringRates() const;
};

/// More than half of @p bytes are neither printable ASCII nor tab, CR or LF.
bool mostlyUnprintable(std::string_view bytes);

/// Receives the scan's lines and results as they come.
class ScanObserver {
 public:
  virtual ~ScanObserver() = default;
  /// One line of the list, exactly as the window shows it.
  virtual void line(const std::u16string& text) = 0;
  /// One rate of @p port is done; its line goes to line() unless this is overridden
  /// by an observer that also wants what lies behind the line (a cut reply).
  virtual void rateDone(int port, const RateResult& rate);
  virtual void portStarted(int /*port*/) {}
  virtual void portFinished(const PortResult& /*result*/) {}
  /// Checked at every point the scan pumps messages; true ends the scan there.
  virtual bool stopRequested() { return false; }
};

/// The three lines that open a scan.
std::vector<std::u16string> scanHeaderLines(const ScanOptions& options);
inline constexpr char16_t kScanDoneLine[] = u"Done Scanning Ports.";

/// The list line for one rate of one port.
std::u16string rateLine(int port, const RateResult& rate);

/// Prepares @p com for scanning: terminator, no events, no boxes, response time.
void prepareForScan(TVXComPort& com, const ScanOptions& options);

/// Probes one port at every rate of @p options, reporting each rate's line as it
/// comes. @p com must have been prepared. Leaves the port closed.
PortResult probePort(TVXComPort& com, int port, const ScanOptions& options, ScanObserver& observer);

/// A whole scan: header lines, every port of @p options in order, the done line.
/// @return false when the observer stopped it early.
bool scanPorts(TVXComPort& com, const ScanOptions& options, ScanObserver& observer);

}  // namespace velorn
