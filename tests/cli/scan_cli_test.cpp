// velorn-scan as a user runs it, over simulated benches.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/vcl/sysutils.h"
#include "pty_fixture.h"
#include "run_scan.h"
#include "scan/scanner.h"
#include "serial/vxcomport.h"

using namespace velorn;
using namespace velorn::testing;
using nlohmann::json;

namespace {

// The scan routine itself, in this process, collecting the window's lines.
class LineCollector : public ScanObserver {
 public:
  void line(const std::u16string& text) override { lines += textToUtf8(text) + "\n"; }
  std::string lines;
};

std::string windowLines(std::vector<int> ports, std::vector<int> bauds) {
  ScanOptions options;
  options.ports = std::move(ports);
  options.bauds = std::move(bauds);
  TVXComPort com(nullptr);
  LineCollector collector;
  scanPorts(com, options, collector);
  return collector.lines;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
    lines.push_back(text.substr(from, nl - from));
  if (from < text.size()) lines.push_back(text.substr(from));
  return lines;
}

// RFC 4180 rows, quoted fields with commas and doubled quotes included.
std::vector<std::vector<std::string>> parseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(std::move(field));
      field.clear();
    } else if (c == '\n') {
      rows.back().push_back(std::move(field));
      field.clear();
      rows.emplace_back();
    } else {
      field += c;
    }
  }
  rows.pop_back();  // after the last newline
  return rows;
}

std::string regularFile(const std::string& dir, const std::string& name) {
  const std::string path = dir + "/" + name;
  std::ofstream(path) << "not a tty\n";
  return path;
}

sim::InstrumentConfig silentAt(int com) {
  sim::InstrumentConfig cfg;
  cfg.com = com;
  cfg.silent = true;
  return cfg;
}

