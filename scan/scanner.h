// The walk over ports and baud rates, written once for the window and the
// headless scanner: both print the same lines from this code.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/winapi.h"

class TVXComPort;

namespace velorn {

struct ScanOptions {
  std::vector<int> ports;  // COM numbers in probing order
  std::vector<int> bauds{4800, 9600, 19200, 38400, 57600, 115200};
  std::string query = "*IDN";     // mnemonic; the exchange appends "?" CR LF
  std::string terminator = "\r";  // in the component's # notation
  DWORD responseTime = 100;       // ms

  ScanOptions();  // ports 1..100
};

/// What one baud rate gave (from the second of its two queries).
struct RateResult {
  int baud = 0;
  std::string raw;       // the bytes as read
  std::u16string reply;  // the reply text as listed (trimmed)
  bool timedOut = false;
  double elapsedMs = 0;  // from the second query's send to its read's end
};

/// What one port gave.
struct PortResult {
  int port = 0;
  bool opened = false;
  DWORD error = 0;     // why it did not open (Win32 code), when it did not
  std::string reason;  // the system's words for it (UTF-8)
  std::vector<RateResult> rates;
  bool answered() const;  // some rate gave a non-empty reply
};

/// Receives the scan's lines and results as they come.
class ScanObserver {
 public:
  virtual ~ScanObserver() = default;
  /// One line of the list, exactly as the window shows it.
  virtual void line(const std::u16string& text) = 0;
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
