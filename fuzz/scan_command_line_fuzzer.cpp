// velorn-scan's command line and the list parsers behind it: a usage error is
// one line and status 2; anything accepted is within the documented limits.
#include <algorithm>
#include <sstream>

#include "cli/options.h"
#include "fuzz/fuzz_input.h"
#include "platform/vcl/sysutils.h"

using namespace velorn;
using namespace velorn::cli;

namespace {

// Gives the plain form, {3,4,7} as "3,4,7", which the checks feed back to the parsers.
std::string joined(const std::vector<int>& numbers) {
  std::string s;
  for (int n : numbers) s += (s.empty() ? "" : ",") + std::to_string(n);
  return s;
}

// Consecutive numbers folded into ranges, as a person would write them.
std::string asRanges(const std::vector<int>& ports) {
  std::string s;
  for (std::size_t i = 0; i < ports.size();) {
    std::size_t j = i;
    while (j + 1 < ports.size() && ports[j + 1] == ports[j] + 1) ++j;
    // {1,2,3,7} becomes "1-3 , 7": j runs to the last consecutive port, and a run of one gets no
    // dash. The blanks around the comma make the parser prove that it accepts them.
    s += (s.empty() ? "" : " , ") + std::to_string(ports[i]);
    if (j > i) s += "-" + std::to_string(ports[j]);
    i = j + 1;
  }
  return s;
}

void checkPorts(const std::vector<int>& ports) {
  FUZZ_REQUIRE(!ports.empty(), "an empty port list was accepted");
  // Sorting is tested first because adjacent_find sees only neighbouring duplicates. The range
  // check below needs it too, as it looks at just the first and last port.
  FUZZ_REQUIRE(std::is_sorted(ports.begin(), ports.end()) &&
                   std::adjacent_find(ports.begin(), ports.end()) == ports.end(),
               "ports not ascending or not unique");
  FUZZ_REQUIRE(ports.front() >= 1 && ports.back() <= kMaxComNumber, "port outside 1-255");
  FUZZ_REQUIRE(parsePortList(joined(ports)) == ports, "the port list does not read back");
  FUZZ_REQUIRE(parsePortList(asRanges(ports)) == ports, "the port ranges do not read back");
}

// Unlike ports, rates need not be sorted or unique; the read-back only demands that their order
// and repetitions are kept.
void checkBauds(const std::vector<int>& bauds) {
  FUZZ_REQUIRE(!bauds.empty(), "an empty rate list was accepted");
  for (int b : bauds) FUZZ_REQUIRE(b >= 1 && b <= kMaxBaud, "rate outside 1-4000000");
  FUZZ_REQUIRE(parseBaudList(joined(bauds)) == bauds, "the rate list does not read back");
}

void checkQuery(const std::string& query) {
  FUZZ_REQUIRE(!query.empty(), "an empty query was accepted");
  for (unsigned char c : query) FUZZ_REQUIRE(c >= 0x20 && c != 0x7F, "a control in the query");
  // The exchange appends the "?", so the query with one appended reads back as itself.
  FUZZ_REQUIRE(parseQuery(textToUtf8(ansiToText(query + "?"))) == query,
               "the query does not read back");
}

void checkTerminator(const std::string& bytes) {
  FUZZ_REQUIRE(!bytes.empty(), "an empty terminator was accepted");
}

void checkSend(const std::string& bytes) {
  FUZZ_REQUIRE(!bytes.empty(), "nothing to send was accepted");
}

// Runs the whole parser with its output captured in two streams. Without options the outcome must
// be help, version or a usage error; with options both streams must be empty and the values within
// limits.
void checkCommandLine(const std::vector<std::string>& args) {
  const auto argv = fuzz::argvOf("velorn-scan", args);
  std::ostringstream out, err;
  // argv ends with a null pointer that argc must not count, hence the minus one.
  const ParseOutcome parsed =
      parseCommandLine(int(argv.size() - 1), const_cast<char**>(argv.data()), out, err);
  const std::string said = err.str();
  if (!parsed.options) {
    fuzz::requireHelpOrOneLineUsage("velorn-scan", parsed.exitCode, out.str(), said);
    return;
  }
  FUZZ_REQUIRE(parsed.exitCode == 0 && said.empty() && out.str().empty(),
               "accepted with a message or a status");
  const CliOptions& o = *parsed.options;
  // The port rules apply only to a list the user gave. The values below are checked even when they
  // are defaults.
  if (o.portsGiven) checkPorts(o.scan.ports);
  checkBauds(o.scan.bauds);
  checkQuery(o.scan.query);
  checkTerminator(o.scan.terminator);
  if (o.scan.send) checkSend(*o.scan.send);
  FUZZ_REQUIRE(o.jobs >= 1 && o.jobs <= kMaxJobs, "jobs outside 1-255");
  FUZZ_REQUIRE(o.scan.responseTime >= 1 && o.scan.responseTime <= DWORD(kMaxTimeoutMs),
               "response time outside 1-60000");
}

// --terminator on the command line: the scan gets the bytes it spells, as they are.
void checkTerminatorOption(const std::string& text) {
  // Without a NUL, find gives npos and the whole text is kept.
  const std::string spelling = text.substr(0, text.find('\0'));  // as far as argv carries it
  std::string bytes;
  try {
    bytes = parseTerminatorBytes(spelling);
  } catch (const UsageError&) {
    return;
  }
  // An accepted spelling must reach the scan as the option's value, even if it begins with a dash
  // and looks like an option itself.
  const std::vector<std::string> args{"--terminator", spelling};
  const auto argv = fuzz::argvOf("velorn-scan", args);
  std::ostringstream out, err;
  const ParseOutcome parsed =
      parseCommandLine(int(argv.size() - 1), const_cast<char**>(argv.data()), out, err);
  FUZZ_REQUIRE(parsed.options && parsed.options->scan.terminator == bytes,
               "the scan is not handed the terminator's bytes");
}

// Runs a parser on its own: a UsageError is the only way to refuse.
template <typename Parse, typename Check>
void checkParser(Parse parse, Check check, const std::string& text) {
  // Catches nothing but UsageError, so a parser that throws another exception, such as
  // std::out_of_range from a number conversion, ends the run as a finding.
  try {
    check(parse(text));
  } catch (const UsageError& e) {
    FUZZ_REQUIRE(*e.what() != '\0', "a refusal without a reason");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks what the rest feeds.
  const std::string rest = fuzz::bytesOf(data + 1, size - 1);
  // Two of the eight values go to the terminator parser, giving it a double share. A first byte of
  // 13 leaves 5 and lands there; 15 leaves 7 and tests the option instead.
  switch (data[0] % 8) {
    case 0:
      // An empty rest still makes one argument, the empty string.
      checkCommandLine(fuzz::argumentsOf(rest));
      break;
    case 1:
      checkParser(parsePortList, checkPorts, rest);
      break;
    case 2:
      checkParser(parseBaudList, checkBauds, rest);
      break;
    case 3:
      checkParser(parseQuery, checkQuery, rest);
      break;
    case 4:
    case 5:
      checkParser(parseTerminatorBytes, checkTerminator, rest);
      break;
    case 6:
      checkParser(parseSend, checkSend, rest);
      break;
    default:
      checkTerminatorOption(rest);
      break;
  }
  return 0;
}
