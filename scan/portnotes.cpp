/*
 * Turns scan results into short status words and sentences for the user. The word functions map
 * error codes, verdicts and port state to fixed wording; the note functions build on them, on the
 * port's name and on the verdict that PortResult::classification() works out. Nothing here keeps
 * state or touches a port. Several notes come back empty when there is nothing to tell, while
 * unprobedNote expects a port already known to be unprobed.
 */
#include "scan/portnotes.h"

#include <algorithm>
#include <cmath>

#include "platform/failure.h"
#include "platform/vcl/sysutils.h"

namespace velorn {
namespace {

// "COM3 (/dev/ttyUSB0)", or "COM3" when the system names no device for it;
// a network port's URL.
std::string portName(const PortResult& port, std::string_view device) {
  std::string name = port.name();
  if (!device.empty() && !port.network) name += " (" + escapedUtf8(device) + ")";
  return name;
}

}  // namespace

std::string connectStatusName(DWORD error) {
  switch (error) {
    case ERROR_CONNECTION_REFUSED:
      return "refused";
    case ERROR_HOST_UNREACHABLE:
    case ERROR_NETWORK_UNREACHABLE:
      return "unreachable";
    case ERROR_SEM_TIMEOUT:
    case ERROR_TIMEOUT:
      return "timed out";
    case ERROR_BAD_NET_NAME:
      return "unknown host";
    case ERROR_NETNAME_DELETED:
    case ERROR_CONNECTION_ABORTED:
      return "disconnected";
    default:
      return "error";
  }
}

namespace {

// The rate of a list line, in words: "4800 baud", or how a device server sets it.
std::string rateName(const RateResult& rate) {
  // A fixed rate is probed under the marker kFixedRate instead of a real speed, so its number must
  // not be printed.
  return rate.applied.kind == RateOutcome::Fixed ? "the server's fixed rate"
                                                 : std::to_string(rate.baud) + " baud";
}

}  // namespace

std::string escapedUtf8(std::string_view utf8) {
  // Controls are escaped on the UTF-16 text, hence the conversion there and back.
  return textToUtf8(escapeControls(utf8ToText(utf8)));
}

std::string verdictName(Verdict verdict) {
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
    // Leaves the switch so that the return below serves both this case and a value outside the
    // enum.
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
  // Without a confirmed rate there is no latency to reckon with, so neither text suggests a time.
  if (c.answers.empty())
    return c.lateUnplaced ? "slow: answers late, at a rate a further query could not confirm"
                          : "slow: answers late; velorn-scan asks again to tell at which rate";
  // Every rate it answers at, as "instrument at" names them, and the slowest
  // of their answers, which the suggested time must cover.
  std::string rates;
  double latencyMs = 0;
  for (const Answer& a : c.answers) {
    rates += rates.empty() ? "" : ",";
    rates += a.baud != kFixedRate ? std::to_string(a.baud) : "the server's fixed rate";
    latencyMs = std::max(latencyMs, a.latencyMs);
  }
  // Room for a fifth more than was seen, in steps a user would type.
  const long suggested =
      std::max(long(responseTimeMs) + 50, long(std::ceil(latencyMs * 1.2 / 50)) * 50);
  // The latency is shown to the nearest 10 ms, but the suggestion comes from the unrounded value.
  // With a response time of 250 and a slowest answer of 323 ms, 387.6 goes up to the next step of
  // 50, 400, which beats 250 + 50; the note says "about 320 ms; try --timeout 400". The other term
  // keeps the suggestion above the present time when the latency is small.
  return "slow: answers at " + rates + " in about " +
         std::to_string(std::lround(latencyMs / 10) * 10) + " ms; try --timeout " +
         std::to_string(suggested);
}

std::string lineEndNote(const PortClass& c) {
  if (c.verdict != Verdict::Instrument || c.otherLineEnd.empty()) return {};
  std::string name, notation;
  // Builds two spellings side by side: CR followed by LF becomes "CR LF" for reading and "#13#10",
  // without a space, for the option. A byte other than CR is written as LF.
  for (const char b : c.otherLineEnd) {
    name += name.empty() ? "" : " ";
    name += b == '\r' ? "CR" : "LF";
    notation += b == '\r' ? "#13" : "#10";
  }
  return "answers with replies ended by " + name +
         ", not by the terminator its reads wait for: each read waits out the response time; "
         "--terminator '" +
         notation + "' ends them at once";
}

std::string answerNote(const PortClass& c) {
  if (c.verdict != Verdict::Instrument) return {};
  std::string note;
  if (c.echoed)
    note =
        "sends each query back before it answers (its echo is on): the listed responses show "
        "the echo, and the identification is what followed it";
  // Both clauses start with a verb, so the text reads on from a port name, as kindNote uses it,
  // and "; it " joins them when the echo is on too.
  if (const std::string ends = lineEndNote(c); !ends.empty())
    note += (note.empty() ? "" : "; it ") + ends;
  return note;
}

std::string portStatusName(const PortResult& r, bool listed) {
  if (r.interrupted) return r.opened ? "interrupted" : "not probed";
  if (r.opened) {
    // Must come before the lost test: notePortState marks the rate lost as well when the device
    // vanishes, and the port would then read "lost".
    if (r.vanished) return "disconnected";
    if (r.lost()) return "lost";
    return r.answered() ? "answered" : "silent";
  }
  // Connection failures have their own wording, so they are kept from the serial classification
  // below.
  if (r.network) return connectStatusName(r.failure.code);
  // The system still lists it, but the device was gone when its turn came.
  if (listed && VxClassifyOpenError(r.failure.code) == VxOpenFailure::Absent) return "vanished";
  return openStatusName(false, r.failure.code);
}

bool unprobed(const PortResult& r, bool listed) {
  // A network port was asked for by name: one that does not connect is unprobed.
  listed = listed || r.network.has_value();
  // A stop after the open leaves rates undone whether or not the port is listed; one before it
  // matters only for a port known to exist.
  if (r.interrupted) return r.opened || listed;
  // The count catches a device that left right after replying, where the rate is not marked lost:
  // gone at the second of six rates, it has 2 probed out of 6. Rates skipped after a first hit
  // never enter the list, so they do not count here.
  return r.opened ? r.lost() || r.probedRates() < r.rates.size() : listed;
}

std::string unprobedNote(const PortResult& r, std::string_view device) {
  // Passing true for listed makes a device absent at the open read "vanished" instead of "absent".
  // Call this only where unprobed() holds, as a port that answered would still get a note.
  const std::string status = portStatusName(r, true);
  if (r.interrupted) {
    if (!r.opened) return portName(r, device) + " not probed: the scan was stopped";
    // probePort keeps listing the remaining rates after a stop, with probed cleared, and clears it
    // for the rate cut short too: a stop during the third of six gives "after 2 of 6".
    return portName(r, device) + " interrupted after " + std::to_string(r.probedRates()) + " of " +
           std::to_string(r.rates.size()) + " rates; the rest were not probed";
  }
  if (const RateResult* lost = r.firstLost()) {
    std::string note = portName(r, device) + " " + status + " at " + rateName(*lost);
    if (!lost->failure.reason.empty()) note += ": " + escapedUtf8(lost->failure.reason);
    return note + "; the rates from there were not probed";
  }
  std::string note = portName(r, device) + " not probed: " + status;
  // The system's own text stands in when no reason was recorded; with both empty the note ends at
  // the status.
  const std::string& why = r.failure.reason.empty() ? r.failure.osText : r.failure.reason;
  if (!why.empty()) note += ": " + escapedUtf8(why);
  return note;
}

std::string kindNote(const PortResult& r, std::string_view device) {
  // A stopped scan saw only part of the rates, too little to say what the device looks like.
  if (!r.opened || r.interrupted) return {};
  const std::string port = portName(r, device);
  // Kept in a local because each call classifies the records anew.
  const PortClass c = r.classification();
  switch (const Verdict verdict = c.verdict) {
    case Verdict::Instrument:
      if (const std::string note = answerNote(c); !note.empty()) return port + " " + note;
      return {};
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
             "(a wrong rate or frame, such as 7E1 read as 8N1, or a device that does not speak "
             "text)";
    default:
      return port + " looks like " + verdictName(verdict) + ", not an instrument";
  }
}

std::string serverRateNote(const PortResult& r) {
  if (!r.network) return {};
  std::string refused, silent;
  // When more than one rate was probed and all of them went unconfirmed, one general note replaces
  // the lists. A single unconfirmed rate is no pattern, so it is reported by its number.
  std::size_t probed = 0, unconfirmed = 0;
  for (const RateResult& rate : r.rates) {
    // Rates listed after the port was gone had no query sent, so they say nothing about the
    // server.
    if (!rate.probed) continue;
    ++probed;
    if (rate.applied.kind == RateOutcome::Unconfirmed) ++unconfirmed;
    // Asked for 9600 while the server reports 19200, this adds "9600 (it set 19200)".
    if (rate.applied.kind == RateOutcome::NotApplied)
      refused += (refused.empty() ? "" : ", ") + std::to_string(rate.baud) + " (it set " +
                 std::to_string(rate.applied.serverBaud) + ")";
    else if (rate.applied.kind == RateOutcome::Unconfirmed)
      silent += (silent.empty() ? "" : ", ") + std::to_string(rate.baud);
  }
  // A server that confirmed nothing at all does not take RFC 2217's settings.
  if (probed > 1 && unconfirmed == probed)
    return r.name() + ": the server confirmed none of the rates (no answer to RFC 2217's " +
           "settings): the line may not run at the rates its lines name; if the server " +
           "passes bytes as they are, scan it as a raw tcp:// port";
  // Both lists may be filled; whichever part comes first brings the port's name, and the second
  // follows after a semicolon.
  std::string note;
  if (!refused.empty())
    note = r.name() + ": the server did not apply " + refused +
           "; replies there are not counted as answers at those rates";
  if (!silent.empty())
    note += (note.empty() ? r.name() + ": " : "; ") + "the server did not confirm " + silent +
            " within its time; replies there may have come at another rate";
  return note;
}

std::string cutNote(const PortResult& r, std::string_view device) {
  std::string counts;
  for (const RateResult& rate : r.rates) {
    if (!rate.truncated()) continue;
    // Only the first entry carries the colon and the unit, as in ": 9000 bytes received at 4800
    // baud, 8500 received at 9600 baud".
    const bool first = counts.empty();
    counts += (first ? ": " : ", ") + std::to_string(rate.received()) + (first ? " bytes" : "") +
              " received at " + rateName(rate);
  }
  if (counts.empty()) return {};
  return portName(r, device) + " replies cut to their first " + std::to_string(kReplyKeepBytes) +
         " bytes" + counts;
}

}  // namespace velorn
