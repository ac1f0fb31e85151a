#include "cli/findings.h"

#include <algorithm>

#include "cli/text.h"
#include "platform/ports.h"
#include "platform/vcl/sysutils.h"
#include "platform/win32/winapi.h"

namespace velorn::cli {
bool unprobed(const PortRecord& record) {
  return velorn::unprobed(record.result, record.listed);
}

std::string unprobedNote(const PortRecord& record) {
  std::string note = velorn::unprobedNote(record.result, record.port.device);
  // Open in another program without a lock: only the headless scanner offers
  // to probe it all the same.
  if (!record.result.opened && record.result.failure.code == ERROR_BUSY)
    note += "; --force probes it anyway";
  return note;
}

std::string summaryLine(const PortRecord& record) {
  const PortResult& r = record.result;
  const VxComPort& port = record.port;
  // The name the user knows it by: the one given to --device, else a USB
  // adapter's by-id name, else the map's device.
  const std::string& shown = !port.named.empty()                   ? port.named
                             : port.usb && !port.usb->byId.empty() ? port.usb->byId
                                                                   : port.device;
  // A network port: its URL, what its server speaks.
  std::string line = r.network ? r.network->url() + "  " + r.network->protocolName() + "  "
                               : "COM" + std::to_string(r.port) + "  " + escapedUtf8(shown) + "  ";
  if (!r.opened || r.interrupted) return line + statusName(record);
  const PortClass c = r.classification();
  if (c.verdict == Verdict::Slow) {
    line += slowNote(c, r.responseTimeMs);
  } else {
    line += verdictName(c.verdict);
    const std::vector<int> bauds = c.answeringBauds();
    if (c.verdict == Verdict::Instrument)
      line += bauds == std::vector<int>{kFixedRate} ? " at the server's fixed rate"
                                                    : " at " + numberList(bauds);
    if (!c.queryEnd.empty())
      line += ", query ended by " + lineEndName(c.queryEnd) + ", reply by " +
              lineEndName(replyLineEnd(r.endingTries.back()));
  }
  if (!c.identification.empty()) line += "  " + terminalSafe(c.identification);
  const std::string resource =
      r.network ? r.network->resourceName() : VxVisaResourceName(r.port, port.device);
  return line + "  " + escapedUtf8(resource);
}

bool unprobed(const lan::Result& result) {
  using lan::Status;
  switch (result.status) {
    case Status::Answered:
    case Status::Silent:
    case Status::Flood:
    case Status::Refused:
    case Status::NotServed:
    case Status::Announced:
      return false;
    default:
      return true;
  }
}

std::string lanNote(const lan::Result& r) {
  return r.address() + " " + lan::serviceName(r.service) + ": " + escapedUtf8(r.detail);
}

std::string summaryLine(const lan::Result& r) {
  std::string line = r.address() + "  " + lan::serviceName(r.service) + "  " + r.foundBy + "  ";
  if (!r.answered()) return line + lan::statusName(r.status);
  line += verdictName(Verdict::Instrument);
  if (r.service == lan::Service::ScpiRaw) line += " (" + r.terminator + ")";
  return line + "  " + terminalSafe(ansiToText(r.reply)) + "  " + r.visa();
}

std::string nothingToScanNote(const std::vector<int>& ports, bool portsGiven,
                              const std::vector<VxComPort>& known) {
  if (known.empty() || !portsGiven) return "no serial ports found: " + VxComSearchDescription();
  std::vector<int> have;
  for (const auto& e : known) have.push_back(e.number);
  return "none of the ports asked for (" + std::to_string(ports.size()) +
         ") exists; the map holds " + numberList(have, ", ", "COM");
}

void Findings::port(const PortRecord& record) {
  m_inner.port(record);
  // When the output itself failed, the scan stopped for that alone: its cause
  // is told, not every port it left.
  if (unprobed(record) && !(record.result.interrupted && m_out.error())) {
    ++m_unprobed;
    m_err.write("velorn-scan: " + unprobedNote(record) + "\n");
  }
  // A port whose replies are chatter, noise, an echo or late is told so beside
  // the lines, which list what came as they always do.
  if (const std::string kind = kindNote(record.result, record.port.device); !kind.empty())
    m_err.write("velorn-scan: " + kind + "\n");
  if (const std::string cut = cutNote(record.result, record.port.device); !cut.empty())
    m_err.write("velorn-scan: " + cut + "\n");
  if (const std::string rates = serverRateNote(record.result); !rates.empty())
    m_err.write("velorn-scan: " + escapedUtf8(rates) + "\n");
  if (m_summary && (record.listed || record.result.network)) m_lines.push_back(summaryLine(record));
}

void Findings::lan(const lan::Result& result) {
  m_inner.lan(result);
  if (result.answered()) m_lanAnswered = true;
  if (unprobed(result)) ++m_unprobed;
  // An answer ended by a pause is an answer, and worth a word too.
  if (!result.detail.empty() && result.status != lan::Status::Interrupted)
    m_err.write("velorn-scan: " + lanNote(result) + "\n");
  if (m_summary) m_lines.push_back(summaryLine(result));
}

void Findings::finish(bool completed) {
  m_inner.finish(completed);
  std::string text;
  // Never cut: the VISA name at the end is there to be copied; a terminal wraps.
  for (const auto& l : m_lines) text += l + "\n";
  if (!text.empty()) m_out.write(text);
}

}  // namespace velorn::cli
