// velorn-scan as a user runs it, over simulated benches.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "cli/text.h"
#include "cli_text.h"
#include "platform/posix/portlock.h"
#include "platform/vcl/sysutils.h"
#include "pty_fixture.h"
#include "run_scan.h"
#include "scan/scanner.h"
#include "serial/vxcomport.h"

using namespace velorn;
using namespace velorn::testing;
using nlohmann::json;
using velorn::cli::terminalSafe;

namespace {

// The scan routine itself, in this process, collecting the window's lines.
class LineCollector : public ScanObserver {
 public:
  // Only this callback is overridden, so the vector holds the window's lines in the order
  // scanPorts() reported them.
  void line(const std::u16string& text) override { lines.push_back(text); }
  std::vector<std::u16string> lines;
};

// Opens the ports from the test's own process, with the options not passed in left at their
// defaults. A test that compares this with runScan() calls the two one after the other, so they do
// not compete for the same ports.
std::vector<std::u16string> windowLines(std::vector<int> ports, std::vector<int> bauds) {
  ScanOptions options;
  options.ports = std::move(ports);
  options.bauds = std::move(bauds);
  TVXComPort com(nullptr);
  LineCollector collector;
  scanPorts(com, options, collector);
  return collector.lines;
}

// The window's lines as piped text shows them.
std::string pipedLines(std::vector<int> ports, std::vector<int> bauds) {
  // Built as one string with a newline after each line, the last included, so a test can compare
  // it with the whole of run.out.
  std::string text;
  for (const auto& line : windowLines(std::move(ports), std::move(bauds)))
    text += velorn::cli::terminalSafe(line) + "\n";
  return text;
}

// The stream is a temporary, closed at the end of its statement, so the file is complete on disk
// before its path is returned. A bench link to it gives a port that exists but is no terminal.
std::string regularFile(const std::string& dir, const std::string& name) {
  const std::string path = dir + "/" + name;
  std::ofstream(path) << "not a tty\n";
  return path;
}

// Lets an instrument's thread take in whatever may still be in flight.
void settle() {
  // A check that nothing was received would pass too early if bytes were still on their way. This
  // wait has no handshake behind it, so it belongs after the scan has ended and before received()
  // is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

using ScanCliTest = BenchTest;

// Builds the expected text from the scanner's own header, rate and done lines, then compares it
// whole. A missing, extra or reordered line therefore fails the test.
TEST_F(ScanCliTest, WithoutOptionsPrintsTheWindowsScanAndExitsZero) {
  m_bench.add(answering(2, "ACME,X1,42,1.0", {9600}));
  m_bench.add(silentAt(7));

  const ScanRun run = runScan({});

  std::vector<std::u16string> expected = scanHeaderLines(ScanOptions{});
  // Without --ports only the mapped numbers show up, in ascending order, each with every default
  // baud rate.
  for (int port : {2, 7})
    for (int baud : ScanOptions{}.bauds) {
      // A fresh result has no reply, which rateLine() turns into the no-response line. Only COM2
      // at 9600 gets one: COM2 is silent at its other rates and COM7 at all of them.
      RateResult rate;
      rate.baud = baud;
      if (port == 2 && baud == 9600) rate.reply = u"ACME,X1,42,1.0";
      expected.push_back(rateLine(port, rate));
    }
  expected.push_back(kScanDoneLine);
  std::string text;
  for (const auto& l : expected) text += textToUtf8(l) + "\n";
  EXPECT_EQ(run.out, text);
  EXPECT_EQ(run.err, "");  // no progress when stderr is not a terminal
  EXPECT_EQ(run.exitCode, 0);
}

// The same bench is scanned in this process and by the program, so the two outputs may differ only
// in how a line is encoded: terminalSafe() for piped text, textToAnsi() with --raw.
TEST_F(ScanCliTest, PipedTextEscapesRepliesAndRawKeepsTheirBytes) {
  // Replies with controls, NUL, C1 bytes, broken UTF-8 and a forged line inside.
  m_bench.add(answering(1, "EVIL\x1b[2J\x07,X", {19200}));
  m_bench.add(garbageAt(2));
  m_bench.add(silentAt(3));
  m_bench.add(answering(5, "ACME,X1\nPort # 9, Baud Rate: 9600, Response: FORGED", {9600}));
  const std::vector<std::string> args{"--ports", "1-6", "--baud", "9600,19200"};

  const ScanRun run = runScan(args);
  std::string escaped, raw;
  for (const auto& line : windowLines({1, 2, 3, 4, 5, 6}, {9600, 19200})) {
    escaped += terminalSafe(line) + "\n";
    raw += textToAnsi(line) + "\n";
  }
  EXPECT_EQ(run.out, escaped);
  // The search is by single char because a NUL can be looked for that way; as a C string it would
  // be an empty pattern, which is found in any text.
  for (char never : {'\x1b', '\0', '\x07'})
    EXPECT_EQ(run.out.find(never), std::string::npos) << int(never);
  // COM9 lies outside the range 1-6, so a line starting with "Port # 9" could only come from the
  // newline inside COM5's reply. Escaping that newline keeps the forged text in the middle of
  // COM5's own line.
  for (const auto& line : splitLines(run.out)) EXPECT_NE(line.rfind("Port # 9", 0), 0u) << line;
  // A NUL becomes the four characters \x00, while the printable euro sign after it stays as its
  // three UTF-8 bytes: escaping touches controls, not all of non-ASCII.
  EXPECT_NE(run.out.find("Response: \\x00\xE2\x82\xAC"), std::string::npos) << run.out;
  EXPECT_EQ(run.exitCode, 0);

  auto withRaw = args;
  withRaw.push_back("--raw");
  EXPECT_EQ(runScan(withRaw).out, raw);

  // CSV is text too; its raw_hex column keeps the bytes.
  auto asCsv = args;
  asCsv.insert(asCsv.end(), {"--format", "csv"});
  const std::string csv = runScan(asCsv).out;
  for (char never : {'\x1b', '\0', '\x07'}) EXPECT_EQ(csv.find(never), std::string::npos);
  // The newline in COM5's reply is written out as \x0A, so it cannot split the CSV record in two.
  EXPECT_NE(csv.find("ACME,X1\\x0APort # 9"), std::string::npos) << csv;
}

// Output must not depend on the order in which ports finish. The bench mixes slow, fast, noisy,
// silent, unopenable and absent ports, so finishing order and port order differ when eight jobs
// run.
TEST_F(ScanCliTest, ParallelJobsGiveTheSequentialOutput) {
  // COM1 is silent and takes longest, so later ports finish before it and
  // must wait for it; COM2 answers late.
  m_bench.add(silentAt(1));
  auto late = answering(2, "LATE,1", {9600});
  late.replyDelayMs = 40;  // well inside the 250 ms below, however busy the machine
  m_bench.add(late);
  m_bench.add(answering(3, "ANY,2"));
  m_bench.add(answering(5, "FAST,3", {19200}));
  m_bench.add(garbageAt(6));
  m_bench.add(silentAt(8));
  // COM7 is in the map but cannot be opened as a serial port, so the parallel run also has to deal
  // with a port that fails at once between slower ones.
  regularFile(m_bench.dir(), "plain");
  m_bench.addLink(7, m_bench.dir() + "/plain");

  const std::vector<std::string> base{"--ports", "1-9", "--baud", "9600,19200", "--timeout", "250"};
  // Works on a copy of base, so options added for one run do not leak into the next.
  auto with = [&](std::vector<std::string> more) {
    auto args = base;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const ScanRun sequential = runScan(with({"--jobs", "1"}));
  const ScanRun parallel = runScan(with({"--jobs", "8"}));
  EXPECT_EQ(parallel.out, sequential.out);
  EXPECT_EQ(parallel.exitCode, sequential.exitCode);
  // COM1, 2, 3, 5, 6 and 8 open and give two rate lines each. With three header lines and the done
  // line that makes 3 + 12 + 1 = 16; COM4, COM7 and COM9 add nothing to stdout.
  EXPECT_EQ(splitLines(sequential.out).size(), 3u + 6 * 2 + 1);  // six ports open

  // The records too, apart from the times.
  auto withoutTimes = [](const std::string& text) {
    json doc = json::parse(text);
    for (auto& port : doc["ports"]) {
      port.erase("latencyMs");
      for (auto& rate : port["rates"]) rate.erase("elapsedMs");
    }
    return doc;
  };
  const ScanRun jsonSequential = runScan(with({"--format", "json"}));
  const ScanRun jsonParallel = runScan(with({"--format", "json", "--jobs", "8"}));
  EXPECT_EQ(withoutTimes(jsonParallel.out), withoutTimes(jsonSequential.out));
}

// Covers the record of an answering, a silent, a busy, an absent and an unopenable port in one
// scan, so ports[i] is COM i+1 throughout.
TEST_F(ScanCliTest, JsonCarriesStatusRepliesAndRawBytesPerPort) {
  auto& acme = m_bench.add(answering(1, "ACME,X1,42,1.0", {9600}));
  m_bench.add(silentAt(2));
  auto& held = m_bench.add(answering(3, "HELD"));
  m_bench.addLink(5, regularFile(m_bench.dir(), "plain"));
  // The holder lives in the test process and keeps COM3 open until the test ends, so the scan, a
  // process of its own, finds the port busy.
  TVXComPort holder(nullptr);
  holder.SetShowErrors(false);
  holder.SetPort(3);
  ASSERT_TRUE(holder.Open());

  const ScanRun run = runScan({"--ports", "1-5", "--baud", "9600", "--format", "json"});
  ASSERT_EQ(run.exitCode, 4) << run.err;  // answered, but COM3 and COM5 were not probed
  const json doc = json::parse(run.out);
  EXPECT_EQ(doc["answered"], 1);
  EXPECT_EQ(doc["query"], "*IDN?");
  const json& ports = doc["ports"];
  ASSERT_EQ(ports.size(), 5u);  // COM4 is absent but was asked for by number

  const json& a = ports[0];
  EXPECT_EQ(a["com"], 1);
  EXPECT_EQ(a["device"], acme.linkPath());
  EXPECT_EQ(a["status"], "answered");
  EXPECT_TRUE(a["reason"].is_null());
  // A port without USB data has no "usb" key at all, unlike "reason" and "win32ErrorName", which
  // are present and null.
  EXPECT_FALSE(a.contains("usb"));
  ASSERT_EQ(a["rates"].size(), 1u);
  EXPECT_EQ(a["rates"][0]["baud"], 9600);
  EXPECT_EQ(a["rates"][0]["reply"], "ACME,X1,42,1.0");
  // The 14 characters of the reply followed by 0d, the CR that ended it. "reply" drops the
  // terminator, rawHex keeps it.
  EXPECT_EQ(a["rates"][0]["rawHex"], "41434d452c58312c34322c312e300d");
  EXPECT_EQ(a["rates"][0]["timedOut"], false);
  EXPECT_EQ(a["rates"][0]["terminated"], true);
  EXPECT_EQ(a["rates"][0]["garbled"], false);
  EXPECT_EQ(a["rates"][0]["unsolicited"], false);
  EXPECT_EQ(a["verdict"], "instrument");
  EXPECT_EQ(a["answeringBauds"], json::array({9600}));
  // The VISA name is built from the device path of the link, not from the COM number.
  EXPECT_EQ(a["visa"], "ASRL" + acme.linkPath() + "::INSTR");
  EXPECT_TRUE(a["win32ErrorName"].is_null());

  EXPECT_EQ(ports[1]["status"], "silent");
  // Silence is an empty string, not null; timedOut beside it tells that the read ran out.
  EXPECT_EQ(ports[1]["rates"][0]["reply"], "");
  EXPECT_EQ(ports[1]["rates"][0]["timedOut"], true);

  EXPECT_EQ(ports[1]["verdict"], "no answer");

  // The expected record of a port that was not probed. index counts in the ports array, so index 2
  // is COM3. mapped is false when the COM number has no link, and then "device" is null.
  struct Closed {
    int index;
    const char* status;
    bool mapped;
    const char* win32Name;
    int osError;  // errno; 0: our own finding
  };
  // The holder's lock file tells before any open: no errno behind it.
  for (const Closed& c : {Closed{2, "busy", true, "ERROR_SHARING_VIOLATION", 0},
                          Closed{3, "absent", false, "ERROR_FILE_NOT_FOUND", 0},
                          Closed{4, "not a terminal", true, "ERROR_BAD_DEVICE", ENOTTY}}) {
    SCOPED_TRACE(c.status);
    const json& p = ports[c.index];
    EXPECT_EQ(p["status"], c.status);
    EXPECT_EQ(p["device"].is_null(), !c.mapped);
    EXPECT_FALSE(p["reason"].get<std::string>().empty());
    EXPECT_EQ(p["win32ErrorName"], c.win32Name);
    EXPECT_EQ(p["osError"], c.osError);
    // The error text comes and goes with the errno: ENOTTY for COM5 brings one, while 0 for COM3
    // and COM4 leaves it empty. "reason" is filled in either way.
    EXPECT_EQ(p["osErrorText"].get<std::string>().empty(), c.osError == 0);
    EXPECT_TRUE(p["verdict"].is_null());
    // An unprobed port has an empty list of rates and a null verdict, which keeps it apart from a
    // probed port that stayed silent.
    EXPECT_TRUE(p["rates"].empty());
  }
  settle();
  // A busy port must be left alone: the query may not reach an instrument that another program is
  // using.
  EXPECT_EQ(held.received(), "");
}

// With no --ports the records cover just the mapped numbers, 3 and 9. Numbers asked for explicitly
// do get a record when absent, as the JSON test above shows for COM4.
TEST_F(ScanCliTest, DataFormatsOfAFullScanLeaveOutNumbersTheMapLacks) {
  m_bench.add(answering(3, "ACME,\"X1\",42", {9600}));
  m_bench.addLink(9, regularFile(m_bench.dir(), "plain"));

  const ScanRun asJson = runScan({"--baud", "9600", "--format", "json"});
  const json doc = json::parse(asJson.out);
  std::vector<int> coms;
  for (const auto& p : doc["ports"]) coms.push_back(p["com"]);
  EXPECT_EQ(coms, (std::vector<int>{3, 9}));

  const ScanRun asCsv = runScan({"--baud", "9600", "--format", "csv"});
  const auto rows = parseCsv(asCsv.out);
  // The header, one row for COM3 at its single rate, and one row for COM9, which was not probed
  // but still has to appear.
  ASSERT_EQ(rows.size(), 3u);
  const auto& header = rows[0];
  // Looks columns up by header name, so the test does not depend on their order.
  auto column = [&](const char* name) {
    return std::size_t(std::find(header.begin(), header.end(), name) - header.begin());
  };
  // Each row must be as wide as the header before a column index from the header is used on it.
  for (const auto& row : rows) ASSERT_EQ(row.size(), header.size());
  EXPECT_EQ(rows[1][column("com")], "3");
  EXPECT_EQ(rows[1][column("status")], "answered");
  // The reply holds both commas and quotes; after parsing it has to come back as one cell,
  // unchanged.
  EXPECT_EQ(rows[1][column("reply")], "ACME,\"X1\",42");
  EXPECT_EQ(rows[1][column("timed_out")], "false");
  EXPECT_EQ(rows[2][column("com")], "9");
  EXPECT_EQ(rows[2][column("status")], "not a terminal");
  // No rate was tried on COM9, so its baud cell is empty rather than 0.
  EXPECT_EQ(rows[2][column("baud")], "");
}

// Spreadsheets take a cell that starts with "=" as a formula, and a reply is whatever the device
// sends. The expected cell has an apostrophe in front, which makes it plain text.
TEST_F(ScanCliTest, CsvCellsNeverReachASpreadsheetAsFormulas) {
  m_bench.add(answering(3, "=HYPERLINK(\"http://x\";\"y\")", {9600}));
  const auto rows = parseCsv(runScan({"--ports", "3", "--baud", "9600", "-f", "csv"}).out);
  ASSERT_EQ(rows.size(), 2u);
  const auto& header = rows[0];
  const auto reply = std::size_t(std::find(header.begin(), header.end(), "reply") - header.begin());
  // std::find gives the end when there is no "reply" column, and that index would lie outside the
  // row, so the test stops here first.
  ASSERT_LT(reply, header.size());
  EXPECT_EQ(rows[1][reply], "'=HYPERLINK(\"http://x\";\"y\")");
}

// Puts the pty into canonical mode, which every open by the comm layer leaves
// (it sets raw mode at once): a port still canonical afterwards was not opened.
void markUnopened(const sim::Instrument& inst) {
  // O_NOCTTY keeps the pty from becoming the test's controlling terminal. The ASSERTs return from
  // this helper only, which is why it has to return void, and the calling test runs on after a
  // failure.
  const int fd = ::open(inst.ptyPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  termios tio{};
  ASSERT_EQ(::tcgetattr(fd, &tio), 0);
  // Only the ICANON bit is added to the settings just read, so the rest of the terminal state
  // stays as it was.
  tio.c_lflag |= ICANON;
  ASSERT_EQ(::tcsetattr(fd, TCSANOW, &tio), 0);
  ::close(fd);
}

// Means something only after markUnopened() on the same instrument: ICANON gone says that someone
// has set raw mode since. When no settings can be read the answer is false.
bool openedSince(const sim::Instrument& inst) {
  const auto tio = inst.clientTermios();
  return tio && !(tio->c_lflag & ICANON);
}

// Both instruments are marked before the first run and looked at after the last, so neither the
// text nor the JSON listing may have opened them.
TEST_F(ScanCliTest, ListReadsTheMapWithoutOpeningAnyPort) {
  auto& one = m_bench.add(answering(1, "ONE"));
  auto& two = m_bench.add(answering(2, "TWO"));
  // A plain listing looks only at whether the link's target exists. The regular file is therefore
  // "present" although it could not be opened as a port, and the dangling link on COM5 is
  // "missing".
  m_bench.addLink(4, regularFile(m_bench.dir(), "plain"));
  m_bench.addLink(5, m_bench.dir() + "/unplugged");
  markUnopened(one);
  markUnopened(two);

  const ScanRun text = runScan({"--list"});
  EXPECT_EQ(text.exitCode, 0);
  const auto lines = splitLines(text.out);
  ASSERT_EQ(lines.size(), 4u) << text.out;
  EXPECT_EQ(lines[0], "COM1  " + one.linkPath() + "  present");
  EXPECT_EQ(lines[1], "COM2  " + two.linkPath() + "  present");
  EXPECT_EQ(lines[2], "COM4  " + m_bench.dir() + "/com4  present");
  EXPECT_EQ(lines[3], "COM5  " + m_bench.dir() + "/com5  missing");

  const ScanRun asJson = runScan({"--list", "--ports", "2-5", "--format", "json"});
  const json ports = json::parse(asJson.out)["ports"];
  // The range 2-5 yields COM2, COM4 and COM5. A listing leaves out COM3, which has no link, even
  // when its number is asked for, so ports[2] is COM5.
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0]["com"], 2);
  EXPECT_EQ(ports[0]["status"], "present");
  // The "opens" key is there only when --check has really tried the port.
  EXPECT_FALSE(ports[0].contains("opens"));
  EXPECT_EQ(ports[2]["status"], "missing");

  EXPECT_FALSE(openedSince(one));
  EXPECT_FALSE(openedSince(two));
}

// Checking a port means opening it, so the test proves both halves: COM1 lost its canonical mode,
// and no instrument received a byte.
TEST_F(ScanCliTest, ListCheckOpensEachPortAndSendsNothing) {
  auto& one = m_bench.add(answering(1, "ONE"));
  auto& two = m_bench.add(answering(2, "TWO"));
  auto& held = m_bench.add(answering(3, "HELD"));
  m_bench.addLink(4, regularFile(m_bench.dir(), "plain"));
  markUnopened(one);
  TVXComPort holder(nullptr);
  holder.SetShowErrors(false);
  holder.SetPort(3);
  ASSERT_TRUE(holder.Open());

  const ScanRun text = runScan({"--list", "--check"});
  EXPECT_EQ(text.exitCode, 0);
  const auto lines = splitLines(text.out);
  ASSERT_EQ(lines.size(), 4u) << text.out;
  EXPECT_EQ(lines[0], "COM1  " + one.linkPath() + "  opens");
  EXPECT_EQ(lines[1], "COM2  " + two.linkPath() + "  opens");
  // rfind with position 0 is a starts-with test. What follows "busy" is left open because it
  // describes the holder, which depends on the machine.
  EXPECT_EQ(lines[2].rfind("COM3  " + held.linkPath() + "  busy", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3].rfind("COM4  ", 0), 0u);
  EXPECT_NE(lines[3].find("not a terminal"), std::string::npos);
  EXPECT_TRUE(openedSince(one));

  const ScanRun asJson = runScan({"--list", "--check", "--ports", "2-3", "--format", "json"});
  const json ports = json::parse(asJson.out)["ports"];
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0]["com"], 2);
  EXPECT_EQ(ports[0]["opens"], true);
  EXPECT_EQ(ports[1]["status"], "busy");

