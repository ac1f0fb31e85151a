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

}  // namespace

ScanOptions::ScanOptions() {
  for (int n = 1; n <= 100; ++n) ports.push_back(n);
}

std::string ScanOptions::wireBytes() const {
  return send ? *send : queryWireBytes(query);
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
  std::string early = TakeQueuedBytes(com);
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
    rate.reply = replyText(rate.raw);
    rate.unsolicitedBytes = unasked(before, settled) + unasked(between, firstEnded);
    rate.unsolicited = rate.unsolicitedBytes > 0;
    settled = !rate.timedOut && !rate.raw.empty();
    rate.garbled = !rate.raw.empty() && mostlyUnprintable(rate.raw);
    const std::string& terminator = com.EndOfResponseRaw();
    rate.terminated = !terminator.empty() && rate.raw.find(terminator) != std::string::npos;
    observer.line(rateLine(port, rate));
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
