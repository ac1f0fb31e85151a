/*
 * Turns the command line of velorn-sim into instrument configurations, and configurations and
 * received bytes back into lines of text. CLI11 first collects the raw option strings in a
 * ToolArgs; buildInstruments then merges them into one InstrumentConfig per COM number, the
 * --instrument declarations before the options that modify them. The parsers report bad input by
 * throwing std::invalid_argument, to which outer ones may add the option it came from.
 * parseToolCommandLine catches it at the end and returns an exit code instead of options.
 */
#include "sim/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "completion/completion.h"

namespace velorn::sim {

namespace {

// Throws the one exception type that the parsers' callers catch, either to put the option's text
// in front or to report a usage error.
[[noreturn]] void fail(const std::string& why) {
  throw std::invalid_argument(why);
}

// Gives one part more than there are separators, empty ones included: "a,,b" yields "a", "" and
// "b", and an empty text yields a single empty part. The parts are views into text, which must
// outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto pos = text.find(sep);
    parts.push_back(text.substr(0, pos));
    if (pos == std::string_view::npos) return parts;
    text.remove_prefix(pos + 1);
  }
}

std::optional<long long> toNumber(std::string_view text) {
  long long value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The whole text has to be the number: "12x", "+5", " 5" and values too large for long long give
  // nullopt. A minus sign is accepted, so callers check the lower bound themselves.
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

int parseCom(std::string_view text, std::string_view context) {
  const auto n = toNumber(text);
  // Leading zeros are fine, so "007" is COM7; the range check also makes the cast to int lossless.
  if (!n || *n < 1 || *n > 100)
    fail(std::string(context) + ": COM number must be 1..100, got '" + std::string(text) + "'");
  return int(*n);
}

int parseMs(std::string_view text, std::string_view what) {
  const auto n = toNumber(text);
  // The upper limit is one hour; 0 is allowed, and a caller that can't use it must refuse it
  // itself.
  if (!n || *n < 0 || *n > 3'600'000)
    fail(std::string(what) + " must be 0..3600000 ms, got '" + std::string(text) + "'");
  return int(*n);
}

// COM[:REST]; REST is returned without the colon.
std::pair<int, std::optional<std::string_view>> comAndRest(std::string_view arg,
                                                           std::string_view option) {
  // "3" gives no rest, while "3:" gives an empty one. Callers can thus tell a value left out from
  // an empty value, which the number parsers refuse.
  const auto pos = arg.find(':');
  const int com = parseCom(arg.substr(0, pos), option);
  if (pos == std::string_view::npos) return {com, std::nullopt};
  return {com, arg.substr(pos + 1)};
}

// Decides whether the text after an IDN's last colon is an option list: each comma-separated item
// needs a non-empty name of lowercase letters or hyphens before its '='. "SN=5" fails on the
// capitals and stays part of the IDN. A misspelt "dely=5" passes, so that applyOption can reject
// it by name.
bool looksLikeOptions(std::string_view field) {
  for (auto item : split(field, ',')) {
    const auto eq = item.find('=');
    if (eq == 0 || eq == std::string_view::npos) return false;
    for (char c : item.substr(0, eq))
      if (!((c >= 'a' && c <= 'z') || c == '-')) return false;
  }
  return true;
}

// Expects an item that looksLikeOptions has accepted, so an '=' is present. The first one splits
// it: "query=A=B" sets the query to "A=B". An option given twice keeps its last value.
void applyOption(InstrumentConfig& cfg, std::string_view item) {
  const auto eq = item.find('=');
  const auto name = item.substr(0, eq);
  const auto value = item.substr(eq + 1);
  if (name == "term") {
    if (value == "cr")
      cfg.terminator = Terminator::Cr;
    else if (value == "lf")
      cfg.terminator = Terminator::Lf;
    else if (value == "crlf")
      cfg.terminator = Terminator::CrLf;
    else
      fail("term must be cr, lf or crlf, got '" + std::string(value) + "'");
  } else if (name == "delay") {
    cfg.replyDelayMs = parseMs(value, "delay");
  } else if (name == "first-delay") {
    cfg.firstQueryDelayMs = parseMs(value, "first-delay");
  } else if (name == "query-end") {
    if (value == "cr")
      cfg.queryEnd = Terminator::Cr;
    else if (value == "lf")
      cfg.queryEnd = Terminator::Lf;
    else if (value == "crlf")
      cfg.queryEnd = Terminator::CrLf;
    else
      fail("query-end must be cr, lf or crlf, got '" + std::string(value) + "'");
  } else if (name == "frame") {
    cfg.frame = parseSimFrame(value);
  } else if (name == "appear") {
    cfg.appearAfterMs = parseMs(value, "appear");
  } else if (name == "vanish") {
    cfg.vanishAfterMs = parseMs(value, "vanish");
  } else if (name == "query") {
    if (value.empty()) fail("query must not be empty");
    // Copied, because value is only a view into the argument.
    cfg.query = std::string(value);
  } else if (name == "echo") {
    if (value != "on" && value != "off")
      fail("echo must be on or off, got '" + std::string(value) + "'");
    cfg.echo = value == "on";
  } else {
    // Reached by names that have the right form but aren't known; the list in the message must
    // follow the branches above.
    fail("unknown instrument option '" + std::string(name) +
         "' (known: term, delay, first-delay, query, query-end, frame, echo, appear, vanish)");
  }
}

// The returned reference points into list and is valid only until the next element is added, so
// callers use it at once. silentIfNew affects a new entry alone: an instrument already declared
// keeps its silent flag.
InstrumentConfig& findOrAdd(std::vector<InstrumentConfig>& list, int com, bool silentIfNew) {
  for (auto& cfg : list)
    if (cfg.com == com) return cfg;
  InstrumentConfig cfg;
  cfg.com = com;
  cfg.silent = silentIfNew;
  list.push_back(std::move(cfg));
  return list.back();
}

std::string joinBauds(const std::vector<int>& bauds) {
  // The reverse of parseBaudList, where an empty list stands for "*".
  if (bauds.empty()) return "*";
  std::string s;
  for (int b : bauds) s += (s.empty() ? "" : ",") + std::to_string(b);
  return s;
}

}  // namespace