  EXPECT_EQ(runScan({"--check"}).exitCode, 2);  // only with --list

  settle();
  // Runs after both listings and covers the held COM3 as well, so a query sent by either one would
  // show here.
  for (const auto& inst : m_bench.instruments()) EXPECT_EQ(inst->received(), "") << inst->com();
}

// A forked child takes the port under a name that contains an escape sequence. The listing has to
// name the holder and still print no raw ESC.
TEST_F(ScanCliTest, ListCheckEscapesTheHoldersName) {
  auto& held = m_bench.add(answering(1, "HELD"));
  // A holder whose name drives a terminal, as any process may name itself.
  const std::string path = held.ptyPath();
  // Two pipes keep parent and child in step: over "ready" the child reports that it has tried the
  // lock, and over "done" it waits until the parent has finished scanning.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  int done[2];
  ASSERT_EQ(::pipe(done), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child has to close its own copy of done[1]. Its read ends at end of file only when no
  // write end is left open, so with that copy it would wait for itself and waitpid() would hang.
  if (pid == 0) {
    ::close(done[1]);
    ::close(ready[0]);
    ::prctl(PR_SET_NAME, "x\x1b[2Jy", 0, 0, 0);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // 'y' means that both the open and the exclusive lock worked. LOCK_NB makes a lock held
    // elsewhere come back as 'n' instead of blocking the child.
    char c = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(done[0], &c, 1);  // until the test closes its end
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char c = 0;
  // Blocks until the child has reported, so the scan cannot look at the port before it is held.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  const ScanRun run = runScan({"--list", "--check"});
  ::close(done[1]);
  ::close(ready[0]);
  ::waitpid(pid, nullptr, 0);
  // Checked only after the child has been released and reaped, so a failure here does not leave it
  // behind holding the port.
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
  // The ESC in the name appears as the four characters \x1B, with the harmless letters around it
  // kept.
  EXPECT_NE(run.out.find("x\\x1B[2Jy"), std::string::npos) << run.out;
}

// COM2 answers at 115200 only and is asked at 9600, COM1 is silent and COM3 does not exist. The
// absent port does not change the status: it stays 1, for a scan in which nothing answered.
TEST_F(ScanCliTest, ExitsOneWhenNoPortAnswers) {
  m_bench.add(silentAt(1));
  m_bench.add(answering(2, "ONLY,AT,115200", {115200}));
  const ScanRun run = runScan({"--ports", "1-3", "--baud", "9600"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.out.find("Port # 2, Baud Rate: 9600, No Response."), std::string::npos);
}

TEST_F(ScanCliTest, QuietKeepsOnlyTheReplies) {
  m_bench.add(answering(1, "ACME,X1", {9600}));
  m_bench.add(silentAt(2));
  const ScanRun run = runScan({"--ports", "1-2", "--baud", "9600,19200", "--quiet"});
  // Two ports at two rates would give four rate lines. Only the one with a reply is left; the
  // header, the no-response lines and the done line are gone too.
  EXPECT_EQ(run.out, "Port # 1, Baud Rate: 9600, Response: ACME,X1\n");
  EXPECT_EQ(run.exitCode, 0);
}

TEST_F(ScanCliTest, QueryAndTerminatorReachTheExchange) {
  auto& inst = m_bench.add(answering(1, "ACME,LF"));
  auto lf = answering(2, "ACME,LF");
  lf.terminator = sim::Terminator::Lf;
  m_bench.add(lf);

  // A trailing "?" is the one the exchange adds anyway.
  const ScanRun other = runScan({"--ports", "1", "--baud", "9600", "--query", "SYST:ERR?"});
  // The instrument takes in this query but does not answer it, so the scan counts as one without
  // an answer.
  EXPECT_EQ(other.exitCode, 1);
  settle();
  // The exchange writes the query twice at a rate, each time with CR LF behind it. A doubled "?"
  // would show that the one given on the command line had not been recognised.
  EXPECT_EQ(inst.received(), "SYST:ERR?\r\nSYST:ERR?\r\n");

  struct Case {
    const char* terminator;
    bool timedOut;
  };
  // COM2 ends its reply with LF. Every spelling of LF lets the read finish at once; with CR or CR
  // LF the awaited end does not come and the read times out. The reply text is the same in both
  // cases.
  for (const Case& c :
       {Case{"#13", true}, Case{"#10", false}, Case{"#$0A", false}, Case{"\\n", false},
        Case{"LF", false}, Case{"CR", true}, Case{"\\r\\n", true}, Case{"CRLF", true}}) {
    SCOPED_TRACE(c.terminator);
    const ScanRun run = runScan(
        {"--ports", "2", "--baud", "9600", "--terminator", c.terminator, "--format", "json"});
    const json rate = json::parse(run.out)["ports"][0]["rates"][0];
    EXPECT_EQ(rate["reply"], "ACME,LF");
    EXPECT_EQ(rate["timedOut"], c.timedOut);
  }
}

// Unlike --query, --send adds neither "?" nor CR LF: the two characters \n turn into one LF byte,
// and what arrives is exactly that string, written twice.
TEST_F(ScanCliTest, SendWritesTheBytesAsGivenAndTheHeaderShowsThem) {
  auto& inst = m_bench.add(answering(1, "ACME,X1"));
  const ScanRun run = runScan({"--ports", "1", "--baud", "9600", "--send", "*IDN?\\n"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  settle();
  EXPECT_EQ(inst.received(), "*IDN?\n*IDN?\n");
  // The third header line shows the bytes to be sent, with the LF escaped so that it cannot break
  // the line. The space at its end is part of the text.
  EXPECT_EQ(splitLines(run.out)[2], "Checking for unit with \"*IDN?\\x0A\" ");
  EXPECT_NE(run.out.find("Port # 1, Baud Rate: 9600, Response: ACME,X1"), std::string::npos);
}

TEST_F(ScanCliTest, BadUsageExitsTwoWithOneLineAndProbesNothing) {
  m_bench.add(answering(1, "ACME,X1"));
  m_bench.add(answering(2, "ACME,X2"));
  // Besides malformed values there are pairs that are refused together: --frame 7E1 with
  // --data-bits 7 fails even though both ask for seven data bits, and --raw does not go with a
  // data format.
  const std::vector<std::vector<std::string>> cases{
      {"--bogus"},
      {"stray"},
      {"--ports"},
      {"--ports", "5-2"},
      {"--ports", "0"},
      {"--ports", "256"},
      {"--ports", "1,,2"},
      {"--ports", "-3"},
      {"--ports", "2-x"},
      {"--baud", "0"},
      {"--baud", "abc"},
      {"--baud", "9600,"},
      {"--baud", "4000001"},
      {"--jobs", "0"},
      {"--jobs", "many"},
      {"--timeout", "0"},
      {"--format", "xml"},
      {"--terminator", "#13OK"},
      {"--terminator", "##13"},
      {"--terminator", ""},
      {"--terminator", "#"},
      {"--terminator", "#256"},
      {"--terminator", "#-1"},
      {"--terminator", "#$FFFFFFFF"},
      {"--send", ""},
      {"--send", "\\q"},
      {"--send", "A", "--query", "B"},
      {"--parity", "bogus"},
      {"--frame", "8N3"},
      {"--frame", "8N1.5"},
      {"--frame", "7E1", "--parity", "odd"},
      {"--frame", "7E1", "--data-bits", "7"},
      {"--data-bits", "9"},
      {"--data-bits", "seven"},
      {"--stop-bits", "3"},
      {"--data-bits", "5", "--stop-bits", "2"},
      {"--terminators", "sometimes"},
      {"--terminators", "auto", "--send", "ID?\\n"},
      {"--handshake", "xon"},
      {"--raw", "--format", "json"},
      {"--query", ""},
      {"--query", "?"},
      {"--list", "--ports", "0"},
  };
  for (const auto& args : cases) {
    // Puts each argument in quotes so that an empty one can still be seen in a failure's trace.
    std::string shown;
    for (const auto& a : args) shown += "'" + a + "' ";
    SCOPED_TRACE(shown);
    const ScanRun run = runScan(args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("velorn-scan: ", 0), 0u) << run.err;
    // With the prefix check above, exactly one newline means one message line and no usage text
    // after it.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  settle();
  // Arguments have to be checked before any port is touched, so over all the cases neither
  // instrument may have received anything.
  for (const auto& inst : m_bench.instruments()) EXPECT_EQ(inst->received(), "");
}

TEST_F(ScanCliTest, OnATerminalControlCharactersInRepliesAreEscaped) {
  // The literal is split after \x9d because a hex escape takes in every hex digit that follows,
  // and the E of END would count as one.
  m_bench.add(answering(1,
                        "EVIL\x1b]0;owned\x07\x9d"
                        "END"));
  const ScanRun run = runScan({"--ports", "1", "--baud", "9600"}, Sink::Terminal);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("Response: EVIL\\x1B]0;owned\\x07\\x9DEND"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(run.out.find('\x07'), std::string::npos);
}

TEST_F(ScanCliTest, ProgressShowsOnATerminalAndIsClearedAtTheEnd) {
  m_bench.add(answering(2, "ACME,X1", {9600}));
  const ScanRun run = runScan({"--ports", "1-3", "--baud", "9600"}, Sink::Pipe, Sink::Terminal);
  // Progress goes to stderr only, so stdout stays identical to a scan without it.
  EXPECT_EQ(run.out, pipedLines({1, 2, 3}, {9600}));
  EXPECT_NE(run.err.find("COM2"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("3/3 ports done"), std::string::npos) << run.err;
  // CR goes back to the first column and ESC [K erases to the end of the line, which removes the
  // progress line from the screen.
  const std::string clearLine = "\r\x1b[K";
  // Must hold before the next line: with shorter output the unsigned subtraction would wrap round
  // and substr() would throw.
  ASSERT_GE(run.err.size(), clearLine.size());
  EXPECT_EQ(run.err.substr(run.err.size() - clearLine.size()), clearLine);

  const ScanRun quiet =
      runScan({"--ports", "1-3", "--baud", "9600", "-q"}, Sink::Pipe, Sink::Terminal);
  EXPECT_EQ(quiet.err, "");
}

TEST_F(ScanCliTest, PortsThatCouldNotBeProbedAreToldOnStderr) {
  m_bench.add(answering(1, "ACME,X1", {9600}));
  m_bench.add(answering(2, "HELD"));
  m_bench.addLink(3, regularFile(m_bench.dir(), "plain"));
  m_bench.addLink(4, m_bench.dir() + "/unplugged");  // dangling: the device went away
  // The test process itself is the holder, so the name and process number expected in the message
  // are its own.
  TVXComPort holder(nullptr);
  holder.SetShowErrors(false);
  holder.SetPort(2);
  ASSERT_TRUE(holder.Open());
  std::string self;
  // The kernel's name for this process, which may be shorter than the program's file name because
  // Linux keeps only 15 characters.
  std::getline(std::ifstream("/proc/self/comm"), self);
  // The lock file is named after the real device, so the bench link is resolved first; the link's
  // own path would give another name.
  const std::string holderDevice = std::filesystem::canonical(m_bench.linkPath(2));

  struct Case {
    std::string ports;
    int exitCode;
  };
  // The unprobed ports are the same in both cases. With COM1 in the range something answered and
  // the status is 4; without it nothing did and the status is 3.
  for (const Case& c : {Case{"1-5", 4}, Case{"2-5", 3}}) {
    SCOPED_TRACE(c.ports);
    const ScanRun run = runScan({"--ports", c.ports, "--baud", "9600"});
    EXPECT_EQ(run.exitCode, c.exitCode);
    const auto lines = splitLines(run.err);
    ASSERT_EQ(lines.size(), 3u) << run.err;  // COM5 is not in the map: nothing to say
    const std::string dir = m_bench.dir();
    // The holder's lock file names it first.
    EXPECT_EQ(lines[0], "velorn-scan: COM2 (" + dir +
                            "/com2) not probed: busy: Port is in use by "
                            "another program (" +
                            self + ", process " + std::to_string(::getpid()) + "; lock file " +
                            m_bench.lockDir() + "/" + velorn::posix::uucpLockName(holderDevice) +
                            ")");
    EXPECT_EQ(lines[1], "velorn-scan: COM3 (" + dir +
                            "/com3) not probed: not a terminal: Not a "
                            "serial device");
    // The link is still in the map but its target is gone, so COM4 is reported as vanished,
    // whereas COM5, which has no link, goes unmentioned.
    EXPECT_EQ(lines[2], "velorn-scan: COM4 (" + dir +
                            "/com4) not probed: vanished: No such file "
                            "or directory");
  }
}

TEST_F(ScanCliTest, PermissionDeniedSaysWhatWouldHelp) {
  // Changing the device's owner and running the scan as another user both need root, and setpriv
  // must be on the PATH.
  if (::geteuid() != 0 || ::system("command -v setpriv >/dev/null") != 0)
    GTEST_SKIP() << "needs root to run the scan as a user without access";
  auto& inst = m_bench.add(answering(1, "ACME,X1"));
  // The user may reach the link, not the device: root's, mode 0600.
  ASSERT_EQ(::chmod(m_bench.dir().c_str(), 0755), 0);
  ASSERT_EQ(::chown(inst.ptyPath().c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(inst.ptyPath().c_str(), 0600), 0);
  // The order of redirections matters: stderr first goes to the pipe that popen() reads, then
  // stdout alone is dropped. The other way round both would be lost. The echo adds the scan's exit
  // status to the same pipe.
  const std::string cmd = std::string(kAsNobody) + VELORN_SCAN_EXE
                          " --ports 1 --baud 9600 2>&1 >/dev/null; echo \"exit $?\"";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  for (std::array<char, 512> buf{}; std::fgets(buf.data(), buf.size(), p);) out += buf.data();
  ::pclose(p);
  // Mode 0600 gives the group nothing, so advice to join it would be wrong. The message has to
  // name the owner, group and mode and offer a change of mode instead, both lasting and until the
  // device is re-created.
  EXPECT_EQ(out, "velorn-scan: COM1 (" + inst.linkPath() +
                     ") not probed: permission denied: Permission denied (only root may open " +
                     inst.ptyPath() +
                     " (owner root, group root, mode 0600), so joining a group "
                     "would not help; an administrator can give the group 'root' access for good "
                     "with a udev rule (MODE=\"0660\"), or until the device is re-created with: "
                     "sudo chmod g+rw " +
                     inst.ptyPath() + ")\nexit 3\n");
}

TEST_F(ScanCliTest, NothingToScanSaysWhereItLooked) {
  const ScanRun run = runScan({"--baud", "9600"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "velorn-scan: no serial ports found: VELORN_COM_DIR is set, and " +
                         m_bench.dir() +
                         " holds no links com1 to com100 (unset it to scan the machine's own "
                         "ports)\n");
  // Now the map has ports, only not the ones asked for, and the message changes: the 3 in it is
  // how many numbers 7-9 covers, not a port.
  m_bench.add(silentAt(2));
  m_bench.add(silentAt(4));
  const ScanRun elsewhere = runScan({"--ports", "7-9", "--baud", "9600"});
  EXPECT_EQ(elsewhere.err,
            "velorn-scan: none of the ports asked for (3) exists; the map holds COM2, COM4\n");
}

TEST_F(ScanCliTest, VerdictsTellInstrumentsFromChatterAndNoise) {
  auto& acme = m_bench.add(answering(1, "ACME,X1", {9600}));
  m_bench.add(chattyAt(2, 5));  // always something queued when a rate starts
  m_bench.add(garbageAt(3));
  m_bench.add(silentAt(4));
  const std::vector<std::string> args{"--ports", "1-4", "--baud", "9600,19200"};

  auto withFormat = args;
  withFormat.insert(withFormat.end(), {"--format", "json"});
  const json ports = json::parse(runScan(withFormat).out)["ports"];
  ASSERT_EQ(ports.size(), 4u);
  // In port order, so verdicts[i] belongs to COM i+1.
  const char* verdicts[] = {"instrument", "streaming device", "noise", "no answer"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ports[i]["verdict"], verdicts[i]) << i;
  // A busy machine can leave one rate's flush without chatter; no rate may
  // hide it all.
  EXPECT_TRUE(std::any_of(ports[1]["rates"].begin(), ports[1]["rates"].end(), [](const json& rate) {
    return rate["unsolicited"] == true;
  })) << ports[1].dump();
  // Noise is told apart from chatter here: the bytes came after the query and ended properly, so
  // they are garbled and terminated but not unsolicited.
  for (const auto& rate : ports[2]["rates"]) {
    EXPECT_EQ(rate["garbled"], true);
    EXPECT_EQ(rate["terminated"], true);
    EXPECT_EQ(rate["unsolicited"], false);
  }
  for (const auto& port : {ports[0], ports[3]})
    for (const auto& rate : port["rates"]) EXPECT_EQ(rate["unsolicited"], false);

  // The summary follows the done line, one line per port.
  auto withSummary = args;
  withSummary.push_back("--summary");
  const ScanRun summarised = runScan(withSummary);
  const auto lines = splitLines(summarised.out);
  // Three header lines, 4 ports times 2 rates, the done line and 4 summary lines make 16. That
  // puts the done line at index 11 and the summary at 12 to 15.
  ASSERT_EQ(lines.size(), 3u + 8 + 1 + 4);
  EXPECT_EQ(lines[11], "Done Scanning Ports.");
  const std::string dir = m_bench.dir();
  EXPECT_EQ(lines[12], "COM1  " + acme.linkPath() + "  instrument at 9600  ACME,X1  ASRL" +
                           acme.linkPath() + "::INSTR");
  // Only an answering port shows a rate and a reply in its summary line. The others go straight
  // from the verdict to the VISA name.
  EXPECT_EQ(lines[13], "COM2  " + dir + "/com2  streaming device  ASRL" + dir + "/com2::INSTR");
  EXPECT_EQ(lines[14], "COM3  " + dir + "/com3  noise  ASRL" + dir + "/com3::INSTR");
  EXPECT_EQ(lines[15], "COM4  " + dir + "/com4  no answer  ASRL" + dir + "/com4::INSTR");

  // Told beside the lines, with or without the summary: what is no instrument,
  // and only that.
  for (const std::string& err : {runScan(args).err, summarised.err}) {
    EXPECT_NE(err.find("velorn-scan: COM2 (" + dir + "/com2) looks like a streaming device"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("velorn-scan: COM3 (" + dir + "/com3) looks like noise"), std::string::npos)
        << err;
    for (const char* quiet : {"COM1 (", "COM4 ("})
      EXPECT_EQ(err.find(quiet), std::string::npos) << err;
  }
}

// Eight devices, each with a different way of misleading a simple check for a reply. A rate may be
// listed as answering only when the device really speaks at it.
TEST_F(ScanCliTest, VerdictsNameOnlyTheRatesADeviceAnswersAtAndWhatKindItIs) {
  sim::InstrumentConfig slow = answering(1, "ACME,SLOW,1,1.0", {9600});
  slow.replyDelayMs = 250;  // its replies land in the next rate's reads
  m_bench.add(slow);
  sim::InstrumentConfig wrongRate = answering(2, "ACME,CLEAN,2,1.0", {9600});
  wrongRate.wrongRateReply = "x\xF8";  // what a real line shows at the other rates
  m_bench.add(wrongRate);
  sim::InstrumentConfig garbage = answering(3, "", {1});  // no rate of the scan is its own
  garbage.wrongRateReply = "x\xF8";
  m_bench.add(garbage);
  m_bench.add(echoAt(4));
  m_bench.add(floodAt(5));
  sim::InstrumentConfig lf = answering(6, "ACME,LF,6,1.0", {19200});
  lf.terminator = sim::Terminator::Lf;  // the reads wait for CR
  m_bench.add(lf);
  // Echo on: the query comes back before the answer, in the same read or,
  // 30 ms later, after the read that took the echo.
  sim::InstrumentConfig echoing = answering(7, "ACME,ECHO,7,1.0", {9600});
  echoing.echo = true;
  m_bench.add(echoing);
  echoing = answering(8, "ACME,ECHO,8,1.0", {38400});
  echoing.echo = true;
  echoing.replyDelayMs = 30;
  m_bench.add(echoing);

  const ScanRun run = runScan({"--ports", "1-8", "--jobs", "8", "--format", "json"});
  const json ports = json::parse(run.out)["ports"];
  ASSERT_EQ(ports.size(), 8u);
  struct Expect {
    const char* verdict;
    std::vector<int> bauds;
  };
  // One entry per port in COM order. COM1 lists 9600 alone although its late replies turn up in
  // the reads of other rates, and the noise, echo and streaming ports list none.
  const Expect expected[] = {
      {"slow", {9600}},       {"instrument", {9600}},   {"noise", {}},
      {"echo/loopback", {}},  {"streaming device", {}}, {"instrument", {19200}},
      {"instrument", {9600}}, {"instrument", {38400}}};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE("COM" + std::to_string(i + 1));
    EXPECT_EQ(ports[i]["verdict"], expected[i].verdict) << ports[i].dump();
    EXPECT_EQ(ports[i]["answeringBauds"].get<std::vector<int>>(), expected[i].bauds);
  }
  // The instrument waits 250 ms before it replies, so a smaller latency would mean that a late
  // reply had been matched to the wrong query.
  EXPECT_GE(ports[0]["latencyMs"].get<double>(), 250);
  const std::string note = ports[0]["note"];
  EXPECT_EQ(note.rfind("slow: answers at 9600 in about ", 0), 0u) << note;
  // The note in the JSON record is repeated word for word on stderr, so it is also seen by someone
  // who reads only the messages.
  EXPECT_NE(run.err.find("velorn-scan: COM1 (" + m_bench.linkPath(1) + ") " + note + "\n"),
            std::string::npos)
      << run.err;
  for (const auto& rate : ports[3]["rates"]) EXPECT_EQ(rate["echo"], true);
  // Its replies end on LF: an answer all the same, told with what would read it at once.
  const std::string lfNote = ports[5]["note"];
  EXPECT_EQ(lfNote.rfind("answers with replies ended by LF, not by the terminator", 0), 0u)
      << lfNote;
  EXPECT_NE(run.err.find("velorn-scan: COM6 (" + m_bench.linkPath(6) + ") " + lfNote + "\n"),
            std::string::npos)
      << run.err;
  // An echo before the answer: identified by what followed it, and said so;
  // the listed responses are what the reads took, the echo first.
  for (int i : {6, 7}) {
    SCOPED_TRACE("COM" + std::to_string(i + 1));
    // The model is the second field of "ACME,ECHO,7,1.0". Parsing the echoed query along with the
    // answer would have given something else.
    EXPECT_EQ(ports[i]["identity"]["model"], "ECHO");
    const std::string echoNote = ports[i]["note"];
    EXPECT_EQ(echoNote.rfind("sends each query back before it answers (its echo is on)", 0), 0u)
        << echoNote;
    for (const auto& rate : ports[i]["rates"])
      EXPECT_EQ(rate["reply"].get<std::string>().rfind("*IDN?", 0), 0u) << rate.dump();
  }

  // The summary names the slow device's rate, never another.
  const auto lines = splitLines(runScan({"--ports", "1", "--summary"}).out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(
      lines.back().rfind("COM1  " + m_bench.linkPath(1) + "  slow: answers at 9600 in about ", 0),
      0u)
      << lines.back();
  EXPECT_NE(lines.back().find("  ACME,SLOW,1,1.0  "), std::string::npos) << lines.back();
}

TEST_F(ScanCliTest, OnATerminalLongRepliesAreCutAndTheSummaryFollows) {
  // The reply is 305 characters long, far more than the line is given on a terminal.
  m_bench.add(answering(1, "ACME," + std::string(300, 'x'), {9600}));
  const ScanRun run = runScan({"--ports", "1", "--baud", "9600"}, Sink::Terminal);
  EXPECT_EQ(run.exitCode, 0);
  // A pty translates LF to CR LF on its way out.
  const auto lines = splitLines(run.out);
  // Three header lines, one rate, the done line and the summary. On a terminal the summary comes
  // without --summary being asked for.
  ASSERT_EQ(lines.size(), 3u + 1 + 1 + 1) << run.out;
  // The text up to "ACME," takes 42 columns; with 37 x's and the one-column ellipsis the line is
  // 80 wide. The CR at the end comes from the pty, not from the scan.
  const std::string cut =
      "Port # 1, Baud Rate: 9600, Response: ACME," + std::string(37, 'x') + "\xE2\x80\xA6\r";
  EXPECT_EQ(lines[3], cut);
  // The summary is never cut: its VISA name is there to be copied.
  EXPECT_EQ(lines[5], "COM1  " + m_bench.dir() + "/com1  instrument at 9600  ACME," +
                          std::string(300, 'x') + "  ASRL" + m_bench.dir() + "/com1::INSTR\r");
}

TEST_F(ScanCliTest, HelpAndVersion) {
  const ScanRun version = runScan({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // The version macro must be a string literal, since it is joined to its neighbours at compile
  // time.
  EXPECT_EQ(version.out, "velorn-scan " VELORN_EXPECTED_VERSION "\n");
  // The help has to name the statuses above 128 as well. They follow the shell's 128 + signal
  // rule: 129 for SIGHUP, 130 for SIGINT, 141 for SIGPIPE and 143 for SIGTERM.
  const ScanRun help = runScan({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* word : {"--ports", "--baud", "--jobs", "--list", "--quiet", "Exit status",
                           "--send", "--terminator", "CRLF", "--parity", "--handshake", "--summary",
                           "--raw", "ERROR_SHARING_VIOLATION", "streaming device", "--device"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  // Every status the program exits with.
  for (const char* code : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ", "\n  4 ", "\n  74 ", "128+n",
                           "130", "143", "129", "\n  141 "})
    EXPECT_NE(help.out.find(code), std::string::npos) << code;
}

TEST_F(ScanCliTest, AComDirThatCannotServeIsNamedAsTheProblem) {
  const std::string missing = m_bench.dir() + "/none";
  ::setenv("VELORN_COM_DIR", missing.c_str(), 1);
  // runProgram() hands on this process's environment, so the variable just set reaches the scan.
  const ScanRun run = runScan({"--baud", "9600"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "velorn-scan: no serial ports found: VELORN_COM_DIR is set, and " + missing +
                         " does not exist (unset it to scan the machine's own ports)\n");

  // A directory its user may not search hides its links: say so, not "absent".
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the scan as a user without access";
  m_bench.add(silentAt(1));
  // The first half pointed VELORN_COM_DIR at a missing directory; it has to name the bench again
  // before the next scans.
  m_bench.setEnv();
  // Mode 0700 lets only the owner search the directory, so the links exist but the other user
  // cannot look them up. The mode is opened up again after the two runs.
  ASSERT_EQ(::chmod(m_bench.dir().c_str(), 0700), 0);
  RunControl asNobody;
  // runProgram() puts the wrapper in front of the scan's own command line. User, group and
  // supplementary groups are all dropped, because any of them could still give access.
  asNobody.wrapper = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  const ScanRun locked = runScan({"--list"}, Sink::Pipe, Sink::Pipe, asNobody);
  const ScanRun named =
      runScan({"--ports", "1", "--baud", "9600", "-f", "json"}, Sink::Pipe, Sink::Pipe, asNobody);
  ::chmod(m_bench.dir().c_str(), 0755);
  const std::string why = m_bench.dir() + " cannot be searched: Permission denied";
  EXPECT_EQ(locked.exitCode, 1);
  EXPECT_EQ(locked.out, "");
  EXPECT_NE(locked.err.find(why), std::string::npos) << locked.err;
  // A port asked for by number is not just "absent": the reason says what hid it.
  const json port = json::parse(named.out)["ports"][0];
  // The JSON goes to stdout even though the port could not be looked up, so the cause has to be in
  // the record itself.
  EXPECT_NE(port["reason"].get<std::string>().find(why), std::string::npos) << port.dump();
}

// A listing that finds nothing behaves like a scan that finds nothing: status 1, empty stdout and
// the same message about where it looked.
TEST_F(ScanCliTest, AnEmptyListSaysWhereItLooked) {
  const ScanRun run = runScan({"--list"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "velorn-scan: no serial ports found: VELORN_COM_DIR is set, and " +
                         m_bench.dir() +
                         " holds no links com1 to com100 (unset it to scan the machine's own "
                         "ports)\n");
}

}  // namespace
