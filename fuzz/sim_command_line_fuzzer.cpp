// velorn-sim's command line: a usage error is one line and status 2; every
// instrument it accepts is one the bench can run, and each option took effect.
#include <algorithm>
#include <sstream>

#include "fuzz/fuzz_input.h"
#include "sim/command_line.h"

using namespace velorn::sim;

namespace {

void checkInstrument(const InstrumentConfig& cfg) {
  FUZZ_REQUIRE(cfg.com >= 1 && cfg.com <= 100, "COM number outside 1-100");
  for (int b : cfg.bauds) FUZZ_REQUIRE(b >= 1, "a rate below 1");
  FUZZ_REQUIRE(cfg.replyDelayMs >= 0 && cfg.firstQueryDelayMs >= 0 && cfg.chattyIntervalMs >= 0,
               "a negative time");
  // -1 is the one negative value let through. checkBuilder demands 0 or more for an instrument
  // named by --unplug.
  FUZZ_REQUIRE(cfg.unplugAfterMs >= -1, "unplug time below -1");
  FUZZ_REQUIRE(cfg.idn.find_first_of("\r\n") == std::string::npos, "CR or LF in an IDN");
  // The path is just sample text; what counts is that no field of the configuration brings a line
  // feed into the description.
  const std::string line = describeInstrument(cfg, "/dev/pts/1");
  FUZZ_REQUIRE(std::count(line.begin(), line.end(), '\n') == 0, "the description spans lines");
}

void checkInstruments(const std::vector<InstrumentConfig>& list) {
  for (const auto& cfg : list) {
    checkInstrument(cfg);
    // Each instrument counts itself, so 1 means that no other has its COM number.
    FUZZ_REQUIRE(std::count_if(list.begin(), list.end(),
                               [&](const auto& c) { return c.com == cfg.com; }) == 1,
                 "two instruments on one COM number");
  }
}

// Finds the instrument an option argument names: "7:500" and "7" both lead to COM 7. Call it only
// with arguments buildInstruments has accepted, since stoi throws on text without a number. The
// reference points into the list and lasts as long as that stays unchanged.
const InstrumentConfig& on(const std::vector<InstrumentConfig>& list, const std::string& arg) {
  const int com = std::stoi(arg.substr(0, arg.find(':')));
  const auto it =
      std::find_if(list.begin(), list.end(), [&](const auto& c) { return c.com == com; });
  FUZZ_REQUIRE(it != list.end(), "an option's instrument is missing");
  return *it;
}

// The modifiers straight into the builder, one list per option.
void checkBuilder(const std::vector<std::string>& items) {
  ToolArgs args;
  std::vector<std::string>* lists[] = {&args.instruments, &args.silent, &args.chatty,
                                       &args.garbage,     &args.flood,  &args.unplug};
  for (const auto& item : items) {
    if (item.empty()) continue;
    // The first character picks the option and the rest is its argument: 'a' is 97, which leaves
    // 1, so "a5" acts as --silent with "5". Keep the array at six entries or change the divisor
    // with it.
    lists[static_cast<unsigned char>(item[0]) % 6]->push_back(item.substr(1));
  }
  std::vector<InstrumentConfig> list;
  // Only the build may refuse. The lookups below stay outside the try because stoi also throws
  // invalid_argument, which would then pass for a refusal.
  try {
    list = buildInstruments(args);
  } catch (const std::invalid_argument&) {
    return;
  }
  checkInstruments(list);
  // More instruments than arguments is allowed, because a modifier's COM number must be in the
  // list too, whether or not an instrument argument named it.
  FUZZ_REQUIRE(list.size() >= args.instruments.size(), "an instrument went missing");
  for (const auto& a : args.instruments) FUZZ_REQUIRE(!on(list, a).idn.empty(), "an empty IDN");
  for (const auto& a : args.silent) FUZZ_REQUIRE(on(list, a).silent, "--silent had no effect");
  for (const auto& a : args.chatty)
    FUZZ_REQUIRE(on(list, a).chattyIntervalMs > 0, "--chatty had no effect");
  for (const auto& a : args.garbage) FUZZ_REQUIRE(on(list, a).garbage, "--garbage had no effect");
  for (const auto& a : args.flood) FUZZ_REQUIRE(on(list, a).flood, "--flood had no effect");
  // Zero is a valid unplug time, while --chatty above needs an interval greater than zero to count
  // as on.
  for (const auto& a : args.unplug)
    FUZZ_REQUIRE(on(list, a).unplugAfterMs >= 0, "--unplug had no effect");
}

void checkCommandLine(const std::vector<std::string>& args) {
  const auto argv = velorn::fuzz::argvOf("velorn-sim", args);
  std::ostringstream out, err;
  const ToolCommandLine parsed = parseToolCommandLine(int(argv.size() - 1), argv.data(), out, err);
  const std::string said = err.str();
  if (!parsed.options) {
    velorn::fuzz::requireHelpOrOneLineUsage("velorn-sim", parsed.exitCode, out.str(), said);
    return;
  }
  // Text on the output stream is tolerated here; only the error stream must stay empty.
  FUZZ_REQUIRE(parsed.exitCode == 0 && said.empty(), "accepted with a message or a status");
  FUZZ_REQUIRE(!parsed.options->instruments.empty(), "accepted without instruments");
  checkInstruments(parsed.options->instruments);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The arguments are copied into strings of their own, so they outlive the temporary buffer they
  // are split from.
  const auto items = velorn::fuzz::argumentsOf(velorn::fuzz::bytesOf(data + 1, size - 1));
  // Odd first bytes test the builder directly, even ones the full command line, so modifiers get
  // exercised without the fuzzer having to spell option names.
  if (data[0] % 2)
    checkBuilder(items);
  else
    checkCommandLine(items);
  return 0;
}
