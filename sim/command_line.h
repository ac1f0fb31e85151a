#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/instrument.h"
#include "sim/lan_instrument.h"

namespace velorn::sim {

// The raw values of velorn-sim's repeatable options, one string per use.
struct ToolArgs {
  std::vector<std::string> instruments{};  // COM:BAUDS:IDN[:opt=val,...]
  std::vector<std::string> silent{};       // N
  std::vector<std::string> chatty{};       // N[:INTERVAL_MS]
  std::vector<std::string> garbage{};      // N[:BAUDS]
  std::vector<std::string> flood{};        // N
  std::vector<std::string> unplug{};       // N:MS
  std::vector<std::string> lanSockets{};   // [ADDR:]PORT:IDN[:opts]
  std::vector<std::string> lanVxi11{};     // [ADDR:]PORT:IDN[:opts]
};

constexpr int kDefaultChattyIntervalMs = 250;

// "COM:BAUDS:IDN[:opt=val,...]". The IDN may hold commas and colons, so COM
// and BAUDS are taken from the left and the last ':' field is read as options
// only if every comma item in it looks like name=value. Throws
// std::invalid_argument with a one-line reason.
InstrumentConfig parseInstrumentArg(std::string_view arg);

// "*" (any rate, returned as empty) or a comma list of positive rates.
std::vector<int> parseBaudList(std::string_view text);

// "7E1", "8N2", "5N1.5" -> the frame; throws std::invalid_argument.
SimFrame parseSimFrame(std::string_view text);

// All --instrument values first, then the modifiers, each of which changes
// the instrument with that COM number or adds a new one. A new one made by
// --silent, --chatty or --unplug never answers queries (it has no IDN);
// one made by --garbage or --flood answers only in its own way.
std::vector<InstrumentConfig> buildInstruments(const ToolArgs& args);

// The line velorn-sim prints per instrument:  COM3  /dev/pts/7  9600  "IDN"
// followed by the behaviours that differ from a plain instrument.
std::string describeInstrument(const InstrumentConfig& cfg, const std::string& ptyPath);

// What velorn-sim runs with once its command line is read.
struct ToolOptions {
  std::string dir{};  // empty: a new temporary directory
  bool verbose = false;
  std::vector<InstrumentConfig> instruments{};
  std::vector<LanConfig> lan{};  // instruments on the network, in the order given
};

constexpr int kToolUsageError = 2;

// The outcome of reading velorn-sim's command line: options to run with, or the
// exit status after help or a one-line usage error has been written.
struct ToolCommandLine {
  std::optional<ToolOptions> options{};
  int exitCode = 0;
};

ToolCommandLine parseToolCommandLine(int argc, const char* const* argv, std::ostream& out,
                                     std::ostream& err);

// One --verbose log line: COM number, hex dump and printable text.
std::string formatReceived(int com, std::string_view bytes);

}  // namespace velorn::sim
