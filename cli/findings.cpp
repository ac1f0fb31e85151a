#include "cli/findings.h"

#include <algorithm>

#include "platform/vcl/sysutils.h"
#include "platform/win32/vxext.h"
#include "platform/win32/vxports.h"

namespace velorn::cli {
namespace {

std::string safe(const std::string& utf8) {
  return terminalSafe(utf8ToText(utf8));
}

}  // namespace

std::string rateList(const std::vector<int>& bauds, std::string_view separator) {
  std::string text;
  for (int b : bauds) {
    if (!text.empty()) text += separator;
    text += std::to_string(b);
  }
  return text;
}

std::string verdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::Instrument:
      return "instrument";
    case Verdict::Streaming:
      return "streaming device";
    case Verdict::Noise:
      return "noise";
    case Verdict::NoAnswer:
      break;
  }
  return "no answer";
}

bool unprobed(const PortRecord& record) {
  if (record.result.opened) return record.result.lost();
  return record.device && statusName(record) != "absent";
}

std::string unprobedNote(const PortRecord& record) {
  const PortResult& r = record.result;
  const auto lost = std::find_if(r.rates.begin(), r.rates.end(),
                                 [](const RateResult& rate) { return rate.lost; });
  if (lost != r.rates.end()) {
    std::string note = "COM" + std::to_string(r.port) + " (" + safe(record.device.value_or("")) +
                       ") " + statusName(record) + " at " + std::to_string(lost->baud) + " baud";
    if (!lost->reason.empty()) note += ": " + safe(lost->reason);
    return note + "; the rates from there were not probed";
  }
  std::string note = "COM" + std::to_string(r.port) + " (" + safe(record.device.value_or("")) +
                     ") not probed: " + statusName(record);
  const std::string why = r.reason.empty() ? r.osErrorText : r.reason;
  if (!why.empty()) note += ": " + safe(why);
  return note;
}

std::string summaryLine(const PortRecord& record) {
  const PortResult& r = record.result;
  const std::string device = record.device.value_or("");
  std::string line = "COM" + std::to_string(r.port) + "  " +
                     safe(record.usb && !record.usb->byId.empty() ? record.usb->byId : device) +
                     "  ";
  if (!r.opened) return line + statusName(record);
  const Verdict verdict = r.verdict();
  line += verdictName(verdict);
  if (verdict == Verdict::Instrument) {
    const auto bauds = r.answeringRates();
    line += " at " + rateList(bauds);
    const auto first = std::find_if(r.rates.begin(), r.rates.end(),
                                    [&](const RateResult& rate) { return rate.baud == bauds[0]; });
    line += "  " + terminalSafe(first->reply);
  }
  return line + "  " + safe(VxVisaResourceName(r.port, device));
}

std::string nothingToScanNote(const std::vector<int>& ports, bool portsGiven) {
  const auto known = VxListComPorts();
  if (known.empty() || !portsGiven) return "no serial ports found: " + VxComSearchDescription();
  std::string have;
  for (const auto& e : known) have += (have.empty() ? "COM" : ", COM") + std::to_string(e.number);
  return "none of the ports asked for (" + std::to_string(ports.size()) +
         ") exists; the map holds " + have;
}

void Findings::port(const PortRecord& record) {
  m_inner.port(record);
  if (unprobed(record)) {
    ++m_unprobed;
    m_err.write("velorn-scan: " + unprobedNote(record) + "\n");
  }
  if (m_summary && record.device) m_lines.push_back(summaryLine(record));
}

void Findings::finish(bool completed) {
  m_inner.finish(completed);
  std::string text;
  for (const auto& l : m_lines) text += fitToWidth(l, m_columns) + "\n";
  if (!text.empty()) m_out.write(text);
}

}  // namespace velorn::cli
