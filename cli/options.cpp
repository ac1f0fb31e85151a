#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <ostream>

#include "platform/vcl/sysutils.h"
#include "serial/vxcomport.h"
#include "velorn_cli_version.h"

namespace velorn::cli {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> splitCommas(std::string_view text) {
  std::vector<std::string_view> items;
  for (;;) {
    const auto comma = text.find(',');
    items.push_back(trim(text.substr(0, comma)));
    if (comma == std::string_view::npos) return items;
    text.remove_prefix(comma + 1);
  }
}

// Plain decimal digits only: a sign, blanks or a hex prefix are rejected so
// that "--ports -3" or "--baud 9600x" cannot slip through as something else.
std::optional<long long> decimal(std::string_view s) {
  if (s.empty() || s.size() > 12) return std::nullopt;
  long long value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size() || s.front() == '-' || s.front() == '+')
    return std::nullopt;
  return value;
}

int comNumber(std::string_view item, std::string_view whole) {
  const auto n = decimal(item);
  if (!n)
    throw UsageError("--ports: '" + std::string(item) + "' in '" + std::string(whole) +
                     "' is not a port number");
  if (*n < 1 || *n > kMaxComNumber)
    throw UsageError("--ports: " + std::string(item) + " is outside 1-" +
                     std::to_string(kMaxComNumber));
  return static_cast<int>(*n);
}

constexpr char kFooter[] =
    R"(Ports are probed in ascending order, each once; output is in that order
whatever --jobs is. Ports are COM numbers of the device map: with
VELORN_COM_DIR set, the links com1..com100 in that directory; otherwise
/dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM* numbered from COM1.

Formats:
  text  the scan window's lines. On a terminal, control characters in a
        reply (C0 except tab, DEL, C1) are shown as \xNN so that a device
        cannot drive the terminal; piped output carries them unchanged.
  json  one object: settings, then per port: com, device, usb (when the port
        is a USB device), status (answered, silent, absent, busy, permission
        denied, not a terminal, error), error code and reason, and per rate:
        baud, reply, timedOut, elapsedMs, rawHex.
  csv   one row per port and rate with the same fields (ports without rates
        get one row).
  json and csv include every port that is in the device map or was named by
  --ports; numbers that are absent from the map are left out of a scan
  without --ports.

--quiet: no progress; text prints only the lines of rates that got a reply
(no header, no 'No Response.' lines, no done line). json and csv are
unchanged.

--list: the ports of the device map with what the system knows of them
(USB ids, serial number, by-id link, from sysfs), without opening any:
status present, missing (a link whose device is gone) or no hardware (an
on-board ttyS the kernel keeps without a UART). --list --check also opens
and closes each port to see whether it is free (opens, busy, permission
denied, ...); nothing is sent, but an open may toggle DTR, which resets
some boards.

Progress (current port, ports done, time left) goes to stderr only when
stderr is a terminal.

Exit status: 0 when some port answered (--list: when the map has a port),
1 when none did, 2 for bad usage, 130 when interrupted.)";

}  // namespace

std::vector<int> parsePortList(std::string_view text) {
  std::vector<int> ports;
  for (const auto item : splitCommas(text)) {
    if (item.empty()) throw UsageError("--ports: empty item in '" + std::string(text) + "'");
    const auto dash = item.find('-', 1);
    if (dash == std::string_view::npos) {
      ports.push_back(comNumber(item, text));
      continue;
    }
    const int first = comNumber(trim(item.substr(0, dash)), text);
    const int last = comNumber(trim(item.substr(dash + 1)), text);
    if (first > last) throw UsageError("--ports: range " + std::string(item) + " runs backwards");
    for (int n = first; n <= last; ++n) ports.push_back(n);
  }
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return ports;
}

std::vector<int> parseBaudList(std::string_view text) {
  std::vector<int> bauds;
  for (const auto item : splitCommas(text)) {
    const auto n = decimal(item);
    if (!n)
      throw UsageError("--baud: '" + std::string(item) + "' in '" + std::string(text) +
                       "' is not a baud rate");
    if (*n < 1 || *n > kMaxBaud)
      throw UsageError("--baud: " + std::string(item) + " is outside 1-" +
                       std::to_string(kMaxBaud));
    bauds.push_back(static_cast<int>(*n));
  }
  return bauds;
}

