// --find: the instrument with an identification, wherever it is plugged in.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "cli/found.h"
#include "cli/options.h"

namespace velorn::cli {

/// Where an earlier scan saw an instrument that matches.
struct HintPlace {
  int com = 0;
  std::string device, byId;
  int baud = 0;
};

/// The places in @p json (a document of velorn-scan --format json, of --find
/// --format json or a rack of --save) where an instrument matching @p wanted
/// answered. Throws UsageError naming @p file when the text is no such document.
std::vector<HintPlace> parseHint(std::string_view json, const Identity& wanted,
                                 std::string_view file);

/// The COM number of @p known that @p place names: the same USB adapter (its
/// by-id name), else the same device, else the same number; 0 when none.
int hintedPort(const HintPlace& place, const std::vector<VxComPort>& known);

/// The one output of a find: @p found in @p format (text, json, env, pyvisa).
std::string findReport(const std::vector<Found>& found, const CliOptions& options, bool completed);

/// Looks for options.find: at the hinted places first (a match there ends the
/// search), else over every port, one quick identification each.
/// @return the exit status: 0 one found, 1 none, 3 none while some port could
///         not be probed, 5 several.
int findInstrument(const CliOptions& options, const std::vector<VxComPort>& known, Output& out,
                   Output& err, const std::atomic<bool>& stop);

}  // namespace velorn::cli
