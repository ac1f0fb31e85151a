#include "scan/scanner.h"

#include <chrono>

#include "comm/communication.h"
#include "platform/vcl/sysutils.h"
#include "platform/vcl/vcl.h"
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

bool PortResult::answered() const {
  for (const auto& r : rates)
    if (!r.reply.empty()) return true;
  return false;
}

std::vector<std::u16string> scanHeaderLines(const ScanOptions& options) {
  return {u" ", u"Starting Scan...",
          u"Checking for unit with \"" + ansiToText(options.query) + u"?\" "};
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
    observer.portFinished(result);
    return result;
  }
  result.opened = true;
  com.Flush();
  for (int baud : options.bauds) {
    Application->ProcessMessages();
    if (observer.stopRequested()) break;
    com.SetBaud(baud);
    // Two queries, the second reply counts: the first wakes a device and clears
    // whatever it had pending.
    RateResult rate;
    rate.baud = baud;
    SendQuery(com, options.query);
    ReadResponse(com, rate.reply);
    const auto t0 = std::chrono::steady_clock::now();
    SendQuery(com, options.query);
    rate.raw = com.Read();
    rate.elapsedMs = msSince(t0);
    rate.timedOut = com.TimedOut();
    rate.reply = replyText(rate.raw);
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