std::string parseQuery(std::string_view utf8) {
  const std::u16string text = utf8ToText(utf8);
  std::string ansi = textToAnsi(text);
  if (ansiToText(ansi) != text)
    throw UsageError("--query: '" + std::string(utf8) + "' has characters Windows-1252 lacks");
  if (!ansi.empty() && ansi.back() == '?') ansi.pop_back();
  if (ansi.empty()) throw UsageError("--query: empty mnemonic");
  for (unsigned char c : ansi)
    if (c < 0x20 || c == 0x7F)
      throw UsageError("--query: control characters would end the query line early");
  return ansi;
}

std::string parseTerminator(std::string_view utf8) {
  const std::u16string text = utf8ToText(utf8);
  std::string ansi = textToAnsi(text);
  if (ansiToText(ansi) != text)
    throw UsageError("--terminator: '" + std::string(utf8) + "' has characters Windows-1252 lacks");
  // The component takes malformed notation literally; here that is a typo, not a wish.
  if (ansi.find('#') != std::string::npos && velorn::parseEndOfResponse(ansi) == ansi)
    throw UsageError("--terminator: cannot read '" + std::string(utf8) +
                     "' (use #nn or #$hh codes, e.g. #13#10)");
  return ansi;
}

ParseOutcome parseCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err) {
  CLI::App app{
      "Finds measuring instruments on serial ports: tries each baud rate on each COM port\n"
      "that opens, sends the query twice and lists the second reply.",
      "velorn-scan"};
  app.set_version_flag("-V,--version", std::string("velorn-scan ") + VELORN_CLI_VERSION);
  app.footer(kFooter);

  std::string ports, bauds, query = "*IDN", terminator = "#13", format = "text";
  int timeout = 100, jobs = 1;
  bool list = false, check = false, quiet = false;
  app.add_option("-p,--ports", ports, "COM numbers, lists and ranges: 1-10,33 (1-255)")
      ->type_name("LIST")
      ->default_str("1-100");
  app.add_option("-b,--baud", bauds, "Baud rates to try, in order: 9600,115200")
      ->type_name("LIST")
      ->default_str("4800,9600,19200,38400,57600,115200");
  app.add_option("--query", query, "Query mnemonic; \"?\" CR LF is appended")
      ->capture_default_str();
  app.add_option("--terminator", terminator,
                 "End of a reply in # notation: #13 is CR, #13#10 CR LF, #$0A LF")
      ->capture_default_str();
  app.add_option("-t,--timeout", timeout, "Response time per read, in ms")
      ->type_name("MS")
      ->capture_default_str()
      ->check(CLI::Range(1, kMaxTimeoutMs));
  app.add_option("-j,--jobs", jobs, "Probe up to N ports at once")
      ->type_name("N")
      ->capture_default_str()
      ->check(CLI::Range(1, kMaxJobs));
  app.add_option("-f,--format", format, "Output format: text, json or csv")
      ->capture_default_str()
      ->check(CLI::IsMember({"text", "json", "csv"}));
  app.add_flag("-l,--list", list, "List the ports of the device map instead of scanning");
  app.add_flag("--check", check, "With --list: open each port to see whether it is free")
      ->needs("--list");
  app.add_flag("-q,--quiet", quiet, "No progress; text shows only replies (see below)");

  auto usage = [&](std::string reason) {
    std::replace(reason.begin(), reason.end(), '\n', ' ');
    err << "velorn-scan: " << reason << "\n";
    return ParseOutcome{std::nullopt, kExitUsage};
  };
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {  // --help, --version
    return {std::nullopt, app.exit(e, out, err)};
  } catch (const CLI::ParseError& e) {
    return usage(e.what());
  }

  try {
    CliOptions o;
    if (app.count("--ports")) {
      o.scan.ports = parsePortList(ports);
      o.portsGiven = true;
    }
    if (app.count("--baud")) o.scan.bauds = parseBaudList(bauds);
    o.scan.query = parseQuery(query);
    o.scan.terminator = parseTerminator(terminator);
    o.terminatorNotation = terminator;
    o.scan.responseTime = static_cast<DWORD>(timeout);
    o.jobs = jobs;
    o.format = format == "json" ? Format::Json : format == "csv" ? Format::Csv : Format::Text;
    o.list = list;
    o.check = check;
    o.quiet = quiet;
    return {std::move(o), 0};
  } catch (const UsageError& e) {
    return usage(e.what());
  }
}

}  // namespace velorn::cli
