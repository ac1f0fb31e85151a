// velorn-scan: the scan window's search for instruments, without a window.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "cli/find.h"
#include "cli/findings.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/rack.h"
#include "cli/report.h"
#include "cli/runner.h"
#include "cli/watch.h"
#include "lan/discover.h"
#include "platform/comm.h"
#include "platform/console.h"
#include "platform/ports.h"
#include "platform/portwatch.h"
#include "scan/portnotes.h"

namespace {

using namespace velorn::cli;

// A port, its lock file and a look at who holds it.
constexpr std::size_t kFewestFreeFiles = 4;

std::atomic<bool> g_stop{false};
std::atomic<int> g_signal{0};

// Ctrl-C, a terminate request or a hang-up end the scan at once: the read in
// progress stops waiting, every port is released and the output finished
// rather than left behind.
void onInterrupt(int signal) {
  int none = 0;
  g_signal.compare_exchange_strong(none, signal);
  g_stop.store(true);
  VxCancelWaits();
}

// A reader that went away is no news to the user who closed it; anything else
// that keeps the output from its target is.
int writeFailed(Output& err, int error) {
  if (error == EPIPE) return kExitBrokenPipe;
  err.write(std::string("velorn-scan: cannot write the output: ") + std::strerror(error) + "\n");
  return kExitWriteError;
}

}  // namespace