// Reads a frame such as "7e1" into 7 data bits, parity 'E', a false stop-bit flag and the name
// "7E1". The flag is true for both 1.5 and 2 stop bits; only the name keeps them apart.
SimFrame parseSimFrame(std::string_view text) {
  // substr(2) would throw std::out_of_range on a text shorter than two characters, so short input
  // is replaced by harmless values and refused below.
  const std::string stop(text.size() >= 3 ? text.substr(2) : "");
  const char parity =
      text.size() >= 3 ? char(std::toupper(static_cast<unsigned char>(text[1]))) : 0;
  // The length test comes first, so the character accesses after it are in range. Comparing the
  // whole remainder with the three stop-bit values also refuses trailing text, as in "7E12".
  if (text.size() < 3 || text[0] < '5' || text[0] > '8' ||
      std::string_view("NEOMS").find(parity) == std::string_view::npos ||
      (stop != "1" && stop != "1.5" && stop != "2"))
    fail("frame must be data bits 5-8, parity N, E, O, M or S, stop bits 1, 1.5 or 2 (7E1), got '" +
         std::string(text) + "'");
  return SimFrame{text[0] - '0', parity, stop != "1", std::string(1, text[0]) + parity + stop};
}

std::vector<int> parseBaudList(std::string_view text) {
  // Only "*" yields an empty list. An empty text splits into one empty item, which is refused, so
  // a forgotten rate can't pass for any rate.
  if (text == "*") return {};
  std::vector<int> bauds;
  for (auto item : split(text, ',')) {
    const auto n = toNumber(item);
    // The upper bound keeps the value within int.
    if (!n || *n < 1 || *n > 100'000'000)
      fail("baud rate must be a positive number or '*', got '" + std::string(item) + "'");
    bauds.push_back(int(*n));
  }
  return bauds;
}

