// The command line of velorn-scan: what it asks for, and the checks that turn a
// bad request into one line on stderr and exit status 2 before anything is probed.
#pragma once

#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "scan/scanner.h"

namespace velorn::cli {

inline constexpr int kExitAnswered = 0;
inline constexpr int kExitNoneAnswered = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

inline constexpr int kMaxComNumber = 255;  // the highest number Windows gives a COM port
inline constexpr int kMaxBaud = 4'000'000;
inline constexpr int kMaxJobs = kMaxComNumber;
inline constexpr int kMaxTimeoutMs = 60'000;

enum class Format { Text, Json, Csv };

struct CliOptions {
  ScanOptions scan;
  std::string terminatorNotation = "#13";  // as given, for the reports
  bool portsGiven = false;                 // --ports named the numbers explicitly
  int jobs = 1;
  Format format = Format::Text;
  bool list = false;
  bool check = false;  // --list also opens each port to see whether it is free
  bool quiet = false;
};

/// A request that cannot be carried out; what() is the one-line reason.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// "1-10,33" -> 1..10, 33: ascending, each number once. Throws UsageError.
std::vector<int> parsePortList(std::string_view text);

/// "9600,115200" -> the rates in the order given. Throws UsageError.
std::vector<int> parseBaudList(std::string_view text);

/// A query mnemonic given in UTF-8 -> its ANSI bytes, without a trailing "?"
/// (the exchange appends one). Throws UsageError.
std::string parseQuery(std::string_view utf8);

/// A terminator in the component's # notation (UTF-8) -> the notation in ANSI,
/// as the component takes it. Throws UsageError when the notation has a '#' the
/// component cannot read.
std::string parseTerminator(std::string_view utf8);

/// The outcome of reading the command line: options to run with, or the exit
/// status after help, version or a usage error has been printed.
struct ParseOutcome {
  std::optional<CliOptions> options;
  int exitCode = 0;
};

ParseOutcome parseCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace velorn::cli
