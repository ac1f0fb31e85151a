#include "cli/progress.h"

#include <cmath>

#include "platform/console.h"

namespace velorn::cli {

namespace {
constexpr double kQuietBeforeQueryMs = 20;  // the exchange's pause before each query
}

Progress::Progress(std::FILE* tty, const ScanOptions& options, std::vector<int> present, int jobs)
    : m_tty(tty),
      m_options(options),
      m_total(static_cast<int>(options.ports.size())),
      m_jobs(jobs),
      m_budgetMs(double(options.bauds.size()) * 2 *
                 (kQuietBeforeQueryMs + double(options.responseTime))),
      m_present(present.begin(), present.end()),
      m_controls(VxEnableTerminalControls(tty)) {}

void Progress::portStarted(int port) {
  m_running[port] = Clock::now();
  draw();
}

void Progress::portFinished(const PortResult& result) {
  if (auto it = m_running.find(result.port); it != m_running.end()) {
    if (m_present.count(result.port) && result.opened) {
      m_presentMs += std::chrono::duration<double, std::milli>(Clock::now() - it->second).count();
      ++m_presentDone;
    }
    m_running.erase(it);
  }
  if (m_present.count(result.port)) m_present.erase(result.port);
  ++m_done;
  draw();
}

std::string Progress::text() const {
  std::string t = "velorn-scan: ";
  if (!m_running.empty()) {
    t += m_options.portName(m_running.begin()->first);
    if (m_running.size() > 1) t += " (+" + std::to_string(m_running.size() - 1) + ")";
    t += ", ";
  }
  t += std::to_string(m_done) + "/" + std::to_string(m_total) + " ports done";
  // Ports the map lacks cost nothing; the others cost about what the finished
  // ones did, or the full waits of a silent port before any has finished.
  const double perPort = m_presentDone ? m_presentMs / m_presentDone : m_budgetMs;
  const double waves = std::ceil(double(m_present.size()) / double(m_jobs));
  const long seconds = std::lround(waves * perPort / 1000.0);
  t += ", about " + std::to_string(seconds) + " s left";
  return t;
}

// Without cursor controls (older Windows consoles) the line is blanked with spaces.
std::string Progress::erase() const {
  if (m_controls) return "\r\x1b[K";
  return "\r" + std::string(m_shownLength, ' ') + "\r";
}

void Progress::clear() {
  if (!m_shown) return;
  std::fputs(erase().c_str(), m_tty);
  std::fflush(m_tty);
  m_shown = false;
}

void Progress::draw() {
  const std::string line = text();
  std::fputs((erase() + line).c_str(), m_tty);
  std::fflush(m_tty);
  m_shown = true;
  m_shownLength = line.size();
}

}  // namespace velorn::cli
