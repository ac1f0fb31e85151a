// An instrument a scan found, with what a script needs to talk to it again,
// and the forms a script takes it in: a Python snippet, shell assignments.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/report.h"
#include "comm/identity.h"

namespace velorn::cli {

struct Found {
  std::string name;  // "COM3", or the network port's URL
  int com = 0;       // 0 for a network port
  std::string device;
  std::string path;  // what a program opens: the --device path, a USB adapter's by-id, the device
  int baud = 0;      // kFixedRate on a raw network port
  std::string lineEnd;   // the reply's line end (see replyLineEnd)
  std::string writeEnd;  // what ended the query sent: CR LF, or the tail of --send
  std::string visa;
  std::string identification;  // UTF-8, as read
  Identity identity;
  std::string query;  // the query it answered ("*IDN?")
};

/// The port as an instrument found: it answers with an identification at some
/// rate (the first such rate is the one given). Nothing for any other port.
std::optional<Found> foundOf(const PortRecord& record, const ScanOptions& options);

/// The terminator the way --terminator takes it: CR, LF, CRLF; "none".
std::string terminatorName(std::string_view lineEnd);

/// @p utf8 as a Python 3 string literal in double quotes: backslash, quote and
/// controls escaped; a byte that is no UTF-8 as the surrogate Python gives it
/// in a path (\udcNN), so that the literal names the same bytes.
std::string pythonString(std::string_view utf8);

/// @p value in single quotes for a POSIX shell ('\'' for each quote inside).
std::string shellQuoted(std::string_view value);

/// The Python snippet that opens each of @p found (and each LAN service that
/// answered) with pyvisa.
std::string pyvisaSnippet(const std::vector<Found>& found, const std::vector<lan::Result>& lan);

}  // namespace velorn::cli
