// What a scan found, told beside the window's lines: a line on stderr for every
// port that exists but could not be probed, and the summary of every port found.
#pragma once

#include <string>
#include <vector>

#include "cli/report.h"
#include "scan/portnotes.h"

namespace velorn::cli {

/// The port exists (its device is in the map) yet could not be probed, or not
/// at every rate (see velorn::unprobed).
bool unprobed(const PortRecord& record);

/// The stderr line for an unprobed port, without the program's name.
std::string unprobedNote(const PortRecord& record);

/// One summary line: COM number, device (by-id name of a USB adapter), verdict
/// with rates, identification, VISA resource name.
std::string summaryLine(const PortRecord& record);

/// A LAN service that was there (or was named alone) yet could not be asked:
/// the connection failed, broke or gave what is no reply. A host that refuses,
/// stays silent or floods was asked, and said so.
bool unprobed(const lan::Result& result);

/// The stderr line for a LAN service that did not answer, without the program's name.
std::string lanNote(const lan::Result& result);

/// One summary line: address, service, how found, verdict (with the
/// terminator), identification, VISA resource name.
std::string summaryLine(const lan::Result& result);

/// The stderr line when no port of @p ports is in @p known (the system's list of
/// ports): where it looked.
std::string nothingToScanNote(const std::vector<int>& ports, bool portsGiven,
                              const std::vector<VxComPort>& known);

/// Passes a scan on to @p inner and tells the findings: unprobed ports and cut
/// replies on @p err as they come, the summary on @p out after the done line when asked.
class Findings : public ScanSink {
 public:
  Findings(ScanSink& inner, Output& out, Output& err, bool summary)
      : m_inner(inner), m_out(out), m_err(err), m_summary(summary) {}
  void line(const std::u16string& text) override { m_inner.line(text); }
  void port(const PortRecord& record) override;
  void lan(const lan::Result& result) override;
  void finish(bool completed) override;
  int unprobedCount() const { return m_unprobed; }
  bool lanAnswered() const { return m_lanAnswered; }

 private:
  ScanSink& m_inner;
  Output& m_out;
  Output& m_err;
  bool m_summary;
  int m_unprobed = 0;
  bool m_lanAnswered = false;
  std::vector<std::string> m_lines;
};

}  // namespace velorn::cli
