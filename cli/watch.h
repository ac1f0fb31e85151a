// velorn-scan --watch: after the first scan, each port probed the moment it
// appears, and a word when one goes, until stopped.
#pragma once

#include <atomic>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/options.h"
#include "cli/report.h"
#include "platform/ports.h"
#include "platform/portwatch.h"
#include "scan/portchanges.h"

namespace velorn::cli {

using velorn::WatchedPort;

/// The ports of @p listed that a watch of @p options follows: those that exist
/// (a dangling link is a port gone), among --ports when given.
std::set<WatchedPort> watchedPorts(const CliOptions& options, const std::vector<VxComPort>& listed);

/// Passes a scan on and notes which ports it opened: a port that appeared
/// while the first scan ran and was probed by it is not new to the watch.
class OpenedPorts : public ScanSink {
 public:
  explicit OpenedPorts(ScanSink& inner) : m_inner(inner) {}
  void line(const std::u16string& text) override { m_inner.line(text); }
  void port(const PortRecord& record) override {
    if (record.result.opened) m_opened.insert(record.result.port);
    m_inner.port(record);
  }
  void lan(const lan::Result& result) override { m_inner.lan(result); }
  void finish(bool completed) override { m_inner.finish(completed); }
  const std::set<int>& opened() const { return m_opened; }

 private:
  ScanSink& m_inner;
  std::set<int> m_opened;
};

/// Watches until @p stop is set, starting from @p known (the ports listed
/// before the first scan); of the ports that came since, those of
/// @p probedFirst (the first scan opened them) are not probed again. Each port that appears is
/// probed with @p options (up to --jobs at once) and its results go to @p sink as a scan's do,
/// without the scan's header and done lines; a port that comes and goes is told on @p err (text) or
/// as an event on @p out (JSON). @p watcher was made before @p known was read.
void watchPorts(const CliOptions& options, VxPortWatcher& watcher, std::set<WatchedPort> known,
                const std::set<int>& probedFirst, ScanSink& sink, Output& out, Output& err,
                const std::atomic<bool>& stop);

}  // namespace velorn::cli
