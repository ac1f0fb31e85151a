// How scan results and the port list are written: the window's text lines,
// JSON or CSV.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "net/netline.h"
#include "platform/failure.h"
#include "platform/ports.h"
#include "scan/portnotes.h"
#include "scan/scanner.h"

namespace velorn::cli {

using UsbInfo = VxUsbInfo;

/// One probed port with what the system says about it.
struct PortRecord {
  PortResult result;
  bool listed = false;  // the system lists the port (its device is in the map)
  VxComPort port;       // its entry in the system's list; empty when not listed
};

/// The port's status word (see velorn::portStatusName), the map being the
/// system's list of ports.
std::string statusName(const PortRecord& record);

/// Writes lines to stdout; the progress display hooks in to step aside for them.
/// After a failed write nothing more is written.
class Output {
 public:
  explicit Output(std::FILE* out) : m_out(out) {}
  void write(std::string_view text);
  /// Called around every write (e.g. to clear and redraw a progress line).
  std::function<void()> beforeWrite, afterWrite;
  /// Called once, with errno, when a write fails.
  std::function<void(int)> onError;
  /// errno of the write that failed; 0 while all went out.
  int error() const { return m_error; }

 private:
  std::FILE* m_out;
  int m_error = 0;
};

/// Receives a scan in port order: the window's lines, then each port's record
/// after its lines.
class ScanSink {
 public:
  virtual ~ScanSink() = default;
  virtual void line(const std::u16string& text) = 0;
  virtual void port(const PortRecord& record) = 0;
  /// One service of a LAN host, after every port.
  virtual void lan(const lan::Result& /*result*/) {}
  /// The scan is over (@p completed false when it was interrupted).
  virtual void finish(bool completed) = 0;
};

/// The list line of a LAN service:
///   LAN # TCPIP0::HOST::5025::SOCKET, Found by: sweep, Service: scpi-raw (LF), Response: ...
std::u16string lanLine(const lan::Result& result);

/// @p columns: the terminal's width when stdout is one (lines are cut to it), else 0.
std::unique_ptr<ScanSink> makeScanSink(const CliOptions& options, Output& out, int columns);

/// --watch --format json: one JSON object per line for each event. Ports as
/// {"event":"port","port":{...}} (the object of a scan's document), the end of
/// a scan of ports as {"event":"scanned","completed":...,"answered":N}.
std::unique_ptr<ScanSink> makeWatchJsonSink(const CliOptions& options, Output& out);

/// The watch's first line: {"event":"start"}, what the scan was asked to do, and
/// what is watched.
std::string watchStartJson(const CliOptions& options, const std::string& watching);

/// A port that came or went: {"event":"appeared","com":7,"device":"/dev/ttyUSB3"}.
std::string watchPortEventJson(std::string_view event, const VxComPort& port);

/// One entry of --list.
struct ListEntry {
  VxComPort port;                     // empty for a network port
  std::optional<NetAddress> network;  // a port on the network
  std::optional<NetProbe> probe;      // what its server said
  std::optional<bool> opens;          // only with --check: whether an open succeeded
  VxFailure failure;                  // why it did not
};

/// A --list entry's status: present, missing or no hardware; with --check the
/// outcome of the open (see openStatusName).
std::string listStatusName(const ListEntry& entry);

/// Receives the port list (--list) in port order.
class ListSink {
 public:
  virtual ~ListSink() = default;
  virtual void entry(const ListEntry& entry) = 0;
  /// The list is complete.
  virtual void finish() = 0;
};

std::unique_ptr<ListSink> makeListSink(Format format, Output& out);

}  // namespace velorn::cli
