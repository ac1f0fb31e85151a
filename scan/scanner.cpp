#include "scan/scanner.h"

#include <chrono>

#include "comm/communication.h"
#include "platform/vcl/sysutils.h"
#include "platform/vcl/vcl.h"
#include "platform/win32/vxerror.h"
#include "platform/win32/vxext.h"
#include "serial/vxcomport.h"

namespace velorn {
namespace {

std::u16string number(long long n) {
  return asciiToText(std::to_string(n));
}

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The listed text of a reply that may have been cut at the read limit: the
// prefix of what the whole reply would list. When a dropped byte would have
// survived the trailing trim, the kept bytes are all inside the listed text.
std::u16string listedReply(const std::string& raw, const ReadTally& tally) {
  return tally.nonBlankDropped ? ansiToText(raw) : replyText(raw);
}

// After a rate's exchange: was the port there for it? A port the component
// could not reopen is closed now, and the last open's error says why; an open
// port whose status query fails has lost its device. Neither check waits or
// touches the line.
void notePortState(TVXComPort& com, RateResult& rate, PortResult& port) {
  DWORD error = 0;
  if (!com.Opened()) {
    error = GetLastError();
    if (error == ERROR_SUCCESS) error = ERROR_GEN_FAILURE;
    rate.timedOut = false;  // the read never ran: what the component says is from an earlier one
  } else {
    if (com.QueueStatusOk()) return;
    error = ERROR_DEVICE_NOT_CONNECTED;
  }
  if (error == ERROR_DEVICE_NOT_CONNECTED || VxClassifyOpenError(error) == VxOpenFailure::Absent)
    port.vanished = true;
  // A reply that came before the device went is still a reply.
  if (!rate.reply.empty()) return;
  rate.lost = true;
  rate.error = error;
  rate.reason = VxLastErrorText();
}

}  // namespace

ScanOptions::ScanOptions() {
  for (int n = 1; n <= 100; ++n) ports.push_back(n);
}

std::string ScanOptions::wireBytes() const {
  return send ? *send : queryWireBytes(query);
}

const RateResult* PortResult::firstLost() const {
  for (const auto& r : rates)
    if (r.lost) return &r;
  return nullptr;
}

bool PortResult::answered() const {
  for (const auto& r : rates)
    if (!r.reply.empty()) return true;
  return false;
}

Verdict PortResult::verdict() const {
  const std::u16string* text = nullptr;
  bool differs = false, unsolicited = false, replied = false;
  for (const auto& r : rates) {
    unsolicited = unsolicited || r.unsolicited;
    replied = replied || !r.reply.empty();
    if (r.reply.empty() || r.garbled) continue;
    // An instrument says the same at every rate it understands; a device that
    // streams shows whatever it was sending at the moment.
    if (text && *text != r.reply) differs = true;
    text = &r.reply;
  }
  if (unsolicited || differs) return Verdict::Streaming;
  if (text) return Verdict::Instrument;
  return replied ? Verdict::Noise : Verdict::NoAnswer;
}

std::vector<int> PortResult::answeringRates() const {
  std::vector<int> bauds;
  for (const auto& r : rates)
    if (!r.reply.empty() && !r.garbled) bauds.push_back(r.baud);
  return bauds;
}

bool mostlyUnprintable(std::string_view bytes) {
  std::size_t odd = 0;
  for (unsigned char b : bytes)
    if ((b < 0x20 || b > 0x7E) && b != '\t' && b != '\r' && b != '\n') ++odd;
  return odd * 2 > bytes.size();
}

void ScanObserver::rateDone(int port, const RateResult& rate) {
  line(rateLine(port, rate));
}

std::vector<std::u16string> scanHeaderLines(const ScanOptions& options) {
  const std::string shown = options.send ? *options.send : options.query + "?";
  return {u" ", u"Starting Scan...", u"Checking for unit with \"" + ansiToText(shown) + u"\" "};
}

std::u16string rateLine(int port, const RateResult& rate) {
  std::u16string line = u"Port # " + number(port) + u", Baud Rate: " + number(rate.baud);
  if (rate.reply.empty()) return line + u", No Response.";
  return line + u", Response: " + rate.reply;
}

void prepareForScan(TVXComPort& com, const ScanOptions& options) {
  com.SetEndOfResponse(options.terminator);
  com.SetAllowEvents(false);
  com.SetShowErrors(false);
  com.SetResponseTime(options.responseTime);
  com.SetParity(options.parity);
  com.SetHandshaking(options.handshake);
  com.SetReadLimit(kReplyKeepBytes);
}

PortResult probePort(TVXComPort& com, int port, const ScanOptions& options,
                     ScanObserver& observer) {
  PortResult result;
  result.port = port;
  observer.portStarted(port);
  com.SetPort(port);
  if (!com.Open()) {
    result.error = GetLastError();
    result.reason = VxLastErrorText();
    result.osError = VxLastOsError();
    result.osErrorText = VxLastOsErrorText();
    observer.portFinished(result);
    return result;
  }
  result.opened = true;
  // Whatever came between the open and now was sent unasked.
  std::string early = com.TakeQueued();
  com.Flush();
  const std::string wire = options.wireBytes();
  // Text that came while no answer was due: before any query, or after the
  // exchange before it had ended with its terminator. After a read that timed
  // out it may be a late answer, and a lone LF behind a CR terminator is no text.
  auto unasked = [](const std::string& bytes, bool noAnswerDue) {
    return noAnswerDue && !replyText(bytes).empty() ? bytes.size() : 0;
  };
  bool settled = true;  // nothing asked yet
  for (int baud : options.bauds) {
    Application->ProcessMessages();
    if (observer.stopRequested()) break;
    com.SetBaud(baud);
    // Two queries, the second reply counts: the first wakes a device and clears
    // whatever it had pending.
    RateResult rate;
    rate.baud = baud;
    const std::string before = early + SendBytesNoting(com, wire);
    early.clear();
    const std::string first = com.Read();
    const bool firstEnded = !com.TimedOut() && !first.empty();
    const auto t0 = std::chrono::steady_clock::now();
    const std::string between = SendBytesNoting(com, wire);
    rate.raw = com.Read();
    rate.elapsedMs = msSince(t0);
    rate.timedOut = com.TimedOut();
    rate.received = com.LastRead().received;
    rate.truncated = com.LastRead().truncated;
    rate.reply = listedReply(rate.raw, com.LastRead());
    rate.unsolicitedBytes = unasked(before, settled) + unasked(between, firstEnded);
    rate.unsolicited = rate.unsolicitedBytes > 0;
    settled = !rate.timedOut && !rate.raw.empty();
    rate.garbled = !rate.raw.empty() && mostlyUnprintable(rate.raw);
    rate.terminated = com.LastRead().terminated;
    notePortState(com, rate, result);
    observer.rateDone(port, rate);
    result.rates.push_back(std::move(rate));
  }
  Application->ProcessMessages();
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
