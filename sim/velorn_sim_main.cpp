// velorn-sim: simulated instruments on pseudo-terminals, linked as com<N> in a
// directory that VELORN_COM_DIR can point at. Runs until SIGINT or SIGTERM.

#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>

#include "sim/bench.h"
#include "sim/command_line.h"

namespace {

using namespace velorn::sim;

constexpr int kUsageError = 2;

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
  CLI::App app{"Simulated measuring instruments on pseudo-terminals", "velorn-sim"};
  std::string dir;
  ToolArgs args;
  bool verbose = false;
  app.add_option("--dir", dir, "Directory for the com<N> links (default: a new temp dir)")
      ->type_name("DIR");
  app.footer(
      "--silent, --chatty, --garbage, --flood and --unplug change the instrument declared with\n"
      "that COM number, or add one without an IDN. Prints one line per instrument and\n"
      "VELORN_COM_DIR=<dir>, then runs until SIGINT or SIGTERM and removes its links.");
  auto repeatable = [&](const char* name, std::vector<std::string>& into, const char* type,
                        const char* help) {
    app.add_option(name, into, help)
        ->type_name(type)
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  };
  repeatable("--instrument,-i", args.instruments, "COM:BAUDS:IDN[:OPTS]",
             "BAUDS: comma list or *; OPTS: term=cr|lf|crlf, delay=MS, first-delay=MS");
  repeatable("--silent", args.silent, "N", "Instrument N reads but never answers");
  repeatable("--chatty", args.chatty, "N[:MS]", "Instrument N sends MEAS lines unprompted");
  repeatable("--garbage", args.garbage, "N[:BAUDS]", "Instrument N answers with non-text bytes");
  repeatable("--flood", args.flood, "N",
             "Instrument N streams bytes without a line end once queried");
  repeatable("--unplug", args.unplug, "N:MS", "Instrument N disappears MS after start");
  app.add_flag("--verbose,-v", verbose, "Log every byte received to stderr");

  std::vector<InstrumentConfig> configs;
  try {
    app.parse(argc, argv);
    configs = buildInstruments(args);
    if (configs.empty())
      throw std::invalid_argument("no instruments: give at least one --instrument");
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "velorn-sim: " << e.what() << "\n";
    return kUsageError;
  } catch (const std::invalid_argument& e) {
    std::cerr << "velorn-sim: " << e.what() << "\n";
    return kUsageError;
  }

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
    auto bench = dir.empty() ? std::make_unique<Bench>() : std::make_unique<Bench>(dir);
    for (auto& cfg : configs) {
      if (verbose)
        cfg.onReceive = [](int com, std::string_view bytes) {
          writeAll(STDERR_FILENO, formatReceived(com, bytes));
        };
      bench->add(cfg);
    }
    std::string banner;
    for (const auto& inst : bench->instruments())
      banner += describeInstrument(inst->config(), inst->ptyPath()) + "\n";
    banner += "VELORN_COM_DIR=" + bench->dir() + "\n";
    writeAll(STDOUT_FILENO, banner);

    int sig = 0;
    while (sigwait(&stopSignals, &sig) != 0) {
    }
    if (verbose)
      writeAll(STDERR_FILENO,
               std::string("velorn-sim: stopping on signal ") + std::to_string(sig) + "\n");
  } catch (const std::exception& e) {
    std::cerr << "velorn-sim: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