// Lets an instrument's thread take in whatever may still be in flight.
void settle() {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

using ScanCliTest = BenchTest;

TEST_F(ScanCliTest, WithoutOptionsPrintsTheWindowsScanAndExitsZero) {
  m_bench.add(answering(2, "ACME,X1,42,1.0", {9600}));
  m_bench.add(silentAt(7));

  const ScanRun run = runScan({});

  std::vector<std::u16string> expected = scanHeaderLines(ScanOptions{});
  for (int port : {2, 7})
    for (int baud : ScanOptions{}.bauds) {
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

TEST_F(ScanCliTest, PipedTextIsByteForByteTheRoutinesLines) {
  // Replies with controls, NUL, C1 bytes and broken UTF-8 inside: piped output
  // carries them exactly as the window's list holds them.
  m_bench.add(answering(1, "EVIL\x1b[2J\x07,X", {19200}));
  sim::InstrumentConfig garbage;
  garbage.com = 2;
  garbage.garbage = true;
  m_bench.add(garbage);
  m_bench.add(silentAt(3));
  m_bench.add(answering(5, "ACME,X1", {9600}));

  const ScanRun run = runScan({"--ports", "1-6", "--baud", "9600,19200"});
  EXPECT_EQ(run.out, windowLines({1, 2, 3, 4, 5, 6}, {9600, 19200}));
  EXPECT_NE(run.out.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(run.exitCode, 0);
}

TEST_F(ScanCliTest, ParallelJobsGiveTheSequentialOutput) {
  // COM1 is silent and takes longest, so later ports finish before it and
  // must wait for it; COM2 answers late.
  m_bench.add(silentAt(1));
  auto late = answering(2, "LATE,1", {9600});
  late.replyDelayMs = 40;
  m_bench.add(late);
  m_bench.add(answering(3, "ANY,2"));
  m_bench.add(answering(5, "FAST,3", {19200}));
  sim::InstrumentConfig garbage;
  garbage.com = 6;
  garbage.garbage = true;
  m_bench.add(garbage);
  m_bench.add(silentAt(8));
  regularFile(m_bench.dir(), "plain");
  m_bench.addLink(7, m_bench.dir() + "/plain");

  const std::vector<std::string> base{"--ports", "1-9", "--baud", "9600,19200"};
  auto with = [&](std::vector<std::string> more) {
    auto args = base;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const ScanRun sequential = runScan(with({"--jobs", "1"}));
  const ScanRun parallel = runScan(with({"--jobs", "8"}));
  EXPECT_EQ(parallel.out, sequential.out);
  EXPECT_EQ(parallel.exitCode, sequential.exitCode);
  EXPECT_EQ(splitLines(sequential.out).size(), 3u + 6 * 2 + 1);  // six ports open

  // The records too, apart from the times.
  auto withoutTimes = [](const std::string& text) {
    json doc = json::parse(text);
    for (auto& port : doc["ports"])
      for (auto& rate : port["rates"]) rate.erase("elapsedMs");
    return doc;
  };
  const ScanRun jsonSequential = runScan(with({"--format", "json"}));
  const ScanRun jsonParallel = runScan(with({"--format", "json", "--jobs", "8"}));
  EXPECT_EQ(withoutTimes(jsonParallel.out), withoutTimes(jsonSequential.out));
}

TEST_F(ScanCliTest, JsonCarriesStatusRepliesAndRawBytesPerPort) {
  auto& acme = m_bench.add(answering(1, "ACME,X1,42,1.0", {9600}));
  m_bench.add(silentAt(2));
  auto& held = m_bench.add(answering(3, "HELD"));
  m_bench.addLink(5, regularFile(m_bench.dir(), "plain"));
  TVXComPort holder(nullptr);
  holder.SetShowErrors(false);
  holder.SetPort(3);
  ASSERT_TRUE(holder.Open());

  const ScanRun run = runScan({"--ports", "1-5", "--baud", "9600", "--format", "json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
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
  EXPECT_FALSE(a.contains("usb"));
  ASSERT_EQ(a["rates"].size(), 1u);
  EXPECT_EQ(a["rates"][0]["baud"], 9600);
  EXPECT_EQ(a["rates"][0]["reply"], "ACME,X1,42,1.0");
  EXPECT_EQ(a["rates"][0]["rawHex"], "41434d452c58312c34322c312e300d");
  EXPECT_EQ(a["rates"][0]["timedOut"], false);

  EXPECT_EQ(ports[1]["status"], "silent");
  EXPECT_EQ(ports[1]["rates"][0]["reply"], "");
  EXPECT_EQ(ports[1]["rates"][0]["timedOut"], true);

  struct Closed {
    int index;
    const char* status;
    bool mapped;
  };
  for (const Closed& c :
       {Closed{2, "busy", true}, Closed{3, "absent", false}, Closed{4, "not a terminal", true}}) {
    SCOPED_TRACE(c.status);
    const json& p = ports[c.index];
    EXPECT_EQ(p["status"], c.status);
    EXPECT_EQ(p["device"].is_null(), !c.mapped);
    EXPECT_FALSE(p["reason"].get<std::string>().empty());
    EXPECT_TRUE(p["rates"].empty());
  }
  settle();
  EXPECT_EQ(held.received(), "");
}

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
  ASSERT_EQ(rows.size(), 3u);
  const auto& header = rows[0];
  auto column = [&](const char* name) {
    return std::size_t(std::find(header.begin(), header.end(), name) - header.begin());
  };
  for (const auto& row : rows) ASSERT_EQ(row.size(), header.size());
  EXPECT_EQ(rows[1][column("com")], "3");
  EXPECT_EQ(rows[1][column("status")], "answered");
  EXPECT_EQ(rows[1][column("reply")], "ACME,\"X1\",42");
  EXPECT_EQ(rows[1][column("timed_out")], "false");
  EXPECT_EQ(rows[2][column("com")], "9");
  EXPECT_EQ(rows[2][column("status")], "not a terminal");
  EXPECT_EQ(rows[2][column("baud")], "");
}

// Puts the pty into canonical mode, which every open by the comm layer leaves
// (it sets raw mode at once): a port still canonical afterwards was not opened.
void markUnopened(const sim::Instrument& inst) {
  const int fd = ::open(inst.ptyPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  termios tio{};
  ASSERT_EQ(::tcgetattr(fd, &tio), 0);
  tio.c_lflag |= ICANON;
  ASSERT_EQ(::tcsetattr(fd, TCSANOW, &tio), 0);
  ::close(fd);
}

bool openedSince(const sim::Instrument& inst) {
  const auto tio = inst.clientTermios();
  return tio && !(tio->c_lflag & ICANON);
}

TEST_F(ScanCliTest, ListReadsTheMapWithoutOpeningAnyPort) {
  auto& one = m_bench.add(answering(1, "ONE"));
  auto& two = m_bench.add(answering(2, "TWO"));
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
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0]["com"], 2);
  EXPECT_EQ(ports[0]["status"], "present");
  EXPECT_FALSE(ports[0].contains("opens"));
  EXPECT_EQ(ports[2]["status"], "missing");

  EXPECT_FALSE(openedSince(one));
  EXPECT_FALSE(openedSince(two));
}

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
  for (const auto& inst : m_bench.instruments()) EXPECT_EQ(inst->received(), "") << inst->com();
}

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
  EXPECT_EQ(other.exitCode, 1);
  settle();
  EXPECT_EQ(inst.received(), "SYST:ERR?\r\nSYST:ERR?\r\n");

  struct Case {
    const char* terminator;
    bool timedOut;
  };
  for (const Case& c : {Case{"#13", true}, Case{"#10", false}, Case{"#$0A", false}}) {
    SCOPED_TRACE(c.terminator);
    const ScanRun run = runScan(
        {"--ports", "2", "--baud", "9600", "--terminator", c.terminator, "--format", "json"});
    const json rate = json::parse(run.out)["ports"][0]["rates"][0];
    EXPECT_EQ(rate["reply"], "ACME,LF");
    EXPECT_EQ(rate["timedOut"], c.timedOut);
  }
}

TEST_F(ScanCliTest, BadUsageExitsTwoWithOneLineAndProbesNothing) {
  m_bench.add(answering(1, "ACME,X1"));
  m_bench.add(answering(2, "ACME,X2"));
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
      {"--query", ""},
      {"--query", "?"},
      {"--list", "--ports", "0"},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& a : args) shown += "'" + a + "' ";
    SCOPED_TRACE(shown);
    const ScanRun run = runScan(args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("velorn-scan: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  settle();
  for (const auto& inst : m_bench.instruments()) EXPECT_EQ(inst->received(), "");
}

TEST_F(ScanCliTest, OnATerminalControlCharactersInRepliesAreEscaped) {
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
  EXPECT_EQ(run.out, windowLines({1, 2, 3}, {9600}));
  EXPECT_NE(run.err.find("COM2"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("3/3 ports done"), std::string::npos) << run.err;
  const std::string clearLine = "\r\x1b[K";
  ASSERT_GE(run.err.size(), clearLine.size());
  EXPECT_EQ(run.err.substr(run.err.size() - clearLine.size()), clearLine);

  const ScanRun quiet =
      runScan({"--ports", "1-3", "--baud", "9600", "-q"}, Sink::Pipe, Sink::Terminal);
  EXPECT_EQ(quiet.err, "");
}

TEST_F(ScanCliTest, HelpAndVersion) {
  const ScanRun version = runScan({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "velorn-scan " VELORN_EXPECTED_VERSION "\n");
  const ScanRun help = runScan({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* word : {"--ports", "--baud", "--jobs", "--list", "--quiet", "Exit status"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
}

}  // namespace
