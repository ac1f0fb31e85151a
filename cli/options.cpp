/*
 * Turns the command line into a CliOptions, or into an exit code with the message already written.
 * parseCommandLine first lets CLI11 check syntax and simple ranges into local variables, then
 * converts these with the parse functions above it and checks which options may go together. Those
 * functions report bad input by throwing UsageError, which parseCommandLine catches and prints as
 * one line. Options that imply others, such as --find, adjust values set earlier, so the order of
 * the steps in its second half matters. openTrace is a separate step, called by main once parsing
 * has succeeded.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>

#include "cli/help.h"
#include "completion/completion.h"
#include "platform/trace.h"
#include "platform/vcl/sysutils.h"
#include "scan/portnotes.h"
#include "serial/linetrace.h"
#include "serial/notation.h"
#include "serial/vxcomport.h"
#include "velorn_cli_version.h"

namespace velorn::cli {
namespace {

// Strips blanks and tabs only. A CR at the end stays, which is why parseTargetsFile takes off its
// line ends before calling this. The result is a view into the caller's text and must not outlive
// it; text of nothing but blanks gives an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Keeps empty items so that the callers can refuse them: "1,,2" gives "1", "" and "2", a trailing
// comma gives a last empty item, and empty text gives one empty item rather than none. The items
// are views into text.
std::vector<std::string_view> splitCommas(std::string_view text) {
  std::vector<std::string_view> items;
  for (;;) {
    const auto comma = text.find(',');
    // With no comma left, npos as the length takes the whole rest, so the last item needs no case
    // of its own.
    items.push_back(trim(text.substr(0, comma)));
    if (comma == std::string_view::npos) return items;
    text.remove_prefix(comma + 1);
  }
}

// Plain decimal digits only: a sign, blanks or a hex prefix are rejected so
// that "--ports -3" or "--baud 9600x" cannot slip through as something else.
std::optional<long long> decimal(std::string_view s) {
  // Twelve digits fit a long long with room to spare, so the length check alone rules out
  // overflow. Leading zeros count too: 0000000009600 has 13 characters and is refused.
  if (s.empty() || s.size() > 12) return std::nullopt;
  long long value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars accepts a leading minus, and it stops without an error at the first character that
  // is no digit. So the end position has to be compared as well: "9600x" yields 9600 with one
  // character left over.
  if (ec != std::errc{} || end != s.data() + s.size() || s.front() == '-' || s.front() == '+')
    return std::nullopt;
  return value;
}

// Reads one port number for parsePortList. item is the part to read; whole is the complete
// argument, quoted in the message so that a wrong item can be found in a long list.
int comNumber(std::string_view item, std::string_view whole) {
  const auto n = decimal(item);
  if (!n)
    throw UsageError("--ports: '" + std::string(item) + "' in '" + std::string(whole) +
                     "' is not a port number");
  if (*n < 1 || *n > kMaxComNumber)
    throw UsageError("--ports: " + std::string(item) + " is outside 1-" +
                     std::to_string(kMaxComNumber));
  // The range check above comes first, so narrowing to int loses nothing.
  return static_cast<int>(*n);
}

// The raw string has an empty delimiter, so the first closing parenthesis directly followed by a
// quote ends it; new text must avoid that pair. It ends with a blank line of its own, which is why
// parseCommandLine adds no separator between it and kRackHelp.
constexpr char kMiddleHelp[] =
    R"(Each rate gets the query twice (20 ms pause, flush, write, read up to the
terminator or --timeout); the second reply is the one listed.

--terminators auto: a port that gave no answer at any rate is asked again,
at each rate, with the query ended by LF, then by CR (one exchange each,
without the pause), until a reply ended by CR, LF or CR LF comes back clean
twice. The list lines stay those of the pass; the summary ('query ended by
LF, reply by LF'), json (queryEnd, lineEnd, queryEndTries) and --format
pyvisa (write_termination, read_termination) name the endings that worked.
At the default rates and --timeout it adds about 1.2 s per silent port.

--frame 7E1 (or --data-bits, --parity, --stop-bits) sets the character frame:
data bits 5-8, parity N, E, O, M (mark) or S (space), stop bits 1, 1.5 or 2.
1.5 stop bits go with 5 data bits only, and 2 never with 5, as a UART sends
them (Linux has no 1.5 in termios: 5N1.5 sets two stop bits, which a UART
sends as 1.5 with 5 data bits). json's settings give the frame as 7E1.

Formats:
  text  the scan window's lines. Control characters in a reply (C0, DEL,
        C1) are written as \xNN so that a device can neither forge a line
        nor drive the terminal; --raw writes the reply's bytes as read. On a
        terminal a list line wider than the screen is cut, marked with '...'.
        On a terminal, and with --summary, the done line is followed by one
        line per port found, never cut: COM number, device (the path given
        to --device, else the by-id name of a USB adapter), verdict with
        rates, identification, VISA resource name.
  json  one object: settings, then per port: com, device, usb (when the port
        is a USB device, with its location), byPath (the by-path link), named
        (the path given to --device), status (answered, silent,
        absent, busy, permission denied, not a terminal, vanished,
        interrupted, not probed, error), osError and osErrorText (errno and
        its text on Linux), win32Error and win32ErrorName (e.g.
        ERROR_SHARING_VIOLATION), reason (what to do about it), verdict
        (instrument, slow, echo/loopback, streaming device, noise, no
        answer), answeringBauds (only rates it answers at), latencyMs, note
        (for a slow device: the --timeout to try), confirmations, visa, and
        per rate: baud, status (probed, lost, not probed), reply, timedOut,
        elapsedMs, rawHex, unsolicited (text came while no answer was due),
        garbled (not all printable text), echo (the query came back), cut
        (cut and never terminated), lateFrom (may be a late reply to that
        rate's queries), terminated.
  csv   one row per port and rate with the same fields (ports without rates
        get one row), named in snake_case: osError is os_error, usb.vid
        usb_vid; a rate's status, win32Error, reason are rate_status,
        rate_error, rate_reason. A cell a spreadsheet would take for a formula (it
        begins with =, +, - or @ and is no plain number like -5) gets an
        apostrophe in front: the spreadsheet shows it as text, and the
        apostrophe is plain and visible to strip (raw_hex keeps the bytes).
  json and csv include every port that is in the device map or was named by
  --ports; numbers that are absent from the map are left out of a scan
  without --ports.

Every port that exists but could not be probed gets a line on stderr: busy
(with the program holding it, where the system tells; a program that has it
open without a lock is left alone unless --force), permission denied
(with what would let you in), not a terminal, vanished, or the error. When
there is nothing to scan, stderr says where the scanner looked.

Network ports (--port, --targets) are ports of serial device servers:
rfc2217://HOST:PORT speaks telnet COM-PORT-OPTION, which sets rate and format
on the server on one connection; tcp://HOST:PORT (or socket://) passes raw
bytes at the rate set on the server, so it is probed once and listed as
'Baud Rate: fixed by the server'. Lines name such a port by its URL; they come
after the COM ports. A rate the server did not apply (it named another, or
did not confirm it) is told on stderr, and a reply there is no answer at that
rate. json adds network (protocol, host, port, url) and per rate rateApplied
(applied, unconfirmed, not applied, fixed) and serverBaud; visa is
TCPIP0::HOST::PORT::SOCKET for a raw port, the URL for RFC 2217. A port that
does not connect is refused, unreachable, timed out (--connect-timeout) or
unknown host; one whose connection drops is disconnected, with the rates it
got through kept. --list with network ports tells for each whether it
connects, what its server speaks (a server that opens with telnet
negotiation speaks RFC 2217, one that says nothing is raw) and its signature.

LAN instruments (--host): each host's raw SCPI sockets (--tcp-port, default
5025) get *IDN? ended by LF, then CR LF, then CR, each on its own connection,
until a reply ends with that line end; a reply ended only by a pause comes
last. Its VXI-11 instrument inst0 is asked through the portmapper
(--portmapper-port, default 111): create_link, device_write, device_read to
END, destroy_link. Up to 256 probes at once, each connect within
--connect-timeout, each reply within --timeout when given, else 1000 ms. A
range wider than a /22 needs --force (up to a /16); an address of a range
whose first connect times out or finds no route is taken as empty, and its
other services are not tried. After the serial ports
each service gets a line:
  LAN # TCPIP0::HOST::5025::SOCKET, Found by: sweep, Service: scpi-raw (LF), Response: ...
  LAN # TCPIP0::HOST::inst0::INSTR, Found by: sweep, Service: vxi-11, Response: ...
or 'No Response: STATUS.' (silent, flood, reset, closed, refused, no vxi-11,
timed out, unreachable, unknown host, refusal, malformed, error), with the
reason on stderr. json adds a lan array (host, port, service, foundBy,
status, reason, reply, identity: maker, model, serial, firmware, terminator,
visa, attempts); csv a row per service with found_by, maker, model, serial,
firmware, lan_terminator.

--lan: instruments that announce themselves. An mDNS query for the PTR
records of _lxi._tcp, _scpi-raw._tcp, _hislip._tcp and _vxi-11._tcp goes to
224.0.0.251:5353 on every interface (answers come back to the scanner itself:
no mDNS daemon is needed), asking again for an instance's SRV and a host's
address where an answer leaves them out; at the same time a VXI-11 portmapper
GETPORT goes to the broadcast address of every interface that has one. Answers
are collected until --lan-timeout (default 1000 ms), or 250 ms after the last
new one; then every service found is identified as --host does, in parallel.
Found by names the mDNS instance ('mDNS Bench DMM'), 'broadcast', or both
('mDNS Bench DMM + broadcast'; with --host also '+ sweep'): one service is
listed once. _lxi._tcp leads to VXI-11 on the host; _hislip._tcp gets
TCPIP0::HOST::hislip0::INSTR and is identified through another service of its
host, or told 'No Response: announced.' (announced, not identified: HiSLIP).
Broadcasts do not cross routers: --host sweeps where they do not reach.

Quick identification (--first-hit): rates 9600, 115200, then the others
(or the --baud order), one exchange per rate; a port's probe ends at its first
clean reply (ended by a line end, printable, not the query sent back), which
is asked for once more there so that a device sending lines on its own is not
taken for an instrument. The lines are the usual ones, only fewer: one per
rate tried, up to the one that answered. One exchange cannot place a reply
later than --timeout: a slow device is told as such or as not answering.

Finding an instrument (--find MAKER,MODEL,SERIAL,FIRMWARE, --find-serial):
fields compared in any case, empty ones match any ('ACME,X1' finds every X1
of ACME). Implies --first-hit, 32 ports at once unless --jobs. One line per
match: port, rate, terminator, the path to open (by-id for a USB adapter),
VISA name, identification; json: instruments; env: VELORN_FOUND, then
VELORN_PORT, VELORN_BAUD, VELORN_TERMINATOR, VELORN_COM, VELORN_DEVICE,
VELORN_VISA, VELORN_IDN, VELORN_MAKER, VELORN_MODEL, VELORN_SERIAL,
VELORN_FIRMWARE, quoted for eval (numbered _1, _2 ... when several match).
--hint FILE (a --format json document) probes the ports it lists for a match
first, at their rate then; a match there ends the search.

json per port also has identity (maker, model, serial, firmware), lineEnd
(CR, LF, CR LF, none) and queryEnd (what ended the query it answered); pyvisa writes a Python snippet with
rm.open_resource("ASRL...::INSTR", baud_rate=..., read_termination=...,
write_termination=...) per instrument found. With --query given more than
once, each next query is tried at a rate where the one before got no byte
back; json names the query that answered.

--quiet: no progress; text prints only the lines of rates that got a reply
(no header, no 'No Response.' lines, no done line, no summary). json and csv
are unchanged.

--trace FILE (or VELORN_TRACE=1, to stderr): one line per call on each port,
for an instrument that does not answer; the port, the ms since its open, and
the open with its device, settings, purge, bytes out and in (escaped text and
hex), waits that got nothing, close, and failures with their Win32 code and OS
error; on a network port the connect, telnet negotiation and rates confirmed:
  COM3 +20.303ms out 7 bytes "*IDN?\r\n" 2a 49 44 4e 3f 0d 0a within 1017 ms
  COM3 +20.856ms in 1 byte "A" 41 after 0.5 ms
Lines of ports probed at once (--jobs) are mixed, each written whole.

)";

// Scripts rely on the numbers listed here, and main returns them through the kExit constants. A
// changed constant, or a new way for main to end, needs the same change in this table.
constexpr char kTailHelp[] =
    R"(Progress (current port, ports done, time left) goes to stderr only when
stderr is a terminal. Ctrl-C, SIGTERM or SIGHUP end the read in progress at
once, whatever --timeout says, and release every port.

Exit status:
  0    some port or LAN service answered, every port found was probed
       (--list: the map holds a port)
  1    no port answered, every port found was probed (--list: none found)
  2    bad usage (nothing probed)
  3    some port could not be probed, and no port answered (a LAN service
       whose connection timed out or broke, or gave no RPC reply, counts)
  4    some port could not be probed, another answered
  5    --find: more than one instrument matches (each is listed); with --find
       0 is one match, 1 none, 3 none while some port could not be probed
  6    --verify: the rack is not as saved (0: every instrument unchanged)
  74   the output could not be written
  128+n  stopped by signal n: 130 Ctrl-C, 143 terminate, 129 hang-up
  141  the reader of the output went away)";

}  // namespace

namespace {

// Marked noreturn so that callers can go on as if the text had converted, and so that the switch
// in parseTerminatorBytes does not fall through into its next case.
[[noreturn]] void lacksAnsi(std::string_view option, std::string_view whole) {
  throw UsageError(std::string(option) + ": '" + std::string(whole) + "' has characters " +
                   ansiPageName() + " lacks");
}

// UTF-8 text -> ANSI bytes, refusing characters the ANSI page lacks.
std::string ansiOf(std::string_view utf8, std::string_view option, std::string_view whole) {
  // exactAnsi gives no value when a character has no place in the ANSI page, so nothing is
  // replaced by a lookalike or a question mark on its way to the device. utf8 may be just a slice
  // of the argument; the message quotes whole.
  std::optional<std::string> ansi = exactAnsi(utf8ToText(utf8));
  if (!ansi) lacksAnsi(option, whole);
  return *ansi;
}

// Gives 0 to 15, or -1 for a character that is no hex digit. parseEscapes uses the sign to tell
// where a \x escape ends.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Returns the ports in ascending order without duplicates, however they were typed: "5,1-3,2"
// becomes 1, 2, 3, 5. Throws UsageError for an empty item, a number out of range or a range that
// runs backwards.
std::vector<int> parsePortList(std::string_view text) {
  std::vector<int> ports;
  for (const auto item : splitCommas(text)) {
    if (item.empty()) throw UsageError("--ports: empty item in '" + std::string(text) + "'");
    // The search starts at the second character, so a leading minus is not taken for a range. "-3"
    // goes to comNumber whole and is refused there as no port number.
    const auto dash = item.find('-', 1);
    if (dash == std::string_view::npos) {
      ports.push_back(comNumber(item, text));
      continue;
    }
    const int first = comNumber(trim(item.substr(0, dash)), text);
    const int last = comNumber(trim(item.substr(dash + 1)), text);
    // Both ends have passed comNumber by now, so the loop below adds at most kMaxComNumber entries
    // per range. Equal ends are allowed: "7-7" is port 7.
    if (first > last) throw UsageError("--ports: range " + std::string(item) + " runs backwards");
    for (int n = first; n <= last; ++n) ports.push_back(n);
  }
  // unique drops equal neighbours only, so the sort has to come first.
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return ports;
}

// Reads the text of a --targets file, not the file itself; file is just the name for error
// messages. Targets keep the order of the lines. A file with nothing but blanks and comments gives
// an empty list, which the caller refuses.
std::vector<NetAddress> parseTargetsFile(std::string_view text, std::string_view file) {
  std::vector<NetAddress> targets;
  std::size_t lineNumber = 0;
  // start may equal the text's size, so empty text or a final newline yields one more empty line,
  // which is skipped below. When no newline is left, end is the size and start becomes size + 1,
  // which ends the loop.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // A file written on Windows, or passed through a text-mode copy more than
    // once, ends its lines with one CR or more.
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Counted before blank and comment lines are skipped, so that the number in an error message
    // is the one an editor shows.
    ++lineNumber;
    // A # starts a comment anywhere in the line, not just at its beginning, so a target cannot
    // contain one.
    if (const auto hash = line.find('#'); hash != std::string_view::npos)
      line = line.substr(0, hash);
    line = trim(line);
    if (line.empty()) continue;
    std::string why;
    // One line can name several ports, as in HOST:7001-7032. The limit passed here can cover a
    // single line at most; parseCommandLine checks the total after joining the targets of --port
    // and --targets.
    const auto some = parseNetTargets(line, why, kMaxNetworkTargets);
    if (some.empty())
      throw UsageError("--targets: " + std::string(file) + ":" + std::to_string(lineNumber) + ": " +
                       why);
    targets.insert(targets.end(), some.begin(), some.end());
  }
  return targets;
}

// Keeps the order typed and drops repeats, unlike parsePortList, which sorts: "9221,5025,9221"
// gives 9221, 5025. An empty item is refused too, because decimal returns no value for it.
std::vector<int> parseTcpPortList(std::string_view text) {
  std::vector<int> ports;
  for (const auto item : splitCommas(text)) {
    const auto n = decimal(item);
    if (!n || *n < 1 || *n > 65535)
      throw UsageError("--tcp-port: '" + std::string(item) + "' in '" + std::string(text) +
                       "' is not a TCP port (1-65535)");
    // A linear search is enough for a list typed by hand, and it keeps the first place of a
    // repeated port.
    if (std::find(ports.begin(), ports.end(), int(*n)) == ports.end()) ports.push_back(int(*n));
  }
  return ports;
}

// Keeps the rates exactly in the order typed, since that is the order in which they are tried.
// Nothing is sorted and repeats stay in the list.
std::vector<int> parseBaudList(std::string_view text) {
  std::vector<int> bauds;
  for (const auto item : splitCommas(text)) {
    const auto n = decimal(item);
    if (!n)
      throw UsageError("--baud: '" + std::string(item) + "' in '" + std::string(text) +
                       "' is not a baud rate");
    // Checked before the cast below, since decimal can return numbers of up to twelve digits, more
    // than an int holds.
    if (*n < 1 || *n > kMaxBaud)
      throw UsageError("--baud: " + std::string(item) + " is outside 1-" +
                       std::to_string(kMaxBaud));
    bauds.push_back(static_cast<int>(*n));
  }
  return bauds;
}

// Returns the query's mnemonic as ANSI bytes without its question mark; the "?" CR LF is added
// when the query is sent.
std::string parseQuery(std::string_view utf8) {
  std::string ansi = ansiOf(utf8, "--query", utf8);
  // Takes off one question mark, so "*IDN?" and "*IDN" mean the same query. A query of just "?"
  // becomes empty and is refused on the next line.
  if (!ansi.empty() && ansi.back() == '?') ansi.pop_back();
  if (ansi.empty()) throw UsageError("--query: empty mnemonic");
  // The loop variable is unsigned because ANSI bytes from 0x80 up would be negative in a signed
  // char and count as control characters.
  for (unsigned char c : ansi)
    if (c < 0x20 || c == 0x7F)
      throw UsageError("--query: control characters would end the query line early");
  return ansi;
}

// Merges --find and --find-serial into one Identity. Either argument may be empty; a serial number
// given in both must be the same, as two different ones could not both be matched.
Identity parseFindPattern(std::string_view pattern, std::string_view serial) {
  Identity id = splitIdentity(pattern);
  const std::string given = std::string(trim(serial));
  if (!given.empty()) {
    if (!id.serial.empty() && id.serial != given)
      throw UsageError("--find names serial '" + id.serial + "', --find-serial '" + given + "'");
    id.serial = given;
  }
  // Empty fields match anything, so a pattern such as ",,," would match whatever instrument
  // answers. At least one field has to be named.
  if (id.maker.empty() && id.model.empty() && id.serial.empty() && id.firmware.empty())
    throw UsageError("--find: '" + std::string(pattern) +
                     "' names no field (MAKER,MODEL,SERIAL,FIRMWARE; empty ones match any)");
  return id;
}

// Decodes C escapes into bytes. Plain text between escapes is converted from UTF-8 to the ANSI
// page, while \x and octal escapes give their byte directly, whether or not the page has a
// character there. Input "ID?\n" gives the four bytes 49 44 3F 0A.
std::string parseEscapes(std::string_view utf8, std::string_view option) {
  std::string bytes;
  // Start of the plain text not yet converted. It is converted in whole runs rather than byte by
  // byte, because a UTF-8 character of several bytes must not be split.
  std::size_t plain = 0;
  auto fail = [&](const std::string& why) {
    throw UsageError(std::string(option) + ": " + why + " in '" + std::string(utf8) + "'");
  };
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] != '\\') continue;
    bytes += ansiOf(utf8.substr(plain, i - plain), option, utf8);
    // Steps onto the character after the backslash. Without the check, a backslash at the very end
    // would make the next line read past the text.
    if (++i == utf8.size()) fail("a lone '\\' at the end");
    const char c = utf8[i];
    // The two strings are matched by position, so an escape added to one needs its byte at the
    // same place in the other. 'e' gives ESC (0x1B).
    static constexpr std::string_view kFrom = "abefnrtv\\'\"?", kTo = "\a\b\x1b\f\n\r\t\v\\'\"?";
    if (const auto k = kFrom.find(c); k != std::string_view::npos) {
      bytes += kTo[k];
    } else if (c == 'x') {
      // Takes two hex digits at most, where C would go on as long as digits follow. So "\x0dA" is
      // CR and then the letter A, and "\x9" is a single TAB.
      int value = 0, digits = 0;
      for (; digits < 2 && i + 1 < utf8.size() && hexDigit(utf8[i + 1]) >= 0; ++digits)
        value = value * 16 + hexDigit(utf8[++i]);
      // Reached with no digits for "\x" at the end or before a character such as 'g'.
      if (!digits) fail("'\\x' without hex digits");
      bytes += char(value);
    } else if (c >= '0' && c <= '7') {
      int value = c - '0';
      // The first digit is already in value, so up to two more are read: "\15" is 1 * 8 + 5 = 13,
      // a CR.
      for (int digits = 1;
           digits < 3 && i + 1 < utf8.size() && utf8[i + 1] >= '0' && utf8[i + 1] <= '7'; ++digits)
        value = value * 8 + (utf8[++i] - '0');
      // Three octal digits reach 511, more than a byte holds: "\377" is 255 and passes, "\400" is
      // 256 and is refused.
      if (value > 0xFF) fail("octal escape above \\377");
      bytes += char(value);
    } else {
      fail(std::string("unknown escape '\\") + c + "'");
    }
    // i stands on the escape's last character here, so the next plain run begins one further on.
    plain = i + 1;
  }
  // Converts what follows the last escape. Text without a backslash is converted here in one
  // piece.
  return bytes + ansiOf(utf8.substr(plain), option, utf8);
}

// The bytes are meant to go out as given, with no line end added, so control characters are
// allowed here, unlike in parseQuery. An empty text is refused.
std::string parseSend(std::string_view utf8) {
  std::string bytes = parseEscapes(utf8, "--send");
  if (bytes.empty()) throw UsageError("--send: nothing to send");
  return bytes;
}

namespace {

constexpr char kParityLetters[] = "NEOMS";  // in TParity's order

std::optional<TParity> parityOfLetter(char c) {
  const char upper = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
  // The bound of 5 leaves out the array's closing NUL, which would otherwise match a NUL character
  // and give a parity value that does not exist.
  for (int i = 0; i < 5; ++i)
    if (kParityLetters[i] == upper) return TParity(i);
  return std::nullopt;
}

// Compares the exact text, so "1.0" or "2 " gives no value. The two callers word their own errors.
std::optional<TStopBits> stopBitsOf(std::string_view text) {
  if (text == "1") return sbOne;
  if (text == "1.5") return sbOneAndHalf;
  if (text == "2") return sbTwo;
  return std::nullopt;
}

}  // namespace

// Reads a frame such as "7E1": the first character is the data bits, the second the parity letter
// in either case, and the rest the stop bits. "7e1" gives 7, parEven and sbOne.
Frame parseFrame(std::string_view text) {
  const std::string shown(text);
  // The length is checked before text[1] and substr(2) are used. For shorter text both values stay
  // empty, and the condition below then stops before it reads text[0], which empty text does not
  // have.
  const auto parity = text.size() >= 3 ? parityOfLetter(text[1]) : std::nullopt;
  const auto stop = text.size() >= 3 ? stopBitsOf(text.substr(2)) : std::nullopt;
  if (!parity || !stop || text[0] < '0' || text[0] > '9')
    throw UsageError("--frame: '" + escapedUtf8(shown) +
                     "' is no frame: data bits 5-8, parity N, E, O, M or S, stop bits 1, 1.5 "
                     "or 2, as in 8N1, 7E1, 5N1.5");
  // Any digit gets this far; checkFrame refuses the ones outside 5 to 8, so "9N1" is told as a
  // wrong number of data bits rather than as no frame.
  Frame f{text[0] - '0', *parity, *stop};
  checkFrame(f);
  return f;
}

// Checks the combination, whichever options it came from. With 5 data bits the stop bits may be 1
// or 1.5, with 6 to 8 they may be 1 or 2. Returns nothing and throws UsageError on a bad frame.
void checkFrame(const Frame& f) {
  if (f.dataBits < 5 || f.dataBits > 8)
    throw UsageError("data bits must be 5, 6, 7 or 8, got " + std::to_string(f.dataBits));
  if (f.stopBits == sbOneAndHalf && f.dataBits != 5)
    throw UsageError("1.5 stop bits go with 5 data bits only, not " + std::to_string(f.dataBits) +
                     " (" + frameName(f) + ")");
  if (f.stopBits == sbTwo && f.dataBits == 5)
    throw UsageError("2 stop bits do not go with 5 data bits: a UART sends 1.5 (5N1.5) (" +
                     frameName(f) + ")");
}

// The inverse of parseFrame: 7, parEven and sbOne give "7E1". A parity beyond parSpace is shown as
// N, so that the index stays within kParityLetters. checkFrame uses this in its messages, so it
// must cope with frames that are not valid.
std::string frameName(const Frame& f) {
  return std::to_string(f.dataBits) + kParityLetters[f.parity <= parSpace ? f.parity : 0] +
         stopBitsName(f.stopBits);
}

// For --stop-bits, where the text comes straight from the user: CLI11 has no check on that option.
TStopBits parseStopBits(std::string_view text) {
  if (const auto stop = stopBitsOf(text)) return *stop;
  throw UsageError("--stop-bits must be 1, 1.5 or 2, got '" + escapedUtf8(std::string(text)) + "'");
}

// Accepts three notations, tried in this order: the names CR, LF and CRLF in any case, C escapes,
// and the component's # codes. The names come first, as the last notation could take them for
// plain letters to wait for.
std::string parseTerminatorBytes(std::string_view utf8) {
  // Declared to return a string although it throws, so that it can stand in a return statement of
  // this function.
  auto fail = [&](const std::string& why) -> std::string {
    throw UsageError("--terminator: " + why +
                     " (use CR, LF, CRLF, \\r, \\n, \\r\\n or codes such as #13#10)");
  };
  if (utf8.empty()) return fail("empty: no reply would ever be complete");
  std::string upper(utf8);
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
  if (upper == "CR") return "\r";
  if (upper == "LF") return "\n";
  if (upper == "CRLF") return "\r\n";
  // One backslash switches the whole text to C escapes. In a mixture such as "#13\n" the "#13" is
  // then three plain characters, not a CR.
  if (utf8.find('\\') != std::string_view::npos) return parseEscapes(utf8, "--terminator");

  // The component's notation, read strictly: every code must name one character
  // the ANSI page has, as the component reads it.
  const ParsedNotation parsed = parseEndOfResponse(utf8, NotationMode::Strict);
  const std::string shown = "'#" + std::string(parsed.code) + "' in '" + std::string(utf8) + "'";
  // There is no default label, so that a compiler can warn when a new NotationFault is not
  // handled. A value outside the list ends at the last return.
  switch (parsed.fault) {
    case NotationFault::None:
      return parsed.bytes;
    case NotationFault::LiteralNotAnsi:
      lacksAnsi("--terminator", utf8);
    case NotationFault::EmptyCode:
      return fail("'#' without a code in '" + std::string(utf8) + "'");
    case NotationFault::NotANumber:
      return fail(shown + " is not a number");
    case NotationFault::OutOfRange:
      return fail(shown + " is out of range");
    case NotationFault::CodeNotAnsi:
      return fail(shown + " is no " + ansiPageName() + " character");
  }
  return fail(shown + " does not read");
}

// On success the result holds options. Otherwise options is empty and exitCode says how to end:
// kExitUsage after an error on err, or success after help, version or a completion script on out.
// No port is opened here; the only outside things touched are the --targets file, which is read,
// and the directories looked at for --save.
ParseOutcome parseCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err) {
  CLI::App app{
      "Finds measuring instruments on serial ports: tries each baud rate on each COM port\n"
      "that opens, sends the query twice and lists the second reply.",
      "velorn-scan"};
  app.set_version_flag("-V,--version", std::string("velorn-scan ") + VELORN_CLI_VERSION);
  // Joins the platform's texts with the common ones. The leading std::string makes each + a string
  // concatenation, since two character arrays cannot be added.
  app.footer(std::string(kPortsHelp) + "\n\n" + kMiddleHelp + kRackHelp + "\n\n" + kListHelp +
             "\n\n" + kWatchHelp +
             "\n\n" + kTailHelp);

  // CLI11 keeps references to these locals and to those declared further down, and fills them in
  // app.parse, so they must stay in scope until then. The values here are the ones used when an
  // option is absent.
  std::string ports, bauds, send, terminator = "#13", format = "text";
  std::vector<std::string> queries{"*IDN"};
  std::string findPattern, findSerial, hintFile;
  bool firstHit = false;
  std::string parity = "none", handshake = "none";
  std::vector<std::string> devices, netPorts, hosts;
  std::string tcpPorts = "5025";
  int portmapperPort = 111;
  bool lanDiscover = false;
  int lanTimeout = kDefaultLanTimeoutMs;
  std::string targetsFile;
  int timeout = 100, jobs = 1, connectTimeout = 1000;
  bool list = false, check = false, quiet = false, summary = false, raw = false, force = false;
  bool watch = false;
  // default_str changes the help text only; ports itself stays empty. Without --ports the default
  // of CliOptions applies, so the range shown here must be kept in step with it. The same goes for
  // --baud.
  app.add_option("-p,--ports", ports, "COM numbers, lists and ranges: 1-10,33 (1-255)")
      ->type_name("LIST")
      ->default_str("1-100");
  app.add_option("-b,--baud", bauds, "Baud rates to try, in order: 9600,115200")
      ->type_name("LIST")
      ->default_str("4800,9600,19200,38400,57600,115200");
  // extra arguments are off so that each --query takes exactly one value. A vector option would
  // otherwise swallow the words that follow it. The first --query given replaces the "*IDN" in
  // queries rather than adding to it.
  auto* queryOption =
      app.add_option("--query", queries,
                     "Query mnemonic; \"?\" CR LF is appended. Repeated: each next query is tried "
                     "at a rate only where the one before got no byte back")
          ->default_str("*IDN")
          ->allow_extra_args(false);
  // Excluding --query works by option pointer, so --query has to be added first. It counts only
  // when the user gave it; its default does not clash with --send.
  app.add_option("--send", send,
                 "Send these bytes instead of a query, with C escapes: '*IDN?\\r\\n', 'ID?\\n'")
      ->type_name("STRING")
      ->excludes(queryOption);
  app.add_option("--terminator", terminator,
                 "End of a reply: CR, LF, CRLF, \\r, \\n, \\r\\n or codes #13#10, #$0A")
      ->capture_default_str();
  auto* parityOption = app.add_option("--parity", parity, "Parity: none, even, odd, mark or space")
                           ->capture_default_str()
                           ->check(CLI::IsMember({"none", "even", "odd", "mark", "space"}));
  int dataBits = 8;
  auto* dataBitsOption =
      app.add_option("--data-bits", dataBits, "Data bits per character: 5, 6, 7 or 8")
          ->type_name("N")
          ->capture_default_str();
  std::string stopBits = "1";
  auto* stopBitsOption =
      app.add_option("--stop-bits", stopBits, "Stop bits: 1, 1.5 (with 5 data bits) or 2")
          ->type_name("N")
          ->capture_default_str();
  std::string frame;
  // Excludes the three separate options, so there is no question of which one wins. Their
  // variables still hold their defaults when --frame is used, and are overwritten further down.
  app.add_option("--frame", frame,
                 "Data bits, parity and stop bits in one: 8N1, 7E1, 8N2, 5N1.5 (parity N, E, "
                 "O, M, S)")
      ->type_name("FRAME")
      ->excludes(parityOption)
      ->excludes(dataBitsOption)
      ->excludes(stopBitsOption);
  std::string terminators = "fixed";
  app.add_option("--terminators", terminators,
                 "auto: where a port gives no answer, try the query ended by LF, then by CR, at "
                 "each rate, and take replies ended by CR, LF or CR LF; fixed: only the query's "
                 "CR LF")
      ->capture_default_str()
      ->check(CLI::IsMember({"fixed", "auto"}));
  app.add_option("--handshake", handshake,
                 "Line control: none (DTR and RTS off), hardware (CTS flow, RTS toggles), "
                 "assert-all (DTR and RTS on)")
      ->capture_default_str()
      ->check(CLI::IsMember({"none", "hardware", "assert-all"}));
  app.add_option("--device", devices,
                 "Also probe this device (repeatable); alone, probe only the devices named")
      ->type_name(kDeviceTypeName)
      ->allow_extra_args(false);
  app.add_option("--port", netPorts,
                 "Also probe this port of a serial device server (repeatable): "
                 "rfc2217://HOST:PORT, tcp://HOST:PORT, ranges HOST:7001-7032; alone, probe "
                 "only the network ports")
      ->type_name("URL")
      ->allow_extra_args(false);
  app.add_option("--targets", targetsFile, "Read network ports from FILE, one per line, # comments")
      ->type_name("FILE");
  app.add_option("--host", hosts,
                 "Also look for LAN instruments on this host (repeatable): an address, a name, "
                 "or an IPv4 range A.B.C.D/N (wider than a /22 only with --force); alone, "
                 "look only there")
      ->type_name("ADDR|NAME|CIDR")
      ->allow_extra_args(false);
  app.add_flag("--lan", lanDiscover,
               "Also look for LAN instruments that announce themselves: an mDNS browse for "
               "_lxi, _scpi-raw, _hislip and _vxi-11 (_tcp) and a VXI-11 portmapper broadcast "
               "on every interface with a broadcast address; alone, look only there");
  app.add_option("--lan-timeout", lanTimeout,
                 "With --lan: how long answers are collected at most, in ms (it ends earlier "
                 "once nothing new has come for 250 ms)")
      ->type_name("MS")
      ->capture_default_str()
      ->check(CLI::Range(1, kMaxTimeoutMs));
  app.add_option("--tcp-port", tcpPorts, "With --host: raw SCPI socket ports to try: 5025,9221")
      ->type_name("LIST")
      ->capture_default_str();
  app.add_option("--portmapper-port", portmapperPort,
                 "With --host: where the VXI-11 portmapper listens (111 on instruments)")
      ->type_name("PORT")
      ->capture_default_str()
      ->check(CLI::Range(1, 65535));
  app.add_option("--connect-timeout", connectTimeout,
                 "How long a connection to a network port or LAN host may take, in ms")
      ->type_name("MS")
      ->capture_default_str()
      ->check(CLI::Range(1, kMaxTimeoutMs));
  app.add_option("-t,--timeout", timeout, "Response time per read, in ms")
      ->type_name("MS")
      ->capture_default_str()
      ->check(CLI::Range(1, kMaxTimeoutMs));
  app.add_option("-j,--jobs", jobs, "Probe up to N ports at once")
      ->type_name("N")
      ->capture_default_str()
      ->check(CLI::Range(1, kMaxJobs));
  app.add_option("-f,--format", format,
                 "Output format: text, json, csv, pyvisa (a Python snippet opening each "
                 "instrument found), env (with --find: shell assignments for eval)")
      ->capture_default_str()
      ->check(CLI::IsMember({"text", "json", "csv", "pyvisa", "env"}));
  app.add_flag("--first-hit", firstHit,
               "Quick identification: one exchange per rate, 9600 and 115200 first (or the "
               "--baud order), and a port's probe ends at its first clean identification");
  auto* findOption = app.add_option("--find", findPattern,
                                    "Find the instrument whose identification has these fields: "
                                    "MAKER,MODEL,SERIAL,FIRMWARE, any case, empty ones match any "
                                    "(exit 0 once, 1 none, 5 several); implies --first-hit")
                         ->type_name("IDN");
  auto* findSerialOption =
      app.add_option("--find-serial", findSerial, "Find the instrument with this serial number")
          ->type_name("SERIAL");
  app.add_option("--hint", hintFile,
                 "With --find: a JSON document of an earlier scan (--format json); the "
                 "instrument's last known port and rate are tried first")
      ->type_name("FILE");
  app.add_flag("-l,--list", list, "List the ports of the device map instead of scanning");
  // needs looks the option up by name at once, so --list must already have been added.
  app.add_flag("--check", check, "With --list: open each port to see whether it is free")
      ->needs("--list");
  app.add_flag("--force", force,
               "Linux: also probe ports that another program has open without locking them "
               "(its session then sees the settings and queries); with --host, allow ranges "
               "up to a /16");
  app.add_flag("--watch", watch,
               "After the scan, probe each port the moment it appears and tell when one goes, "
               "until stopped (Ctrl-C); JSON then writes one object per line per event");
  app.add_flag("-q,--quiet", quiet, "No progress; text shows only replies (see below)");
  app.add_flag("-s,--summary", summary,
               "End text output with one line per port found, also when piped");
  app.add_flag("--raw", raw, "Text: write replies' bytes as read, control characters included");
  std::string saveFile, verifyFile, udevRulesFile;
  auto* saveOption =
      app.add_option("--save", saveFile,
                     "Write the instruments found to FILE, a rack's baseline for --verify, "
                     "--udev-rules and --hint")
          ->type_name("FILE");
  auto* verifyOption = app.add_option("--verify", verifyFile,
                                      "Scan and tell what moved, went silent, changed identity "
                                      "or is new since --save wrote FILE (exit 0: nothing, 6)")
                           ->type_name("FILE")
                           ->excludes(saveOption);
  app.add_option("--udev-rules", udevRulesFile,
                 "Print udev rules giving each instrument of FILE (of --save) a link "
                 "/dev/instruments/MAKER-MODEL-SERIAL; probes nothing")
      ->type_name("FILE")
      ->excludes(saveOption)
      ->excludes(verifyOption);
  std::string traceFile;
  app.add_option("--trace", traceFile,
                 "Trace each call on the ports (open, settings, bytes, close) to FILE")
      ->type_name("FILE");
  // Added after the other options. The script itself is made from app after parsing, when the set
  // of options is complete.
  std::string completionShell;
  completion::addCompletionsOption(app, completionShell);

  // Error texts can span lines or quote an argument with a newline in it. Replacing these keeps
  // each usage error to one line on stderr.
  auto usage = [&](std::string reason) {
    std::replace(reason.begin(), reason.end(), '\n', ' ');
    err << "velorn-scan: " << reason << "\n";
    return ParseOutcome{std::nullopt, kExitUsage};
  };
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {  // --help, --version
    // Success is derived from ParseError in CLI11, so this handler has to stand before the next
    // one; otherwise --help would be reported as a usage error.
    return {std::nullopt, app.exit(e, out, err)};
  } catch (const CLI::ParseError& e) {
    return usage(e.what());
  }
  // Comes before the conversions below, so a completion script is printed without judging the
  // values of other options.
  if (!completionShell.empty()) {
    out << completion::completionsFor(app, "velorn-scan", completionShell);
    return {std::nullopt, kExitAnswered};
  }

  // From here on, errors arrive as UsageError from the parse functions or from the checks in
  // between, and the catch at the end reports the first one.
  try {
    CliOptions o;
    // count tells whether the option was typed, which the value alone cannot. portsGiven is kept
    // because named ports are treated differently later: they are not dropped when network ports
    // or LAN hosts are asked for.
    if (app.count("--ports")) {
      o.scan.ports = parsePortList(ports);
      o.portsGiven = true;
    }
    o.devices = devices;
    for (const auto& text : netPorts) {
      std::string why;
      const auto some = parseNetTargets(text, why, kMaxNetworkTargets);
      // An empty result is how parseNetTargets reports failure, with the reason in why.
      if (some.empty()) throw UsageError("--port: " + why);
      o.network.insert(o.network.end(), some.begin(), some.end());
    }
    if (app.count("--targets")) {
      // Read in binary so that line ends arrive as they are in the file; parseTargetsFile strips
      // the CRs itself.
      std::ifstream in(targetsFile, std::ios::binary);
      const std::string text = in ? std::string(std::istreambuf_iterator<char>(in), {}) : "";
      // Tells an unreadable file from an empty one. An empty file passes here with empty text and
      // is refused below for naming no port.
      if (!in.is_open() || in.bad())
        throw UsageError("--targets: cannot read '" + targetsFile + "'");
      const auto some = parseTargetsFile(text, targetsFile);
      if (some.empty()) throw UsageError("--targets: '" + targetsFile + "' names no port");
      o.network.insert(o.network.end(), some.begin(), some.end());
    }
    // Checks the sum over all --port options and the --targets file, which the calls above cannot
    // see: each of them knows its own targets only.
    if (o.network.size() > kMaxNetworkTargets)
      throw UsageError("network ports: " + std::to_string(o.network.size()) + " asked for, " +
                       std::to_string(kMaxNetworkTargets) + " at most in one run");
    // --force raises the widest range a single --host may name. The limit is handed to parseHosts,
    // so a range that is too wide is refused before its addresses are added.
    for (const auto& text : hosts) {
      std::string why;
      const auto some =
          lan::parseHosts(text, force ? kWidestForcedSweepPrefix : kWidestSweepPrefix, why);
      if (some.empty()) throw UsageError("--host: " + why);
      o.lan.hosts.insert(o.lan.hosts.end(), some.begin(), some.end());
    }
    // Refused rather than ignored, so that a forgotten --host does not pass unnoticed. --lan alone
    // does not make these options valid either.
    if (o.lan.hosts.empty() && (app.count("--tcp-port") || app.count("--portmapper-port")))
      throw UsageError(std::string(app.count("--tcp-port") ? "--tcp-port" : "--portmapper-port") +
                       " applies to --host only");
    if (!lanDiscover && app.count("--lan-timeout"))
      throw UsageError("--lan-timeout applies to --lan only");
    // Stored before lanAsked() is called below, as that can answer only from what the object
    // already holds.
    o.lanDiscover = lanDiscover;
    o.lanTimeoutMs = std::uint32_t(lanTimeout);
    // Parsed even without --host; the text is then the default "5025", which passes.
    o.lan.tcpPorts = parseTcpPortList(tcpPorts);
    o.lan.portmapperPort = portmapperPort;
    o.lan.timings.connectMs = std::uint32_t(connectTimeout);
    // An instrument's firmware answers over its network stack: more time than a
    // serial reply gets, unless asked otherwise.
    o.lan.timings.responseMs =
        std::uint32_t(app.count("--timeout") ? timeout : kDefaultLanResponseMs);
    // A pause longer than the whole wait for a reply would make no sense, so it is capped by it:
    // --timeout 50 gives 50, --timeout 500 gives 200.
    o.lan.timings.pauseMs = std::min<std::uint32_t>(200, o.lan.timings.responseMs);
    o.lan.concurrency = kLanConcurrency;
    // Network ports or LAN hosts alone: no COM port is probed unless asked for.
    if ((!o.network.empty() || o.lanAsked()) && !o.portsGiven && devices.empty())
      o.scan.ports.clear();
    o.scan.connectTimeout = static_cast<DWORD>(connectTimeout);
    if (app.count("--baud")) o.scan.bauds = parseBaudList(bauds);
    o.baudsGiven = app.count("--baud") > 0;
    // queries has at least one entry, its default, so front() is valid. The others are kept apart
    // because each is tried only where the one before got no byte back.
    o.scan.query = parseQuery(queries.front());
    for (std::size_t i = 1; i < queries.size(); ++i)
      o.scan.moreQueries.push_back(parseQuery(queries[i]));
    // The decoded bytes and the text as typed are both kept. scan.query still holds the default
    // mnemonic then, so later code has to look at scan.send to know what goes out.
    if (app.count("--send")) {
      o.scan.send = parseSend(send);
      o.sendNotation = send;
    }
    // Both forms are kept here as well: the default "#13" becomes the single byte CR in
    // scan.terminator and stays "#13" in terminatorNotation.
    o.scan.terminator = parseTerminatorBytes(terminator);
    o.terminatorNotation = terminator;
    // CLI11 has already limited the text to the five names, so the last branch stands for "none"
    // alone. The handshake and format chains below work the same way.
    o.scan.parity = parity == "even"    ? parEven
                    : parity == "odd"   ? parOdd
                    : parity == "mark"  ? parMark
                    : parity == "space" ? parSpace
                                        : parNone;
    // Built from the separate options first. With --frame these are at their defaults, 8, none and
    // 1, so parseStopBits cannot fail on account of them.
    Frame f{dataBits, o.scan.parity, parseStopBits(stopBits)};
    if (app.count("--frame"))
      f = parseFrame(frame);
    else
      checkFrame(f);
    // Written back from f, since --frame may have replaced the values, the parity set above
    // included.
    o.scan.dataBits = f.dataBits;
    o.scan.parity = f.parity;
    o.scan.stopBits = f.stopBits;
    o.frameName = frameName(f);
    // Indexed by TParity, so the names must stand in the enum's order, as in kParityLetters.
    static constexpr const char* kParityNames[] = {"none", "even", "odd", "mark", "space"};
    // Makes the name agree with the frame: with --frame 7E1 the option's text is still "none", and
    // this turns it into "even" before it is stored in parityName.
    parity = kParityNames[f.parity];
    o.scan.otherQueryEnds = terminators == "auto";
    // The automatic endings are tried by changing what follows a query, and bytes given with
    // --send have no such ending to change.
    if (o.scan.otherQueryEnds && app.count("--send"))
      throw UsageError("--terminators auto ends queries, not --send's bytes");
    o.scan.handshake = handshake == "hardware"     ? hsHardware
                       : handshake == "assert-all" ? hsAssertAll
                                                   : hsNone;
    o.parityName = parity;
    o.handshakeName = handshake;
    o.scan.responseTime = static_cast<DWORD>(timeout);
    o.scan.confirm = true;  // the headless scanner settles late text before it names a rate
    o.jobs = jobs;
    o.format = format == "json"     ? Format::Json
               : format == "csv"    ? Format::Csv
               : format == "pyvisa" ? Format::Pyvisa
               : format == "env"    ? Format::Env
                                    : Format::Text;
    // An option converts to true when it was given, even with an empty value. So --find "" comes
    // here too and is refused by parseFindPattern, unless --find-serial names a serial number.
    if (*findOption || *findSerialOption) {
      o.find = parseFindPattern(findPattern, findSerial);
      // The search in words, for output: --find ACME,X1 with --find-serial 42 gives "ACME,X1,
      // serial 42".
      o.findShown = *findOption ? findPattern : "serial " + findSerial;
      if (*findOption && *findSerialOption) o.findShown += ", serial " + findSerial;
      // What finding needs is an identification, and soon: every port at once
      // unless --jobs says otherwise.
      firstHit = true;
      // Asks whether --jobs was typed, not whether jobs is 1, so that an explicit --jobs 1 is
      // respected.
      if (!app.count("--jobs")) o.jobs = kFindJobs;
      if (o.format == Format::Csv) throw UsageError("--find writes text, json, env or pyvisa");
      if (list) throw UsageError("--find and --list do not go together");
    } else if (o.format == Format::Env) {
      throw UsageError("--format env applies to --find only");
    }
    // The env format is listed for completeness: without --find it has been refused above, and
    // --find does not go with --list.
    if (list && (o.format == Format::Pyvisa || o.format == Format::Env))
      throw UsageError("--list writes text, json or csv");
    if (app.count("--hint")) {
      if (!o.find) throw UsageError("--hint applies to --find only");
      o.hintFile = hintFile;
    }
    // At most one of the three can be given, as CLI11 excludes the pairs, so name is the right one
    // for the message.
    if (*saveOption || *verifyOption || app.count("--udev-rules")) {
      const char* name = *saveOption ? "--save" : *verifyOption ? "--verify" : "--udev-rules";
      if (o.find || list)
        throw UsageError(std::string(name) + " does not go with " + (list ? "--list" : "--find"));
      if (*saveOption) {
        // Refused before anything is probed, rather than after the whole scan.
        std::error_code ec;
        const std::filesystem::path target(saveFile);
        const auto dir =
            target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
        // The error_code forms of is_directory do not throw. A path that cannot be examined counts
        // as no directory: here that lets the name pass, in the next check it refuses the parent.
        // A bare file name has no parent path and is checked against ".".
        if (saveFile.empty() || std::filesystem::is_directory(target, ec))
          throw UsageError("--save: '" + saveFile + "' is no file name");
        if (!std::filesystem::is_directory(dir, ec))
          throw UsageError("--save: '" + saveFile + "': no directory " + dir.string());
        o.saveFile = saveFile;
      }
      // --verify implies quick identification and many ports at once, as --find does, and an
      // explicit --jobs wins here too.
      if (*verifyOption) {
        if (o.format != Format::Text && o.format != Format::Json)
          throw UsageError("--verify writes text or json");
        o.verifyFile = verifyFile;
        // Only an identification counts, and the whole rack at once.
        firstHit = true;
        if (!app.count("--jobs")) o.jobs = kFindJobs;
      }
      // Just the file's name is stored. main reads the file and prints the rules before it sets up
      // anything for a scan.
      if (app.count("--udev-rules")) {
        if (o.format != Format::Text) throw UsageError("--udev-rules writes text");
        o.udevRulesFile = udevRulesFile;
      }
    }
    // Copied this late because --find and --verify above may have switched firstHit on.
    o.scan.firstHit = firstHit;
    // The quick order replaces the default rates only. Rates given with --baud keep their order,
    // even with --first-hit.
    if (firstHit && !app.count("--baud")) o.scan.bauds = kFirstHitBauds;
    // One exchange per rate leaves nothing late to settle.
    if (firstHit) o.scan.confirm = false;
    o.list = list;
    o.check = check;
    o.force = force;
    o.quiet = quiet;
    o.summary = summary;
    o.raw = raw;
    if (raw && o.format != Format::Text) throw UsageError("--raw applies to text output only");
    // Left unset without --trace, which is how openTrace knows that there is nothing to open. The
    // file is not created here, so a later refusal leaves none behind.
    if (app.count("--trace")) o.traceFile = traceFile;
    // Watching goes on after a scan, which --list does not do, and --find ends with an answer. The
    // env format needs no check: it has been refused without --find.
    if (watch) {
      if (list || o.find)
        throw UsageError(std::string("--watch and ") + (list ? "--list" : "--find") +
                         " do not go together");
      if (o.format == Format::Pyvisa) throw UsageError("--watch writes text, json or csv");
      o.watch = true;
    }
    // The 0 has no effect in main, which reads exitCode only when options is empty.
    return {std::move(o), 0};
  } catch (const UsageError& e) {
    return usage(e.what());
  }
}

// Returns true when there is nothing to open or the file was opened, false after writing the
// reason to err. main then ends with kExitUsage before any port is touched.
bool openTrace(const CliOptions& options, std::ostream& err) {
  std::string why;
  // The order of the two tests matters: traceFile must be known to hold a value before it is
  // dereferenced.
  if (!options.traceFile || traceToFile(*options.traceFile, why)) return true;
  std::string shown = *options.traceFile;  // one line, as every usage error is
  std::replace(shown.begin(), shown.end(), '\n', ' ');
  err << "velorn-scan: --trace: cannot write '" << shown << "': " << why << "\n";
  return false;
}

}  // namespace velorn::cli