int main(int argc, char** argv) {
  const bool stdoutClosed = VxGuardStandardStreams();
  Output err(stderr);
  const ParseOutcome parsed = parseCommandLine(argc, argv, std::cout, std::cerr);
  if (!parsed.options) {
    if (parsed.exitCode == kExitAnswered && (stdoutClosed || !std::cout.flush()))
      return writeFailed(err, stdoutClosed ? EBADF : EIO);
    return parsed.exitCode;
  }
  // Results that cannot go anywhere are not worth probing a port for.
  if (stdoutClosed) return writeFailed(err, EBADF);
  CliOptions options = *parsed.options;
  // Last, so that a request refused for another reason leaves no file behind.
  if (!openTrace(options, std::cerr)) return kExitUsage;

  if (!options.udevRulesFile.empty()) {
    // Only the file is read: the rules are text, whatever is plugged in now.
    Output out(stdout);
    try {
      out.write(udevRules(readRack(options.udevRulesFile, "--udev-rules"), options.udevRulesFile));
    } catch (const UsageError& e) {
      err.write(std::string("velorn-scan: ") + velorn::escapedUtf8(e.what()) + "\n");
      return kExitUsage;
    }
    return out.error() ? writeFailed(err, out.error()) : kExitAnswered;
  }

  VxOnInterrupt(onInterrupt);
  VxOpenHeldUnlockedPorts(options.force);
  Output out(stdout);
  out.onError = [](int) { g_stop.store(true); };
  // Watching starts before the first listing, so that nothing that comes
  // while the first scan runs is missed.
  std::unique_ptr<VxPortWatcher> watcher;
  if (options.watch) watcher = std::make_unique<VxPortWatcher>();
  // What the system says of each port, read once for the whole run: the scan
  // opens the ports anyway.
  std::string why;
  const auto listed = knownPorts(options, why);
  if (!listed) {
    err.write("velorn-scan: --device " + velorn::escapedUtf8(why) + "\n");
    return kExitUsage;
  }
  const std::vector<VxComPort>& known = *listed;
  if (options.list) {
    const auto entries = listPorts(options, known);
    const auto sink = makeListSink(options.format, out);
    for (const auto& entry : entries) sink->entry(entry);
    sink->finish();
    if (out.error()) return writeFailed(err, out.error());
    if (entries.empty())
      err.write("velorn-scan: " + nothingToScanNote(options.scan.ports, options.portsGiven, known) +
                "\n");
    return entries.empty() ? kExitNoneAnswered : kExitAnswered;
  }

  const std::vector<int> present = presentPorts(options.scan.ports, known);
  if (present.empty() && (!options.lanAsked() || options.portsGiven))
    err.write("velorn-scan: " + nothingToScanNote(options.scan.ports, options.portsGiven, known) +
              "\n");

  const std::size_t freeFiles = VxRaiseOpenFileLimit();
  const int jobs = jobsWithin(options.jobs, freeFiles);
  if (jobs < options.jobs && std::size_t(jobs) < options.scan.ports.size())
    err.write(
        "velorn-scan: probing " +
        (jobs == 1 ? std::string("one port at a time") : std::to_string(jobs) + " ports at once") +
        ", not " + std::to_string(options.jobs) + ": the process may open only " +
        std::to_string(freeFiles) + " more files\n");
  // Not the scanner's doing: the limit is taken up by what it was started with.
  if (freeFiles < kFewestFreeFiles)
    err.write("velorn-scan: the process may open only " + std::to_string(freeFiles) +
              " more files (the rest of its limit is taken by descriptors it was started "
              "with): ports may fail with \"Too many open files\"; raise 'ulimit -n' or close "
              "them\n");
  options.jobs = jobs;

  if (options.find || !options.verifyFile.empty()) {
    const int status = options.find ? findInstrument(options, known, out, err, g_stop)
                                    : verifyRack(options, known, out, err, g_stop);
    if (out.error()) return writeFailed(err, out.error());
    if (const int signal = g_signal.load()) return kExitSignalBase + signal;
    return status;
  }

  std::unique_ptr<Progress> progress;
  if (!options.quiet && VxIsTerminal(stderr)) {
    progress = std::make_unique<Progress>(stderr, options.scan, present, options.jobs);
    out.beforeWrite = err.beforeWrite = [&] { progress->clear(); };
    out.afterWrite = err.afterWrite = [&] { progress->draw(); };
  }
  const int columns = VxTerminalColumns(stdout);
  const auto sink = options.watch && options.format == Format::Json
                        ? makeWatchJsonSink(options, out)
                        : makeScanSink(options, out, columns);
  if (options.watch && options.format == Format::Json)
    out.write(watchStartJson(options, watcher->description()));
  else if (options.watch && !options.quiet)
    err.write("velorn-scan: watching " + watcher->description() + "\n");
  const bool summary =
      options.format == Format::Text && !options.quiet && (options.summary || columns > 0);
  RackRecorder rack(*sink, options.scan);
  Findings findings(options.saveFile.empty() ? *sink : rack, out, err, summary);
  // The LAN sweep runs while the serial ports are scanned; its results are
  // told after theirs.
  std::vector<velorn::lan::Result> lanResults;
  std::vector<std::string> lanNotes;
  std::jthread lanSweep;
  if (options.lanAsked())
    lanSweep = std::jthread([&] {
      // What announced itself first, then the sweep's hosts; one service
      // found both ways is listed once, with both.
      if (options.lanDiscover) {
        velorn::lan::DiscoverRequest request;
        request.timeoutMs = options.lanTimeoutMs;
        request.timings = options.lan.timings;
        request.concurrency = options.lan.concurrency;
        const auto found = velorn::lan::discover(request, g_stop);
        lanNotes = found.notes;
        lanResults = velorn::lan::identifyCandidates(found.candidates, request, g_stop);
      }
      if (!options.lan.hosts.empty()) {
        auto swept = velorn::lan::sweep(options.lan, g_stop);
        lanResults.insert(lanResults.end(), swept.begin(), swept.end());
      }
      velorn::lan::mergeResults(lanResults);
    });
  OpenedPorts opened(findings);
  const RunResult result = runScan(options, known, opened, progress.get(), g_stop);
  if (lanSweep.joinable()) lanSweep.join();
  for (const auto& note : lanNotes) err.write("velorn-scan: " + note + "\n");
  for (const auto& r : lanResults) findings.lan(r);
  out.beforeWrite = out.afterWrite = err.beforeWrite = err.afterWrite = nullptr;
  progress.reset();
  for (const auto& text : result.notes) err.write("velorn-scan: " + text + "\n");
  findings.finish(result.completed);
  if (!result.completed && g_signal.load())
    err.write(
        "velorn-scan: interrupted: the scan stopped before it finished; ports and rates "
        "not probed are marked so in its output\n");
  if (out.error()) return writeFailed(err, out.error());
  if (!options.saveFile.empty())
    if (const int status = writeRack(options, rack.entries, result.completed, err)) return status;
  if (options.watch) {
    if (!g_stop.load())
      watchPorts(options, *watcher, watchedPorts(options, known), opened.opened(), *sink, out, err,
                 g_stop);
    if (out.error()) return writeFailed(err, out.error());
    // Stopping is how a watch ends.
    return kExitAnswered;
  }
  if (const int signal = g_signal.load()) return kExitSignalBase + signal;
  if (findings.unprobedCount() > 0)
    return result.answered || findings.lanAnswered() ? kExitUnprobedSomeAnswered
                                                     : kExitUnprobedNoneAnswered;
  return result.answered || findings.lanAnswered() ? kExitAnswered : kExitNoneAnswered;
}
