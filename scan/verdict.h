// What a scan recorded at each rate of a port, and the one place that decides
// from those records what each rate gave and what the port is. Collecting and
// deciding are kept apart: the scan loop only writes down what happened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.h"
#include "serial/line.h"

namespace velorn {

/// The rate recorded for a line whose rate is set elsewhere (a raw TCP port,
/// whose server fixes it): no rate of the scan's own.
inline constexpr int kFixedRate = 0;

/// A read made right after one that held nothing but the query sent back: an
/// instrument whose echo is on sends its answer after the echo, and the read
/// ended on the echo's own line end.
struct FollowRead {
  std::string raw;
  std::uint64_t received = 0;
  bool terminated = false;
  bool timedOut = false;
  bool truncated = false;
  double endMs = 0;
  double lastByteMs = 0;
};

/// One query and the read after it, as it happened. Times are milliseconds from
/// the port's open, on the monotonic clock.
struct Exchange {
  std::string flushed;   // bytes queued when the query was due, discarded unread by its flush
  double flushedMs = 0;  // when they were taken
  std::string sent;      // what went out (empty when nothing was written)
  double sentMs = 0;
  std::string raw;  // what the read took, at most the keep limit
  std::uint64_t received = 0;
  bool terminated = false;  // the read ended on its terminator
  bool timedOut = false;
  bool truncated = false;  // raw holds only the first bytes of the read
  double endMs = 0;        // when the read ended
  double lastByteMs = 0;   // when its last byte came (when it received any)
  // Not made at all: a quick identification asks once per rate and keeps
  // that exchange as the listed one.
  bool skipped = false;
  // The read after a reply that was only the query sent back (none otherwise).
  // The listed reply stays what the described read took; the verdict judges
  // the answer that followed the echo.
  std::optional<FollowRead> afterEcho = std::nullopt;
};

/// A further exchange after the described pass, at one rate, with a longer
/// deadline: settles whether the port answers at that rate, and how fast.
struct Confirmation {
  int baud = 0;
  Exchange exchange;
  double deadlineMs = 0;
};

/// What one baud rate gave. The two exchanges are recorded whole; the list line
/// comes from the second. The flags below them are filled in by classifyPort.
struct RateResult {
  int baud = 0;  // kFixedRate on a line whose rate is fixed elsewhere (a raw TCP port)
  // Which of the scan's queries the exchanges recorded here sent (0: the first;
  // a later one only when those before it got no byte back at this rate).
  std::size_t query = 0;
  // The bytes that ended the query instead of its own CR LF: "\n" or "\r" for
  // a further try at a port that gave no answer; empty in the pass.
  std::string queryEnd;
  // How the rate reached the line; a reply at a rate a device server did not
  // apply is no answer at that rate.
  RateOutcome applied;
  // Nothing was sent at this rate: the port was gone, or the scan stopped.
  bool probed = true;
  Exchange first;  // the waking query
  // The listed (second) exchange; elapsedMs is from its send to its read's end.
  Exchange second;
  std::u16string reply;  // the reply text as listed (trimmed)
  // Shorthands of the second exchange, as the outputs report them.
  const std::string& raw() const { return second.raw; }
  std::uint64_t received() const { return second.received; }
  bool truncated() const { return second.truncated; }
  bool timedOut() const { return second.timedOut; }
  bool terminated() const { return second.terminated; }
  double elapsedMs() const { return second.endMs - second.sentMs; }
  // The port was lost at this rate: it could not be reopened (another program
  // took it, the device went away) or the device vanished during the exchange.
  // The line still says "No Response." as the window's does.
  bool lost = false;
  VxFailure failure;  // why

  // --- decided by classifyPort ---
  // Text no query asked for arrived at this rate: while no answer was due
  // (nothing asked yet, or the last exchange had ended with its terminator).
  bool unsolicited = false;
  std::size_t unsolicitedBytes = 0;
  bool garbled = false;  // the reply holds bytes that are not printable text
  bool echo = false;     // the reply is the query sent back
  bool cut = false;      // the reply was cut and never terminated (a stream, a flood)
  // Text here may be the late reply to a query sent at this earlier rate (0: none).
  int lateFrom = 0;
};

/// What a port seems to be, from all its rates.
enum class Verdict {
  Instrument,  // answers with the same text, only when asked, within the response time
  Slow,        // answers, but only after the response time
  Echo,        // sends the query back (a loopback plug, an echoing device)
  Streaming,   // sends on its own, floods, or its "replies" differ from rate to rate
  Noise,       // nothing but bytes that are not text
  NoAnswer,    // never replied (or did not open)
};

/// A rate the port is known to answer at, and how long it took.
struct Answer {
  int baud = 0;
  double latencyMs = 0;
  bool confirmed = false;  // by a further exchange, not by the pass alone
};

/// A rate to confirm with a further exchange, and how long to wait there.
struct ConfirmRequest {
  int baud = 0;
  double deadlineMs = 0;
};

/// Everything classifyPort decides for a port.
struct PortClass {
  std::vector<RateResult> rates;  // the records with their flags filled in
  Verdict verdict = Verdict::NoAnswer;
  std::vector<Answer> answers;  // in rate order; never a rate it does not answer at
  std::u16string identification;
  // Text came late, and the pass alone cannot tell from which rate: these
  // exchanges would settle it, cheapest first. Empty once settled.
  std::vector<ConfirmRequest> toConfirm;
  bool lateUnplaced = false;  // late text whose rate nobody could confirm
  // The answers end with these line-end bytes, not with the terminator the
  // reads wait for (an instrument ending its lines with LF, read up to CR):
  // each read waited out its time. Empty when they ended on the terminator.
  std::string otherLineEnd;
  // The answers came after the query sent back (an instrument whose echo is
  // on): the listed replies begin with the echo, or are only the echo.
  bool echoed = false;
  // Found by a query with another ending than its own (see PortResult's
  // endingTries): that ending ("\n" or "\r"); empty when the pass found it.
  std::string queryEnd;

  /// The rates of answers, in rate order.
  std::vector<int> answeringBauds() const;
};

/// A reply that ended (on its terminator, or on another line end followed by
/// quiet), holds text, nothing but printable text, and is not the query sent back.
bool cleanReply(const Exchange& e);

/// @p bytes are nothing but @p sent sent back (line ends and blanks aside).
bool isEcho(std::string_view bytes, std::string_view sent);

/// With one exchange per rate: the last rate of @p rates gave a clean
/// identification that a second exchange there confirmed, so that the port is
/// an instrument at that rate (see classifyPort).
bool firstHitFound(const std::vector<RateResult>& rates, double responseTimeMs);

/// What ended the answer at @p rate: "\r", "\n", "\r\n", or "" when no line
/// end did (the read took what came in its time). A CR read as the terminator
/// is CR LF when the next exchange's flush found an LF waiting.
std::string replyLineEnd(const RateResult& rate);

/// "CR", "LF", "CR LF" or "none" for a line end of replyLineEnd.
std::string lineEndName(std::string_view lineEnd);

/// Share of @p bytes that is printable ASCII (or tab), after leading and
/// trailing control bytes (line ends, the terminator) are set aside; 1 for none.
double printableShare(std::string_view bytes);

/// The reply holds nothing but printable text (see printableShare).
bool printableText(std::string_view bytes);

/// Decides the flags of every rate and the port's verdict from its records and
/// the confirmations made so far. Pure: the same records give the same answer.
/// @param responseTimeMs the pass's response time
PortClass classifyPort(const std::vector<RateResult>& rates,
                       const std::vector<Confirmation>& confirmations, double responseTimeMs);

}  // namespace velorn
