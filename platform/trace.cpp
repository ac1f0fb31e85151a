/*
 * Builds the text lines that trace the calls on a port and writes them to a sink that several
 * ports can share. A PortTrace takes the current sink in start(), and each later say() sends its
 * line through that sink, whole and under its lock. A file chosen with traceToFile wins over the
 * standard error sink the environment may ask for.
 */
#include "platform/trace.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace velorn {

class TraceSink {
 public:
  explicit TraceSink(std::FILE* file) : m_file(file) {}

  void write(const std::string& line) {
    const std::lock_guard lock(m_mutex);
    std::fwrite(line.data(), 1, line.size(), m_file);
    // Whole lines at once, so that a trace read while the scan runs (tail -f),
    // or left behind by a crash, ends on the last call made.
    std::fflush(m_file);
  }

 private:
  std::mutex m_mutex;
  std::FILE* m_file;
};

namespace {

// Sinks live for the rest of the process: a line may hold one while another
// thread chooses a file.
std::atomic<TraceSink*> g_chosen{nullptr};

TraceSink* fromEnvironment() {
  const char* v = std::getenv("VELORN_TRACE");
  if (!v || !*v || std::strcmp(v, "0") == 0) return nullptr;
  return new TraceSink(stderr);
}

}  // namespace

TraceSink* traceSink() {
  // The acquire pairs with the release in traceToFile: a thread that sees the pointer also sees
  // the finished sink.
  if (TraceSink* chosen = g_chosen.load(std::memory_order_acquire)) return chosen;
  // The environment is read once, at the first call that finds no chosen file.
  static TraceSink* const fromEnv = fromEnvironment();
  return fromEnv;
}

bool traceToFile(const std::string& path, std::string& why) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (!file) {
    why = std::strerror(errno);
    return false;
  }
  // A PortTrace already started keeps the sink it took and meets this one at its next start().
  g_chosen.store(new TraceSink(file), std::memory_order_release);
  return true;
}

std::string traceBytes(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Both forms grow in one pass: byte 0x0d adds \r to the text and 0d to the hex. Empty input
  // gives 0 bytes "" and no hex.
  std::string text = "\"", hex;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (!hex.empty()) hex += ' ';
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
    switch (b) {
      case '\r':
        text += "\\r";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\t':
        text += "\\t";
        break;
      case '"':
        text += "\\\"";
        break;
      case '\\':
        text += "\\\\";
        break;
      default:
        if (b >= 0x20 && b <= 0x7E) {
          text += c;
        } else {
          text += "\\x";
          text += kHex[b >> 4];
          text += kHex[b & 15];
        }
    }
  }
  text += '"';
  std::string out = std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte " : " bytes ");
  out += text;
  if (!hex.empty()) out += " " + hex;
  return out;
}

std::string traceFailure(const VxFailure& f) {
  std::string out = VxErrorName(f.code) + " (" + std::to_string(f.code) + ")";
  if (f.osError) {
    out += ", OS error " + std::to_string(f.osError);
    if (!f.osText.empty()) out += " (" + f.osText + ")";
  }
  if (!f.reason.empty()) out += ": " + f.reason;
  return out;
}

void PortTrace::start(std::string port) {
  m_sink = traceSink();
  if (!m_sink) return;
  m_port = std::move(port);
  m_start = std::chrono::steady_clock::now();
}

double PortTrace::msSinceStart() const {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start)
      .count();
}

namespace {

// A device path or a server's words may hold control bytes too; UTF-8 stays.
void appendShown(std::string& line, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7F) {
      line += c;
    } else {
      line += "\\x";
      line += kHex[b >> 4];
      line += kHex[b & 15];
    }
  }
}

}  // namespace

void PortTrace::say(std::string_view what) const {
  if (!m_sink) return;
  char time[32];
  std::snprintf(time, sizeof time, " +%.3fms ", msSinceStart());
  std::string line;
  appendShown(line, m_port);
  line += time;
  // A newline inside the text becomes \x0a, so one call stays one line. Backslashes pass
  // unchanged, so escapes made by traceBytes are not doubled.
  appendShown(line, what);
  line += '\n';
  m_sink->write(line);
}

}  // namespace velorn
