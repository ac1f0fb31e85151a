/*
 * Reduces a scanned port to the settings needed to open it again, and writes such settings as text
 * for other programs. foundOf accepts only a port that answered with an identification and takes
 * rate, query and line ends from the try that succeeded. The quoting helpers turn arbitrary bytes
 * into Python or shell literals, and pyvisaSnippet combines them with the found ports and the LAN
 * results into a script.
 */
#include "cli/found.h"

#include <cstdio>

#include "cli/text.h"
#include "platform/ports.h"
#include "platform/vcl/sysutils.h"

namespace velorn::cli {
namespace {

// The length of the UTF-8 sequence at @p i, 0 when the bytes there are none.
std::size_t utf8Length(std::string_view s, std::size_t i) {
  // The high bits of the lead byte give the length: 0xC3 shifted right by 5 is 6, so two bytes. A
  // continuation byte such as 0x80 fits no pattern and gives 0.
  const auto b = static_cast<unsigned char>(s[i]);
  const std::size_t n = b < 0x80         ? 1
                        : (b >> 5) == 6  ? 2
                        : (b >> 4) == 14 ? 3
                        : (b >> 3) == 30 ? 4
                                         : 0;
  // A sequence cut off by the end of the text counts as none, which also keeps the loop below
  // within bounds.
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return 0;
  return n;
}

// Pads to two digits, so 9 becomes "09"; Python's \x escape takes exactly two.
std::string hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02x", v & 0xFF);
  return buf;
}

// The tail of the query's line that ends it, as read_termination names it.
std::string lineEndOfWire(std::string_view wire) {
  // For "*IDN?\r\n" n reaches 2 and "\r\n" is returned; a line without an ending gives an empty
  // string. The size test comes first so that a line made only of line ends stays in bounds.
  std::size_t n = 0;
  while (n < wire.size() &&
         (wire[wire.size() - 1 - n] == '\r' || wire[wire.size() - 1 - n] == '\n'))
    ++n;
  return std::string(wire.substr(wire.size() - n));
}

// None must stand unquoted, as Python's own value and not a string.
std::string pythonTermination(std::string_view end) {
  return end.empty() ? "None" : pythonString(end);
}

}  // namespace

std::optional<Found> foundOf(const PortRecord& record, const ScanOptions& options) {
  const PortResult& r = record.result;
  if (!r.opened) return std::nullopt;
  const PortClass c = r.classification();
  // The test for empty answers also guards the front() call below.
  if (c.verdict != Verdict::Instrument || c.answers.empty() || c.identification.empty())
    return std::nullopt;
  Found f;
  f.name = r.name();
  f.com = r.network ? 0 : r.port;
  f.baud = c.answers.front().baud;
  const VxComPort& port = record.port;
  f.device = r.network ? r.network->url() : port.device;
  f.path = r.network                             ? r.network->url()
           : !port.named.empty()                 ? port.named
           : port.usb && !port.usb->byId.empty() ? port.usb->byId
                                                 : port.device;
  f.visa = r.network ? r.network->resourceName() : VxVisaResourceName(r.port, port.device);
  f.identification = textToUtf8(c.identification);
  f.identity = splitIdentity(f.identification);
  if (!c.queryEnd.empty()) {
    // Found by a query with another ending: that try tells how to talk to it.
    const RateResult& hit = r.endingTries.back();
    // A non-empty queryEnd is taken to mean that endingTries holds at least one try and that the
    // last one is the hit.
    f.lineEnd = replyLineEnd(hit);
    f.query = options.queryShown(hit.query);
    f.writeEnd = hit.queryEnd;
    return f;
  }
  // Only a probed entry at the chosen rate describes the exchange. If there is none, line ends and
  // query stay empty, and the terminator then reads "none".
  for (const RateResult& rate : c.rates)
    if (rate.baud == f.baud && rate.probed) {
      f.lineEnd = replyLineEnd(rate);
      f.query = options.queryShown(rate.query);
      f.writeEnd = lineEndOfWire(options.wireBytes(rate.query));
      break;
    }
  return f;
}

std::string terminatorName(std::string_view lineEnd) {
  if (lineEnd == "\r\n") return "CRLF";
  return lineEnd.empty() ? "none" : lineEndName(lineEnd);
}

std::string pythonString(std::string_view utf8) {
  std::string out = "\"";
  // The loop advances by itself: a whole UTF-8 sequence moves i by its length, anything else by
  // one byte.
  for (std::size_t i = 0; i < utf8.size();) {
    const char c = utf8[i];
    const auto b = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (b < 0x20 || b == 0x7F) {
      out += "\\x" + hex2(b);
    } else if (b < 0x80) {
      out += c;
    } else if (const std::size_t n = utf8Length(utf8, i)) {
      out += utf8.substr(i, n);
      i += n;
      continue;
    } else {
      out += "\\udc" + hex2(b);
    }
    ++i;
  }
  return out + "\"";
}

// Nothing is expanded inside single quotes, so only the quote itself needs care: it's becomes
// 'it'\''s'.
std::string shellQuoted(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string pyvisaSnippet(const std::vector<Found>& found, const std::vector<lan::Result>& lan) {
  std::string text =
      "# The instruments velorn-scan found, opened with the settings they answered with.\n"
      "import pyvisa\n\nrm = pyvisa.ResourceManager()\n";
  // Network ports all have com 0, so they are numbered apart as net1, net2, which keeps the Python
  // variable names distinct.
  std::size_t served = 0;
  for (const Found& f : found) {
    // A comment holds no line break: the identification's controls are escaped.
    text += "# " + escapedUtf8(f.name) + "  " + escapedUtf8(f.identification);
    if (f.query != "*IDN?") text += "  (answers " + escapedUtf8(f.query) + ")";
    text += "\n";
    const std::string var =
        f.com ? "com" + std::to_string(f.com) : "net" + std::to_string(++served);
    text += var + " = rm.open_resource(" + pythonString(f.visa);
    if (f.baud != kFixedRate) text += ", baud_rate=" + std::to_string(f.baud);
    text += ", read_termination=" + pythonTermination(f.lineEnd) +
            ", write_termination=" + pythonTermination(f.writeEnd) + ")\n";
  }
  // Counts only the services that answered, so the names run lan1, lan2 without gaps, and 0 at the
  // end means that none did.
  std::size_t n = 0;
  for (const lan::Result& r : lan) {
    if (!r.answered()) continue;
    text += "# " + r.address() + "  " + escapedUtf8(textToUtf8(ansiToText(r.reply))) + "\n";
    text += "lan" + std::to_string(++n) + " = rm.open_resource(" + pythonString(r.visa());
    if (r.service == lan::Service::ScpiRaw) {
      // A reply that ended only by a pause has no termination to read up to.
      const std::string end(lan::terminatorBytes(r.terminator));
      // Without a known ending the read side gets None, while the write side still gets "\n" so
      // that the query sent is ended.
      text += ", read_termination=" + pythonTermination(end) +
              ", write_termination=" + pythonString(end.empty() ? "\n" : end);
    }
    text += ")\n";
  }
  if (found.empty() && n == 0) text += "# No instrument answered.\n";
  return text;
}

}  // namespace velorn::cli
