/*
 * Brings up the simulated bench inside the test process: the argument file's lines go through the
 * simulator's own command-line parser, and the instruments it yields fill one bench kept until the
 * process ends.
 */
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench.h"
#include "sim/bench.h"
#include "sim/command_line.h"

namespace velorn::conformance {

void bringUpBench() {
  static std::unique_ptr<sim::Bench> bench;
  // A later call keeps the bench already up.
  if (bench) return;
  std::ifstream in(VELORN_BENCH_ARGS);
  std::vector<std::string> args{"velorn-sim"};
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') args.push_back(line);
  std::vector<const char*> argv;
  // These pointers lead into args, which must not change until parsing is done.
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  const auto parsed = sim::parseToolCommandLine(int(argv.size()), argv.data(), out, err);
  if (!parsed.options) throw std::runtime_error("bench.args: " + err.str());
  bench = std::make_unique<sim::Bench>();
  for (const auto& cfg : parsed.options->instruments) bench->add(cfg);
  bench->addLink(kGoneCom, bench->dir() + "/unplugged");
  bench->setEnv();
}

bool underWine() {
  return false;
}

}  // namespace velorn::conformance
