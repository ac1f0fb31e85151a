/*
 * Turns the records of a port probe into short English phrases for the user. Status words come
 * from the flags of the PortResult or, for a port that did not open, from the class of its error
 * code; kind notes come from the verdict that classification() derives from the recorded rates.
 * The functions change none of their input and share no state, so they can be called in any order.
 * Device names and failure reasons pass through escapedUtf8 before they enter a note.
 */
#include "scan/portnotes.h"

#include <algorithm>
#include <cmath>

#include "platform/failure.h"
#include "platform/vcl/sysutils.h"

namespace velorn {
namespace {

// "COM3 (/dev/ttyUSB0)", or "COM3" when the system names no device for it.
std::string portName(int port, std::string_view device) {
  std::string name = "COM" + std::to_string(port);
  if (!device.empty()) name += " (" + escapedUtf8(device) + ")";
  return name;
}

}  // namespace

std::string escapedUtf8(std::string_view utf8) {
  return textToUtf8(escapeControls(utf8ToText(utf8)));
}

std::string verdictName(Verdict verdict) {
  // There is no default, so a compiler can warn when a new verdict has no name here; until it gets
  // one it reads "no answer".
  switch (verdict) {
    case Verdict::Instrument:
      return "instrument";
    case Verdict::Slow:
      return "slow";
    case Verdict::Echo:
      return "echo/loopback";
    case Verdict::Streaming:
      return "streaming device";
    case Verdict::Noise:
      return "noise";
    case Verdict::NoAnswer:
      break;
  }
  return "no answer";
}

std::string openStatusName(bool opened, DWORD error) {
  if (opened) return "opens";
  switch (VxClassifyOpenError(error)) {
    case VxOpenFailure::Absent:
      return "absent";
    case VxOpenFailure::Busy:
      return "busy";
    case VxOpenFailure::PermissionDenied:
      return "permission denied";
    case VxOpenFailure::NotSerial:
      return "not a terminal";
    case VxOpenFailure::Other:
      break;
  }
  return "error";
}

std::string slowNote(const PortClass& c, double responseTimeMs) {
  if (c.answers.empty())
    return c.lateUnplaced ? "slow: answers late, at a rate a further query could not confirm"
                          : "slow: answers late; velorn-scan asks again to tell at which rate";
  const Answer& a = c.answers.front();
  // Room for a fifth more than was seen, in steps a user would type.
  const long suggested =
      std::max(long(responseTimeMs) + 50, long(std::ceil(a.latencyMs * 1.2 / 50)) * 50);
  // With a response time of 200 and a latency of 263 ms, 263 * 1.2 / 50 = 6.3 rounds up to 7, so
  // 350 beats 200 + 50 and the latency shows as 260. The other term keeps the advice above the
  // current setting when the latency is barely over it.
  return "slow: answers at " + std::to_string(a.baud) + " in about " +
         std::to_string(std::lround(a.latencyMs / 10) * 10) + " ms; try --timeout " +
         std::to_string(suggested);
}

std::string portStatusName(const PortResult& r, bool listed) {
  if (r.interrupted) return r.opened ? "interrupted" : "not probed";
  if (r.opened) {
    // Tested before lost() because notePortState can set both for a device that went away, and the
    // more exact word should win.
    if (r.vanished) return "disconnected";
    if (r.lost()) return "lost";
    return r.answered() ? "answered" : "silent";
  }
  // The system still lists it, but the device was gone when its turn came.
  if (listed && VxClassifyOpenError(r.failure.code) == VxOpenFailure::Absent) return "vanished";
  return openStatusName(false, r.failure.code);
}

bool unprobed(const PortResult& r, bool listed) {
  if (r.interrupted) return r.opened || listed;
  // The count catches a device that went after a reply: its rate is not marked lost, but the later
  // ones stay unprobed, as in 3 < 5.
  return r.opened ? r.lost() || r.probedRates() < r.rates.size() : listed;
}

std::string unprobedNote(const PortResult& r, std::string_view device) {
  const std::string status = portStatusName(r, true);
  if (r.interrupted) {
    if (!r.opened) return portName(r.port, device) + " not probed: the scan was stopped";
    // The rate in progress at the stop is not counted, since the scanner clears its probed flag.
    return portName(r.port, device) + " interrupted after " + std::to_string(r.probedRates()) +
           " of " + std::to_string(r.rates.size()) + " rates; the rest were not probed";
  }
  if (const RateResult* lost = r.firstLost()) {
    std::string note =
        portName(r.port, device) + " " + status + " at " + std::to_string(lost->baud) + " baud";
    if (!lost->failure.reason.empty()) note += ": " + escapedUtf8(lost->failure.reason);
    return note + "; the rates from there were not probed";
  }
  std::string note = portName(r.port, device) + " not probed: " + status;
  // The system's own words stand in only when no fuller reason was recorded; with both empty the
  // note ends at the status.
  const std::string& why = r.failure.reason.empty() ? r.failure.osText : r.failure.reason;
  if (!why.empty()) note += ": " + escapedUtf8(why);
  return note;
}

std::string kindNote(const PortResult& r, std::string_view device) {
  // A stopped scan saw only some of the rates, too little to say what the device is.
  if (!r.opened || r.interrupted) return {};
  const std::string port = portName(r.port, device);
  const PortClass c = r.classification();
  switch (const Verdict verdict = c.verdict) {
    case Verdict::Instrument:
    case Verdict::NoAnswer:
      return {};
    case Verdict::Slow:
      return port + " " + slowNote(c, r.responseTimeMs);
    case Verdict::Echo:
      return port +
             " looks like an echo or a loopback plug, not an instrument: it sends the query back";
    case Verdict::Streaming:
      return port +
             " looks like a streaming device, not an instrument: it sends without being asked, "
             "or says something different at each rate";
    case Verdict::Noise:
      return port +
             " looks like noise, not an instrument: its replies are mostly unreadable bytes "
             "(a wrong rate, or a device that does not speak text)";
    default:
      return port + " looks like " + verdictName(verdict) + ", not an instrument";
  }
}

std::string cutNote(const PortResult& r, std::string_view device) {
  std::string counts;
  for (const RateResult& rate : r.rates) {
    if (!rate.truncated()) continue;
    // Taken before the append, as empty counts mark the first cut reply. Two of them give ": 5000
    // bytes received at 9600 baud, 7000 received at 19200 baud".
    const bool first = counts.empty();
    counts += (first ? ": " : ", ") + std::to_string(rate.received()) + (first ? " bytes" : "") +
              " received at " + std::to_string(rate.baud) + " baud";
  }
  if (counts.empty()) return {};
  return portName(r.port, device) + " replies cut to their first " +
         std::to_string(kReplyKeepBytes) + " bytes" + counts;
}

}  // namespace velorn