// Takes "3:9600,19200:ACME,M1:term=lf" apart from both ends: the first two colons, at 1 and 12,
// bound the ten characters of the baud list, and the last colon may start the options. What
// remains between is the IDN.
InstrumentConfig parseInstrumentArg(std::string_view arg) {
  const std::string context = "--instrument '" + std::string(arg) + "'";
  const auto first = arg.find(':');
  // A missing first colon is passed on as npos, so one test covers both.
  const auto second = first == std::string_view::npos ? first : arg.find(':', first + 1);
  if (second == std::string_view::npos) fail(context + ": expected COM:BAUDS:IDN[:opt=val,...]");

  InstrumentConfig cfg;
  cfg.com = parseCom(arg.substr(0, first), context);
  // parseBaudList doesn't know which argument it is reading, so the context is added here;
  // parseCom was given it directly.
  try {
    cfg.bauds = parseBaudList(arg.substr(first + 1, second - first - 1));
  } catch (const std::invalid_argument& e) {
    fail(context + ": " + e.what());
  }

  std::string_view idn = arg.substr(second + 1);
  // An IDN may hold colons of its own; it loses its last field only if that looks like options.
  // The search starts after the second colon, so "3:*:term=lf" declares an instrument whose IDN is
  // "term=lf".
  const auto last = idn.rfind(':');
  if (last != std::string_view::npos && looksLikeOptions(idn.substr(last + 1))) {
    try {
      for (auto item : split(idn.substr(last + 1), ',')) applyOption(cfg, item);
    } catch (const std::invalid_argument& e) {
      fail(context + ": " + e.what());
    }
    idn = idn.substr(0, last);
  }
  // Checked after the options are cut off, so "3:*::term=lf" is refused too.
  if (idn.empty()) fail(context + ": IDN must not be empty");
  // describeInstrument prints the IDN within a single line, which a line break would split.
  if (idn.find_first_of("\r\n") != std::string_view::npos)
    fail(context + ": IDN must not contain CR or LF");
  cfg.idn = std::string(idn);
  return cfg;
}

// Declarations come first so that the other options find them, wherever they stood on the command
// line. Two declarations of one COM number are an error, whereas a modifier may be repeated, the
// last value winning.
std::vector<InstrumentConfig> buildInstruments(const ToolArgs& args) {
  std::vector<InstrumentConfig> list;
  for (const auto& arg : args.instruments) {
    auto cfg = parseInstrumentArg(arg);
    if (std::any_of(list.begin(), list.end(), [&](const auto& c) { return c.com == cfg.com; }))
      fail("--instrument '" + arg + "': COM" + std::to_string(cfg.com) + " declared twice");
    list.push_back(std::move(cfg));
  }
  for (const auto& arg : args.silent) {
    const auto [com, rest] = comAndRest(arg, "--silent");
    if (rest) fail("--silent '" + arg + "': expected a COM number");
    // The flag is set again after findOrAdd because the instrument may have been declared before,
    // and then silentIfNew does nothing.
    findOrAdd(list, com, true).silent = true;
  }
  for (const auto& arg : args.chatty) {
    const auto [com, rest] = comAndRest(arg, "--chatty");
    const int interval = rest ? parseMs(*rest, "--chatty interval") : kDefaultChattyIntervalMs;
    // Any spelling of zero ("00" too) would leave the instrument quiet.
    if (interval == 0) fail("--chatty '" + arg + "': interval must be above 0");
    // A new instrument only sends unprompted lines; a declared one isn't silenced and gets the
    // interval on top.
    findOrAdd(list, com, true).chattyIntervalMs = interval;
  }
  for (const auto& arg : args.garbage) {
    const auto [com, rest] = comAndRest(arg, "--garbage");
    // Passing false leaves a new instrument able to answer, since its garbage is the answer. The
    // same goes for --flood, which starts on a query.
    auto& cfg = findOrAdd(list, com, false);
    cfg.garbage = true;
    // "3" keeps the rates already declared for COM3; "3:9600" replaces them.
    if (rest) {
      try {
        cfg.bauds = parseBaudList(*rest);
      } catch (const std::invalid_argument& e) {
        fail("--garbage '" + arg + "': " + e.what());
      }
    }
  }
  for (const auto& arg : args.flood) {
    const auto [com, rest] = comAndRest(arg, "--flood");
    if (rest) fail("--flood '" + arg + "': expected a COM number");
    findOrAdd(list, com, false).flood = true;
  }
  for (const auto& arg : args.unplug) {
    const auto [com, rest] = comAndRest(arg, "--unplug");
    if (!rest) fail("--unplug '" + arg + "': expected N:MS");
    // A delay of 0 is valid here and differs from no unplugging, which is a negative value.
    findOrAdd(list, com, true).unplugAfterMs = parseMs(*rest, "--unplug delay");
  }
  return list;
}

