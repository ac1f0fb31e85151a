#include "cli/watch.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "cli/findings.h"
#include "cli/runner.h"
#include "platform/failure.h"

namespace velorn::cli {
namespace {

// Without notifications that can be trusted, the list is read this often.
constexpr int kRelistMs = 1000;
// udev makes a node before it gives it its group and mode: an open refused
// right after the node appeared is tried once more after this long.
constexpr int kPermissionRetryMs = 300;

// Passes a scan on, except a port whose open was refused as a node just made
// by udev refuses it: that one waits for another try.
class RefusedOpenSink : public ScanSink {
 public:
  RefusedOpenSink(ScanSink& inner, bool holdRefused) : m_inner(inner), m_hold(holdRefused) {}
  void line(const std::u16string& text) override { m_inner.line(text); }
  void port(const PortRecord& record) override {
    const PortResult& r = record.result;
    // A failed open gives no list line, so holding its record hides nothing said.
    if (m_hold && !r.opened && !r.interrupted &&
        (r.failure.code == ERROR_ACCESS_DENIED || r.failure.code == ERROR_SHARING_VIOLATION)) {
      m_refused.push_back(r.port);
      return;
    }
    m_inner.port(record);
  }
  void lan(const lan::Result& result) override { m_inner.lan(result); }
  void finish(bool completed) override { m_inner.finish(completed); }
  const std::vector<int>& refused() const { return m_refused; }

 private:
  ScanSink& m_inner;
  bool m_hold;
  std::vector<int> m_refused;
};

std::string shown(const WatchedPort& port) {
  return "COM" + std::to_string(port.first) + " (" + port.second + ")";
}

VxComPort asPort(const WatchedPort& port) {
  VxComPort p;
  p.number = port.first;
  p.device = port.second;
  return p;
}

}  // namespace

std::set<WatchedPort> watchedPorts(const CliOptions& options,
                                   const std::vector<VxComPort>& listed) {
  return velorn::watchedPorts(listed, options.scan.ports, !options.portsGiven);
}

void watchPorts(const CliOptions& options, VxPortWatcher& watcher, std::set<WatchedPort> known,
                const std::set<int>& probedFirst, ScanSink& sink, Output& out, Output& err,
                const std::atomic<bool>& stop) {
  const bool json = options.format == Format::Json;
  auto tell = [&](const char* event, const WatchedPort& port) {
    if (json)
      out.write(watchPortEventJson(event, asPort(port)));
    else
      err.write("velorn-scan: " + shown(port) + " " + event + "\n");
  };
  // Anything that came between the first listing and the watch's start is
  // found by reading the list once at once.
  bool changed = true;
  bool first = true;
  while (!stop.load()) {
    if (!changed) {
      changed = watcher.waitForChange(kRelistMs, stop);
      continue;
    }
    changed = false;
    const std::vector<VxComPort> listed = VxListComPorts();
    const std::set<WatchedPort> now = watchedPorts(options, listed);
    velorn::PortChanges c = velorn::portChanges(known, now);
    known = now;
    if (std::exchange(first, false))
      std::erase_if(c.came, [&](const WatchedPort& p) { return probedFirst.count(p.first) > 0; });
    for (const auto& port : c.gone) tell("went", port);
    if (c.came.empty()) continue;
    for (const auto& port : c.came) tell("appeared", port);

    CliOptions probe = options;
    probe.scan.ports.clear();
    for (const auto& port : c.came) probe.scan.ports.push_back(port.first);
    probe.scan.ports.erase(std::unique(probe.scan.ports.begin(), probe.scan.ports.end()),
                           probe.scan.ports.end());
    for (int attempt = 0; attempt < 2 && !probe.scan.ports.empty() && !stop.load(); ++attempt) {
      if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(kPermissionRetryMs));
      Findings findings(sink, out, err, false);
      RefusedOpenSink gate(findings, attempt == 0);
      runScan(probe, listed, gate, nullptr, stop, true);
      probe.scan.ports = gate.refused();
    }
    if (json) sink.finish(!stop.load());
  }
}

}  // namespace velorn::cli
