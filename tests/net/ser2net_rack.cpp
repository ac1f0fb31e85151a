// Runs a command against a rack of simulated instruments behind ser2net, for
// tests that are no C++ program (the Windows build's, under Wine):
//   velorn_ser2net_rack [velorn-sim options] -- COMMAND ARGS...
// The command finds the ports in VELORN_RACK_RFC2217 and VELORN_RACK_RAW (the
// URLs, one per instrument in the order given, separated by spaces); the rack
// goes when it ends. Exits with the command's status, or 77 (a test's "skipped")
// when ser2net is not installed.
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ser2net_fixture.h"
#include "sim/bench.h"
#include "sim/command_line.h"

namespace {

volatile sig_atomic_t g_command = 0;

// A stop meant for the rack goes to the command, so that the rack, ser2net
// and the instruments go once it has ended.
void forward(int sig) {
  if (g_command > 0) ::kill(pid_t(g_command), sig);
}

}  // namespace

int main(int argc, char** argv) {
  int split = 1;
  while (split < argc && std::strcmp(argv[split], "--") != 0) ++split;
  if (split + 1 >= argc) {
    std::cerr << "usage: velorn_ser2net_rack [velorn-sim options] -- COMMAND ARGS...\n";
    return 2;
  }
  auto parsed = velorn::sim::parseToolCommandLine(split, argv, std::cout, std::cerr);
  if (!parsed.options) return parsed.exitCode;
  if (velorn::testing::ser2netExecutable().empty()) {
    std::cerr << "velorn_ser2net_rack: ser2net is not installed (apt-get install ser2net)\n";
    return 77;
  }
  try {
    velorn::sim::Bench rack;
    std::vector<std::string> devices;
    for (const auto& cfg : parsed.options->instruments) devices.push_back(rack.add(cfg).ptyPath());
    velorn::testing::Ser2net server(devices);
    if (!server.started()) {
      std::cerr << "velorn_ser2net_rack: " << server.error() << "\n";
      return 1;
    }
    std::string rfc2217, raw;
    for (std::size_t i = 0; i < devices.size(); ++i) {
      rfc2217 += (i ? " " : "") + server.rfc2217Url(i);
      raw += (i ? " " : "") + server.rawUrl(i);
    }
    ::setenv("VELORN_RACK_RFC2217", rfc2217.c_str(), 1);
    ::setenv("VELORN_RACK_RAW", raw.c_str(), 1);

    pid_t pid = -1;
    const int rc =
        ::posix_spawnp(&pid, argv[split + 1], nullptr, nullptr, argv + split + 1, environ);
    if (rc == 0) {
      g_command = pid;
      for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, forward);
    } else {
      std::cerr << "velorn_ser2net_rack: cannot run " << argv[split + 1] << ": "
                << std::strerror(rc) << "\n";
      return 127;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } catch (const std::exception& e) {
    std::cerr << "velorn_ser2net_rack: " << e.what() << "\n";
    return 1;
  }
}
