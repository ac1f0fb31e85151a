// velorn-sim: simulated instruments on pseudo-terminals, linked as com<N> in a
// directory that VELORN_COM_DIR can point at. Runs until SIGINT, SIGTERM or SIGHUP.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "sim/bench.h"
#include "sim/command_line.h"

namespace {

using namespace velorn::sim;

void writeAll(int fd, const std::string& text) {
  // One write per line keeps lines from concurrent instrument threads whole.
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= size_t(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ToolCommandLine parsed = parseToolCommandLine(argc, argv, std::cout, std::cerr);
  if (!parsed.options) return parsed.exitCode;
  ToolOptions& options = *parsed.options;

  // Blocked before any instrument thread exists so every thread inherits the
  // mask and the signals are only ever taken by sigwait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A reader of our stdout that goes away must not kill us before cleanup.
  ::signal(SIGPIPE, SIG_IGN);

  try {
    auto bench =
        options.dir.empty() ? std::make_unique<Bench>() : std::make_unique<Bench>(options.dir);
    for (auto& cfg : options.instruments) {
      if (options.verbose)
        cfg.onReceive = [](int com, std::string_view bytes) {
          writeAll(STDERR_FILENO, formatReceived(com, bytes));
        };
      bench->add(cfg);
    }
    std::vector<std::unique_ptr<LanInstrument>> lan;
    for (const auto& cfg : options.lan) lan.push_back(std::make_unique<LanInstrument>(cfg));
    std::string banner;
    for (const auto& inst : bench->instruments())
      banner += describeInstrument(inst->config(), inst->ptyPath()) + "\n";
    for (const auto& inst : lan) banner += inst->describe() + "\n";
    banner += "VELORN_COM_DIR=" + bench->dir() + "\n";
    writeAll(STDOUT_FILENO, banner);

    int sig = 0;
    while (sigwait(&stopSignals, &sig) != 0) {
    }
    if (options.verbose)
      writeAll(STDERR_FILENO,
               std::string("velorn-sim: stopping on signal ") + std::to_string(sig) + "\n");
  } catch (const std::exception& e) {
    std::cerr << "velorn-sim: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