// Returns either options with code 0, or no options and the code to exit with; the latter also
// covers help, version and completions, where the code is 0. It doesn't exit the process itself.
ToolCommandLine parseToolCommandLine(int argc, const char* const* argv, std::ostream& out,
                                     std::ostream& err) {
  CLI::App app{"Simulated measuring instruments on pseudo-terminals", "velorn-sim"};
  ToolOptions options;
  // The options registered below write into these variables while app.parse runs, so they must
  // live as long as the app and are read only afterwards.
  ToolArgs args;
  app.set_version_flag("-V,--version", std::string("velorn-sim ") + VELORN_VERSION);
  app.add_option("--dir", options.dir, "Directory for the com<N> links (default: a new temp dir)")
      ->type_name("DIR");
  app.footer(
      "--silent, --chatty, --garbage, --flood and --unplug change the instrument declared with\n"
      "that COM number, or add one without an IDN. Prints one line per instrument and\n"
      "VELORN_COM_DIR=<dir>, then runs until SIGINT, SIGTERM or SIGHUP and removes its links.\n"
      "A LAN instrument's line:  LAN  ADDR:PORT  scpi-raw|vxi-11 portmapper, core ADDR:PORT  "
      "\"IDN\"");
  auto repeatable = [&](const char* name, std::vector<std::string>& into, const char* type,
                        const char* help) {
    // CLI11 lets an option bound to a vector take several values in a row. expected(1) limits it
    // to one per occurrence, and TakeAll gathers those of repeated occurrences instead of refusing
    // them.
    app.add_option(name, into, help)
        ->type_name(type)
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  };
  repeatable("--instrument,-i", args.instruments, "COM:BAUDS:IDN[:OPTS]",
             "BAUDS: comma list or *; OPTS: term=cr|lf|crlf, delay=MS, first-delay=MS, "
             "query=Q (answers Q instead of *IDN?), query-end=cr|lf|crlf (understands only a "
             "query ended so), frame=7E1 (answers a client set to another frame misframed; a "
             "pty shows only odd/mark/space parity and the stop bits), echo=on (sends back what "
             "it receives), appear=MS (its link is published MS after start), vanish=MS (its "
             "link is removed MS after start)");
  repeatable("--silent", args.silent, "N", "Instrument N reads but never answers");
  repeatable("--chatty", args.chatty, "N[:MS]", "Instrument N sends MEAS lines unprompted");
  repeatable("--garbage", args.garbage, "N[:BAUDS]", "Instrument N answers with non-text bytes");
  repeatable("--flood", args.flood, "N",
             "Instrument N streams bytes without a line end once queried");
  repeatable("--unplug", args.unplug, "N:MS", "Instrument N disappears MS after start");
  repeatable("--lan-socket", args.lanSockets, "[ADDR:]PORT:IDN[:OPTS]",
             "A raw SCPI socket on ADDR (default 127.0.0.1), PORT 0 for a free one; OPTS: "
             "term=lf|crlf|cr|none, fault=silent|flood|reset|late, mdns=NAME (announce it by "
             "mDNS; inside netns-lab only), announce=lxi|hislip");
  repeatable("--lan-vxi11", args.lanVxi11, "[ADDR:]PORT:IDN[:OPTS]",
             "A VXI-11 instrument (inst0) whose portmapper answers at PORT over TCP and UDP "
             "(0 for a free one; 111 only inside netns-lab); OPTS: fault=silent|flood|reset|late, "
             "mdns=NAME, announce=lxi|hislip");
  app.add_flag("--verbose,-v", options.verbose, "Log every byte received to stderr");
  std::string completionShell;
  completion::addCompletionsOption(app, completionShell);

  auto usage = [&](std::string reason) {
    // Keeps the message on one line of stderr even if the reason or a quoted argument has line
    // breaks.
    std::replace(reason.begin(), reason.end(), '\n', ' ');
    err << "velorn-sim: " << reason << "\n";
    return ToolCommandLine{std::nullopt, kToolUsageError};
  };
  try {
    app.parse(argc, argv);
    // Handled before the instruments are built, so asking for completions needs none on the
    // command line.
    if (!completionShell.empty()) {
      out << completion::completionsFor(app, "velorn-sim", completionShell);
      return {std::nullopt, 0};
    }
    options.instruments = buildInstruments(args);
    for (const auto& arg : args.lanSockets)
      options.lan.push_back(parseLanArg(LanKind::Socket, arg));
    for (const auto& arg : args.lanVxi11) options.lan.push_back(parseLanArg(LanKind::Vxi11, arg));
    // Tested after all the lists are built, as an option like --silent 3 adds an instrument
    // without a declaration.
    if (options.instruments.empty() && options.lan.empty())
      return usage("no instruments: give at least one --instrument, --lan-socket or --lan-vxi11");
  } catch (const CLI::Success& e) {  // --help, --version
    // CLI::Success derives from CLI::ParseError, so this handler has to stand before the next one;
    // otherwise --help would end as a usage error.
    return {std::nullopt, app.exit(e, out, err)};
  } catch (const CLI::ParseError& e) {
    return usage(e.what());
  } catch (const std::invalid_argument& e) {
    return usage(e.what());
  }
  return {std::move(options), 0};
}

