// Opt-in tracing of the lines' calls: one text line per call at the comm seam
// (open, settings, bytes out and in, purge, close, failures), for a user whose
// instrument does not answer. Off unless VELORN_TRACE is set (to stderr) or a
// program sends it to a file; a line that is not traced pays one branch per call
// on a null pointer it took at its open. Lines from parallel ports never mix
// within a line: each is written whole under one lock. Body: trace.cpp.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/failure.h"

namespace velorn {

class TraceSink;

/// Where the trace goes now: nullptr when tracing is off. VELORN_TRACE set to
/// anything but "" or "0" sends it to stderr unless traceToFile chose a file.
TraceSink* traceSink();

/// Sends the trace of the rest of the process to @p path (created or emptied).
/// @return false, with @p why saying what the system said, when it cannot be
/// opened; the trace stays as it was.
bool traceToFile(const std::string& path, std::string& why);

/// @p bytes for a trace line: the count, the bytes as C-escaped text in quotes
/// (every control byte, quote, backslash and byte above 0x7E escaped, so a
/// terminal showing it is never driven by them) and in hex:
/// 7 bytes "*IDN?\r\n" 2a 49 44 4e 3f 0d 0a
std::string traceBytes(std::string_view bytes);

/// A failure for a trace line: ERROR_FILE_NOT_FOUND (2), OS error 2 (No such
/// file or directory): No such port
std::string traceFailure(const VxFailure& failure);

/// One line's trace: its name as each line begins, and the time of its open that
/// the lines' times count from. Off (and free) unless start() found a sink.
class PortTrace {
 public:
  /// Starts tracing as @p port when tracing is on, the clock at 0 from now.
  void start(std::string port);
  /// Stops: later calls say nothing until the next start().
  void stop() { m_sink = nullptr; }
  bool on() const { return m_sink != nullptr; }
  /// Writes "<port> +<ms since start>ms <what>" as one line.
  void say(std::string_view what) const;
  /// Milliseconds since start().
  double msSinceStart() const;

 private:
  TraceSink* m_sink = nullptr;
  std::string m_port;
  std::chrono::steady_clock::time_point m_start;
};

}  // namespace velorn
