#include "scan/scanner.h"

#include <algorithm>
#include <chrono>

#include "comm/communication.h"
#include "platform/failure.h"
#include "platform/vcl/sysutils.h"
#include "platform/vcl/vcl.h"
#include "serial/vxcomport.h"

namespace velorn {
namespace {

std::u16string number(long long n) {
  return asciiToText(std::to_string(n));
}

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The listed text of a reply that may have been cut at the read limit: the
// prefix of what the whole reply would list (on a double-byte page, a pair cut
// in two ends it as the byte kept). When a dropped byte would have survived the
// trailing trim, the kept bytes are all inside the listed text.
std::u16string listedReply(const std::string& raw, const ReadTally& tally) {
  return tally.nonBlankDropped ? ansiToText(raw) : replyText(raw);
}

// Reads the reply to what @p e sent, and writes down how the read ended.
template <class Record>
void readInto(TVXComPort& com, Record& e, Clock::time_point t0) {
  e.raw = com.Read();
  e.endMs = msSince(t0);
  e.timedOut = com.TimedOut();
  e.received = com.LastRead().received;
  e.truncated = com.LastRead().truncated;
  e.terminated = com.LastRead().terminated;
  if (e.received > 0)
    e.lastByteMs =
        std::chrono::duration<double, std::milli>(com.LastRead().lastByteAt - t0).count();
}

// One query and its read, written down as they happen: the described exchange
// (20 ms quiet, flush, write) through SendBytesNoting, then the read.
Exchange exchange(TVXComPort& com, const std::string& wire, Clock::time_point t0) {
  Exchange e;
  e.flushed = SendBytesNoting(com, wire);
  e.flushedMs = e.sentMs = msSince(t0);
  if (com.Opened()) e.sent = wire;
  readInto(com, e, t0);
  // An instrument whose echo is on sends the query back before its answer,
  // and the read ends on the echo's own line end: its answer is read too.
  if (e.terminated && !e.truncated && isEcho(e.raw, e.sent)) {
    FollowRead f;
    readInto(com, f, t0);
    e.afterEcho = std::move(f);
  }
  return e;
}

// After a rate's exchange: was the port there for it? A port the component
// could not reopen is closed now, and the last open's failure says why; an
// open port whose status query fails has lost its device, and that query's own
// failure says why. Neither check waits or touches the line.
// @return whether the port is gone for the rest of the scan.
bool notePortState(TVXComPort& com, RateResult& rate, PortResult& port) {
  const bool open = com.Opened();
  if (open && com.QueueStatusOk()) return false;
  if (!open) rate.second.timedOut = false;  // the read never ran
  VxFailure failure = com.LastFailure();
  if (failure.code == ERROR_SUCCESS)
    failure.code = open ? ERROR_DEVICE_NOT_CONNECTED : ERROR_GEN_FAILURE;
  if (open || failure.code == ERROR_DEVICE_NOT_CONNECTED ||
      VxClassifyOpenError(failure.code) == VxOpenFailure::Absent)
    port.vanished = true;
  rate.lost = true;
  rate.failure = std::move(failure);
  return true;
}

// Settles text that came late in the pass: one exchange at a time, at the rate
// the records name first, with the deadline they give, until one answers or
// none is left to try.
void confirmLateText(TVXComPort& com, PortResult& result, const ScanOptions& options,
                     ScanObserver& observer, Clock::time_point t0) {
  constexpr int kMostConfirmations = 6;
  const DWORD responseTime = com.ResponseTime();
  for (int n = 0; n < kMostConfirmations && !observer.stopRequested(); ++n) {
    const PortClass c = classifyPort(result.rates, result.confirmations, result.responseTimeMs);
    if (c.toConfirm.empty()) break;
    const ConfirmRequest& ask = c.toConfirm.front();
    // The query that rate was asked with.
    const auto asked = std::find_if(result.rates.begin(), result.rates.end(),
                                    [&](const RateResult& r) { return r.baud == ask.baud; });
    const std::string wire = options.wireBytes(asked == result.rates.end() ? 0 : asked->query);
    com.SetBaud(ask.baud);
    if (!com.Opened()) break;
    Confirmation conf;
    conf.baud = ask.baud;
    conf.deadlineMs = ask.deadlineMs;
    // Whatever is queued is from before this rate: it goes, unread.
    conf.exchange.flushed = com.TakeQueued();
    com.Flush();
    conf.exchange.flushedMs = conf.exchange.sentMs = msSince(t0);
    if (com.Write(wire)) conf.exchange.sent = wire;
    com.SetResponseTime(static_cast<DWORD>(ask.deadlineMs));
    readInto(com, conf.exchange, t0);
    com.SetResponseTime(responseTime);
    result.confirmations.push_back(std::move(conf));
  }
}

// A rate's two exchanges with each query in turn until one gets a byte back.
void exchangeBothInTurn(TVXComPort& com, RateResult& rate, const ScanOptions& options,
                        std::string& early, Clock::time_point t0) {
  for (std::size_t q = 0; q < options.queryCount(); ++q) {
    const std::string wire = options.wireBytes(q);
    rate.query = q;
    rate.first = exchange(com, wire, t0);
    rate.first.flushed.insert(0, early);
    early.clear();
    rate.second = exchange(com, wire, t0);
    if (rate.first.received || rate.second.received || !com.Opened()) break;
  }
}

// A quick identification's exchange at one rate: one per query in turn until
// one gets a byte back. A clean reply is asked again, so that the verdict has
// two answers alike to go by (a chatty device's line is no identification);
// otherwise the one exchange is the listed one.
void exchangeOnceInTurn(TVXComPort& com, RateResult& rate, const ScanOptions& options,
                        std::string& early, Clock::time_point t0) {
  Exchange e;
  for (std::size_t q = 0; q < options.queryCount(); ++q) {
    rate.query = q;
    e = exchange(com, options.wireBytes(q), t0);
    e.flushed.insert(0, early);
    early.clear();
    if (e.received || !com.Opened()) break;
  }
  if (cleanReply(e) && e.flushed.empty()) {
    rate.first = std::move(e);
    rate.second = exchange(com, options.wireBytes(rate.query), t0);
  } else {
    rate.first.skipped = true;
    rate.second = std::move(e);
  }
}

// One query and its read without the described exchange's quiet: what is
// queued is taken and flushed, the query written, the reply read.
Exchange quickExchange(TVXComPort& com, const std::string& wire, Clock::time_point t0) {
  Exchange e;
  e.flushed = com.TakeQueued();
  com.Flush();
  e.flushedMs = e.sentMs = msSince(t0);
  if (com.Write(wire)) e.sent = wire;
  readInto(com, e, t0);
  return e;
}

// A port silent in the pass may parse only queries ended by LF, or only by CR:
// at each rate, each query ended by LF, then by CR, one exchange each. A clean
// reply is asked once more, so that two answers alike make it an instrument;
// the first such try ends the search. Replies are read as in the pass: up to
// the terminator, or ended by another line end and quiet (see cleanReply).
void tryOtherQueryEnds(TVXComPort& com, PortResult& result, const ScanOptions& options,
                       const std::vector<int>& bauds, bool fixedRate, ScanObserver& observer,
                       Clock::time_point t0) {
  static constexpr std::string_view kEnds[] = {"\n", "\r"};
  for (int baud : bauds) {
    if (!fixedRate) com.SetBaud(baud);
    for (const std::string_view end : kEnds)
      for (std::size_t q = 0; q < options.queryCount(); ++q) {
        if (observer.stopRequested() || !com.Opened()) return;
        RateResult tryRate;
        tryRate.baud = baud;
        tryRate.applied = com.RateApplied();
        tryRate.query = q;
        tryRate.queryEnd = end;
        tryRate.first.skipped = true;
        const std::string wire = options.wireBytes(q, end);
        tryRate.second = quickExchange(com, wire, t0);
        if (cleanReply(tryRate.second) && tryRate.second.flushed.empty()) {
          tryRate.first = std::move(tryRate.second);
          tryRate.second = quickExchange(com, wire, t0);
        }
        tryRate.reply = listedReply(tryRate.second.raw, com.LastRead());
        result.endingTries.push_back(std::move(tryRate));
        if (firstHitFound({result.endingTries.back()}, result.responseTimeMs)) return;
      }
  }
}

}  // namespace

ScanOptions::ScanOptions() {
  for (int n = 1; n <= 100; ++n) ports.push_back(n);
}

std::string ScanOptions::wireBytes() const {
  return wireBytes(0);
}

std::string ScanOptions::wireBytes(std::size_t index) const {
  if (send) return *send;
  return queryWireBytes(index == 0 || index > moreQueries.size() ? query : moreQueries[index - 1]);
}

std::string ScanOptions::wireBytes(std::size_t index, std::string_view end) const {
  if (send) return *send;
  std::string wire = wireBytes(index);
  wire.resize(wire.size() - 2);  // its own CR LF
  return wire.append(end);
}

std::string ScanOptions::queryShown(std::size_t index) const {
  if (send) return *send;
  return (index == 0 || index > moreQueries.size() ? query : moreQueries[index - 1]) + "?";
}

void ScanOptions::addNetwork(const std::vector<NetAddress>& targets) {
  for (const auto& t : targets) {
    ports.push_back(kFirstNetworkPort + int(network.size()));
    network.push_back(t);
  }
}

const NetAddress* ScanOptions::networkTarget(int port) const {
  const int i = port - kFirstNetworkPort;
  return i >= 0 && std::size_t(i) < network.size() ? &network[std::size_t(i)] : nullptr;
}

std::string ScanOptions::portName(int port) const {
  const NetAddress* target = networkTarget(port);
  return target ? target->url() : "COM" + std::to_string(port);
}

std::string PortResult::name() const {
  return network ? network->url() : "COM" + std::to_string(port);
}

const RateResult* PortResult::firstLost() const {
  for (const auto& r : rates)
    if (r.lost) return &r;
  return nullptr;
}

bool PortResult::answered() const {
  for (const auto& r : rates)
    if (!r.reply.empty()) return true;
  for (const auto& r : endingTries)
    if (!r.reply.empty()) return true;
  return false;
}

std::size_t PortResult::probedRates() const {
  return std::size_t(
      std::count_if(rates.begin(), rates.end(), [](const RateResult& r) { return r.probed; }));
}

PortClass PortResult::classification() const {
  PortClass c = classifyPort(rates, confirmations, responseTimeMs);
  if (c.verdict != Verdict::NoAnswer || endingTries.empty()) return c;
  // The pass's rates stay as they were listed; what the port is comes from the
  // try that found it (the last one made).
  if (!firstHitFound({endingTries.back()}, responseTimeMs)) return c;
  const PortClass found = classifyPort({endingTries.back()}, {}, responseTimeMs);
  c.verdict = found.verdict;
  c.answers = found.answers;
  c.identification = found.identification;
  c.otherLineEnd = found.otherLineEnd;
  c.echoed = found.echoed;
  c.queryEnd = endingTries.back().queryEnd;
  return c;
}

void ScanObserver::rateDone(const PortResult& port, const RateResult& rate) {
  line(rateLine(port, rate));
}

std::vector<std::u16string> scanHeaderLines(const ScanOptions& options) {
  const std::string shown = options.send ? *options.send : options.query + "?";
  return {u" ", u"Starting Scan...", u"Checking for unit with \"" + ansiToText(shown) + u"\" "};
}

namespace {

std::u16string rateLine(std::u16string_view port, const RateResult& rate) {
  const std::u16string baud =
      rate.applied.kind == RateOutcome::Fixed ? u"fixed by the server" : number(rate.baud);
  std::u16string line = u"Port # " + std::u16string(port) + u", Baud Rate: " + baud;
  if (rate.reply.empty()) return line + u", No Response.";
  return line + u", Response: " + rate.reply;
}

}  // namespace

std::u16string rateLine(int port, const RateResult& rate) {
  return rateLine(number(port), rate);
}

std::u16string rateLine(const PortResult& port, const RateResult& rate) {
  return port.network ? rateLine(utf8ToText(port.network->url()), rate) : rateLine(port.port, rate);
}

void prepareForScan(TVXComPort& com, const ScanOptions& options) {
  com.SetEndOfResponseRaw(options.terminator);
  com.SetAllowEvents(false);
  com.SetShowErrors(false);
  com.SetResponseTime(options.responseTime);
  com.SetParity(options.parity);
  com.SetDataBits(options.dataBits);
  com.SetStopBits(options.stopBits);
  com.SetHandshaking(options.handshake);
  com.SetReadLimit(kReplyKeepBytes);
}

PortResult probePort(TVXComPort& com, int port, const ScanOptions& options,
                     ScanObserver& observer) {
  PortResult result;
  result.port = port;
  result.responseTimeMs = options.responseTime;
  const NetAddress* target = options.networkTarget(port);
  if (target) result.network = *target;
  observer.portStarted(port);
  com.SetAddress(target ? target->url() : std::string());
  com.SetConnectTime(options.connectTimeout);
  com.SetPort(port);
  if (!com.Open()) {
    result.failure = com.LastFailure();
    observer.portFinished(result);
    return result;
  }
  const auto t0 = Clock::now();
  result.opened = true;
  // Whatever came between the open and now was sent unasked; the first
  // exchange's flush takes it with anything else queued before its query.
  std::string early = com.TakeQueued();
  com.Flush();
  // A raw TCP port runs at the rate set on its server: one probe says all there
  // is, where six would list one answer as six rates.
  const bool fixedRate = com.RateApplied().kind == RateOutcome::Fixed;
  const std::vector<int> bauds = fixedRate ? std::vector<int>{kFixedRate} : options.bauds;
  bool gone = false;
  for (int baud : bauds) {
    RateResult rate;
    rate.baud = baud;
    Application->ProcessMessages();
    if (observer.stopRequested()) {
      result.interrupted = true;
    } else if (gone) {
      // Nothing more is sent to a port known gone, nor is it reopened; the
      // list still gets the line the window would show.
      rate.probed = false;
      rate.applied = com.RateApplied();
      observer.rateDone(result, rate);
    } else {
      if (!fixedRate) com.SetBaud(baud);
      rate.applied = com.RateApplied();
      // Two queries, the second reply counts: the first wakes a device and
      // clears whatever it had pending.
      if (options.firstHit)
        exchangeOnceInTurn(com, rate, options, early, t0);
      else
        exchangeBothInTurn(com, rate, options, early, t0);
      rate.reply = listedReply(rate.second.raw, com.LastRead());
      // A reply that came before the device went is still a reply.
      gone = notePortState(com, rate, result);
      if (gone && !rate.reply.empty()) rate.lost = false;
      // A stop ends the read in progress: that rate was not probed to the end,
      // and a line would tell what it did not see.
      if (observer.stopRequested())
        result.interrupted = true;
      else
        observer.rateDone(result, rate);
    }
    if (result.interrupted) rate.probed = false;
    result.rates.push_back(std::move(rate));
    // The rates after the first clean identification are left untried.
    if (options.firstHit && !gone && !result.interrupted &&
        firstHitFound(result.rates, result.responseTimeMs))
      break;
  }
  if (!result.interrupted) Application->ProcessMessages();
  if (options.confirm && !gone && !result.interrupted && !fixedRate)
    confirmLateText(com, result, options, observer, t0);
  if (options.otherQueryEnds && !options.send && !gone && !result.interrupted &&
      result.classification().verdict == Verdict::NoAnswer)
    tryOtherQueryEnds(com, result, options, bauds, fixedRate, observer, t0);
  result.rates = result.classification().rates;
  com.Close();
  observer.portFinished(result);
  return result;
}

bool scanPorts(TVXComPort& com, const ScanOptions& options, ScanObserver& observer) {
  for (const auto& l : scanHeaderLines(options)) observer.line(l);
  prepareForScan(com, options);
  for (int port : options.ports) {
    if (observer.stopRequested()) return false;
    probePort(com, port, options, observer);
    if (observer.stopRequested()) return false;
  }
  observer.line(kScanDoneLine);
  return true;
}

}  // namespace velorn
