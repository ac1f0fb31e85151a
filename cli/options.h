// The command line of velorn-scan: what it asks for, and the checks that turn a
// bad request into one line on stderr and exit status 2 before anything is probed.
#pragma once

#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "comm/identity.h"
#include "lan/lan.h"
#include "scan/scanner.h"

namespace velorn::cli {

inline constexpr int kExitAnswered = 0;
inline constexpr int kExitNoneAnswered = 1;
inline constexpr int kExitUsage = 2;
// Some port could not be probed, and none answered / another answered.
inline constexpr int kExitUnprobedNoneAnswered = 3;
inline constexpr int kExitUnprobedSomeAnswered = 4;
inline constexpr int kExitInterrupted = 130;  // 128 + the signal; Ctrl-C gives this one
inline constexpr int kExitSignalBase = 128;
inline constexpr int kExitBrokenPipe = 141;  // the reader went away, as a shell reports SIGPIPE
inline constexpr int kExitWriteError = 74;   // the output could not be written
inline constexpr int kExitFoundMany = 5;     // --find: more than one instrument matches
inline constexpr int kExitRackChanged = 6;   // --verify: the rack is not as saved

inline constexpr int kMaxComNumber = 255;  // the highest number Windows gives a COM port
inline constexpr int kMaxBaud = 4'000'000;
inline constexpr int kMaxJobs = kMaxComNumber;
inline constexpr int kMaxTimeoutMs = 60'000;
inline constexpr std::size_t kMaxNetworkTargets = 4096;
// A sweep wider than this many prefix bits needs --force; none is wider than a /16.
inline constexpr int kWidestSweepPrefix = 22;
inline constexpr int kWidestForcedSweepPrefix = 16;
inline constexpr int kDefaultLanResponseMs = 1000;
// Probes at once: a /24's addresses all get their first connect together, so
// that the empty ones (most of a range) cost one connect deadline in all.
inline constexpr int kLanConcurrency = 256;
inline constexpr int kDefaultLanTimeoutMs = 1000;  // --lan's browse, ended early when quiet
inline constexpr int kFindJobs = 32;               // --find without --jobs

enum class Format { Text, Json, Csv, Pyvisa, Env };

/// The rates of a quick identification when no --baud is given: the two most
/// instruments use, then the others of the scan.
inline const std::vector<int> kFirstHitBauds{9600, 115200, 4800, 19200, 38400, 57600};

struct CliOptions {
  ScanOptions scan;
  std::string terminatorNotation = "#13";  // as given, for the reports
  std::string sendNotation;                // --send as given; empty when not used
  std::string parityName = "none";
  // The frame in one spelling ("8N1"), however it was given.
  std::string frameName = "8N1";
  std::string handshakeName = "none";
  bool portsGiven = false;           // --ports named the numbers explicitly
  std::vector<std::string> devices;  // --device paths, as given
  // --port and --targets: serial ports on the network, in the order given; the
  // scan numbers them after the COM ports (see knownPorts).
  std::vector<NetAddress> network;
  // --host, --tcp-port, --portmapper-port: instruments on the LAN, swept after
  // the serial ports are scanned (at the same time) and told after them.
  lan::Request lan;
  // --lan, --lan-timeout: instruments found by mDNS and the VXI-11 broadcast.
  bool lanDiscover = false;
  std::uint32_t lanTimeoutMs = kDefaultLanTimeoutMs;
  /// Whether any LAN instrument is looked for (--host or --lan).
  bool lanAsked() const { return lanDiscover || !lan.hosts.empty(); }
  int jobs = 1;
  Format format = Format::Text;
  bool list = false;
  bool check = false;  // --list also opens each port to see whether it is free
  bool force = false;  // probe ports open in another program that took no lock
  bool quiet = false;
  bool summary = false;  // the per-port summary after the done line, also when piped
  bool raw = false;      // text: replies' bytes as read, unescaped
  bool watch = false;    // after the scan, probe each port that appears until stopped
  // --find, --find-serial: the identification looked for (a field left empty
  // matches any), and how the user wrote it.
  std::optional<Identity> find;
  std::string findShown;
  std::string hintFile;       // --hint: a JSON document of an earlier scan
  bool baudsGiven = false;    // --baud named the rates
  std::string saveFile;       // --save: where the rack's instruments go
  std::string verifyFile;     // --verify: the rack to compare the scan with
  std::string udevRulesFile;  // --udev-rules: the rack to write udev rules for
  // --trace: the file the program traces to. Parsing only names it: the
  // program opens it once the whole request is accepted (openTrace).
  std::optional<std::string> traceFile;
};

/// Sends the trace to @p options' --trace file, when it names one. @return
/// false, having written the usage error to @p err, when it cannot be written.
bool openTrace(const CliOptions& options, std::ostream& err);

/// A request that cannot be carried out; what() is the one-line reason.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// "1-10,33" -> 1..10, 33: ascending, each number once. Throws UsageError.
std::vector<int> parsePortList(std::string_view text);

/// A --targets file's text: one target per line (see parseNetTargets), blank
/// lines and "#" comments skipped. Throws UsageError naming @p file and the line.
std::vector<NetAddress> parseTargetsFile(std::string_view text, std::string_view file);

/// "5025,9221" -> TCP ports in the order given, each once. Throws UsageError.
std::vector<int> parseTcpPortList(std::string_view text);

/// "9600,115200" -> the rates in the order given. Throws UsageError.
std::vector<int> parseBaudList(std::string_view text);

/// A query mnemonic given in UTF-8 -> its ANSI bytes, without a trailing "?"
/// (the exchange appends one). Throws UsageError.
std::string parseQuery(std::string_view utf8);

/// --find's pattern, "ACME,X1" -> maker ACME, model X1, the rest any; with
/// @p serial (--find-serial) as its serial. Throws UsageError for a pattern
/// that names no field, or two serials.
Identity parseFindPattern(std::string_view pattern, std::string_view serial);

/// Text with C-style escapes (\r \n \t \xNN \0 \\ ...) in UTF-8 -> its bytes, the
/// characters through the ANSI code page. Throws UsageError naming @p option.
std::string parseEscapes(std::string_view utf8, std::string_view option);

/// --send: any bytes, written with C-style escapes; not empty.
std::string parseSend(std::string_view utf8);

/// A terminator spelled CR, LF, CRLF, with C escapes (\r\n) or in the component's
/// # notation (#13#10, OK#13) -> its bytes. Throws UsageError for an empty one
/// and for codes the component would not read as one character of the ANSI page.
std::string parseTerminatorBytes(std::string_view utf8);

/// A character frame on the line: data bits, parity, stop bits.
struct Frame {
  int dataBits = 8;
  TParity parity = parNone;
  TStopBits stopBits = sbOne;
  friend bool operator==(const Frame&, const Frame&) = default;
};

/// "7E1", "8N2", "5N1.5" (parity N, E, O, M or S in any case) -> the frame.
/// Throws UsageError for another spelling or a combination no line can carry
/// (see checkFrame).
Frame parseFrame(std::string_view text);

/// Throws UsageError, saying why, for data bits outside 5 to 8, or stop bits
/// a UART does not send with them: 1.5 goes with 5 data bits only, 2 never
/// with 5 (Windows refuses both; on Linux 1.5 is 2 stop bits set with 5 data
/// bits, which a UART sends as 1.5).
void checkFrame(const Frame& frame);

/// The frame in one spelling: "7E1", "5N1.5".
std::string frameName(const Frame& frame);

/// "1", "1.5" or "2" -> the stop bits. Throws UsageError.
TStopBits parseStopBits(std::string_view text);

/// The outcome of reading the command line: options to run with, or the exit
/// status after help, version or a usage error has been printed.
struct ParseOutcome {
  std::optional<CliOptions> options;
  int exitCode = 0;
};

ParseOutcome parseCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace velorn::cli
