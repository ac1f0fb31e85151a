// velorn-scan: the scan window's search for instruments, without a window.
#include <atomic>
#include <iostream>
#include <memory>

#include "cli/findings.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "cli/runner.h"
#include "cli/terminal.h"
#include "platform/win32/vxconsole.h"

namespace {

std::atomic<bool> g_stop{false};

// Ctrl-C ends the scan after the rate in progress, so the port is closed and
// the progress line cleared rather than left behind.
void onInterrupt() {
  g_stop.store(true);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velorn::cli;
  const ParseOutcome parsed = parseCommandLine(argc, argv, std::cout, std::cerr);
  if (!parsed.options) return parsed.exitCode;
  const CliOptions& options = *parsed.options;

  Output out(stdout);
  if (options.list) {
    const auto entries = listPorts(options);
    writeList(entries, options.format, out);
    return entries.empty() ? kExitNoneAnswered : kExitAnswered;
  }

  Output err(stderr);
  if (presentPorts(options.scan.ports).empty())
    err.write("velorn-scan: " + nothingToScanNote(options.scan.ports, options.portsGiven) + "\n");

  VxOnInterrupt(onInterrupt);
  std::unique_ptr<Progress> progress;
  if (!options.quiet && VxIsTerminal(stderr)) {
    progress = std::make_unique<Progress>(stderr, options.scan, presentPorts(options.scan.ports),
                                          options.jobs);
    out.beforeWrite = err.beforeWrite = [&] { progress->clear(); };
    out.afterWrite = err.afterWrite = [&] { progress->draw(); };
  }
  const int columns = terminalColumns(stdout);
  const auto sink = makeSink(options, out, columns);
  const bool summary =
      options.format == Format::Text && !options.quiet && (options.summary || columns > 0);
  Findings findings(*sink, out, err, summary, columns);
  const RunResult result = runScan(options, findings, progress.get(), g_stop);
  out.beforeWrite = out.afterWrite = err.beforeWrite = err.afterWrite = nullptr;
  progress.reset();
  findings.finish(result.completed);
  if (g_stop.load()) return kExitInterrupted;
  if (findings.unprobedCount() > 0)
    return result.answered ? kExitUnprobedSomeAnswered : kExitUnprobedNoneAnswered;
  return result.answered ? kExitAnswered : kExitNoneAnswered;
}