// Lists the COM number, pty, rates and IDN, then just the settings that differ from the plain
// case, in the option notation. COM3 at 9600 with LF endings and a 50 ms delay ends in "term=lf
// delay=50".
std::string describeInstrument(const InstrumentConfig& cfg, const std::string& ptyPath) {
  std::string line = "COM" + std::to_string(cfg.com) + "  " + ptyPath + "  " +
                     joinBauds(cfg.bauds) + "  \"" + cfg.idn + "\"";
  // CR is the case without a suffix.
  if (cfg.terminator == Terminator::Lf) line += "  term=lf";
  if (cfg.terminator == Terminator::CrLf) line += "  term=crlf";
  if (cfg.replyDelayMs > 0) line += "  delay=" + std::to_string(cfg.replyDelayMs);
  if (cfg.firstQueryDelayMs > 0) line += "  first-delay=" + std::to_string(cfg.firstQueryDelayMs);
  if (cfg.query != "*IDN?") line += "  query=" + cfg.query;
  // Unlike the reply terminator, this one is optional, so CR has to be printed as well to differ
  // from no setting.
  if (cfg.queryEnd)
    line += std::string("  query-end=") + (*cfg.queryEnd == Terminator::Lf     ? "lf"
                                           : *cfg.queryEnd == Terminator::CrLf ? "crlf"
                                                                               : "cr");
  if (cfg.frame) line += "  frame=" + cfg.frame->name;
  if (cfg.silent) line += "  silent";
  if (cfg.chattyIntervalMs > 0) line += "  chatty=" + std::to_string(cfg.chattyIntervalMs);
  if (cfg.garbage) line += "  garbage";
  if (cfg.flood) line += "  flood";
  // These three times count from 0, a negative value meaning it never happens; hence >= 0, where
  // the delays above use > 0.
  if (cfg.unplugAfterMs >= 0) line += "  unplug=" + std::to_string(cfg.unplugAfterMs);
  if (cfg.appearAfterMs >= 0) line += "  appear=" + std::to_string(cfg.appearAfterMs);
  if (cfg.vanishAfterMs >= 0) line += "  vanish=" + std::to_string(cfg.vanishAfterMs);
  return line;
}

// Shows the bytes twice, in hex and as text with a dot for what isn't printable ASCII: "*I" and CR
// from COM3 give "COM3 <- 2a 49 0d  |*I.|".
std::string formatReceived(int com, std::string_view bytes) {
  std::string hex;
  std::string text;
  // Read as unsigned char, since a negative char would be sign-extended and print as ffffff80
  // instead of 80.
  for (unsigned char c : bytes) {
    // Room for two hex digits, the blank and the terminating null.
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02x ", c);
    hex += buf;
    text += (c >= 0x20 && c < 0x7f) ? char(c) : '.';
  }
  return "COM" + std::to_string(com) + " <- " + hex + " |" + text + "|\n";
}

}  // namespace velorn::sim
