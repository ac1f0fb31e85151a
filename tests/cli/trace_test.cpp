// The trace a user turns on to see the wire: VELORN_TRACE=1 on stderr, or
// --trace FILE, over simulated instruments.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "cli_text.h"
#include "pty_fixture.h"
#include "run_scan.h"

using namespace velorn::testing;

namespace {

struct TraceEntry {
  std::string port;
  double ms = 0;
  std::string what;
};

// "COM2 +12.345ms what": the port, the time since its open, what happened.
// By hand, not by std::regex, which recurses per character and overflows the
// stack on a flood's lines of hundreds of kilobytes.
std::optional<TraceEntry> traceEntry(const std::string& line) {
  auto digits = [&](std::size_t at) {
    std::size_t end = at;
    while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
    return end;
  };
  if (line.rfind("COM", 0) != 0) return std::nullopt;
  const std::size_t portEnd = digits(3);
  if (portEnd == 3 || line.compare(portEnd, 2, " +") != 0) return std::nullopt;
  const std::size_t whole = digits(portEnd + 2);
  if (whole == portEnd + 2 || whole >= line.size() || line[whole] != '.') return std::nullopt;
  const std::size_t fraction = digits(whole + 1);
  if (fraction != whole + 4 || line.compare(fraction, 3, "ms ") != 0 || fraction + 3 == line.size())
    return std::nullopt;
  return TraceEntry{line.substr(0, portEnd), std::stod(line.substr(portEnd + 2, fraction)),
                    line.substr(fraction + 3)};
}

std::vector<TraceEntry> traceEntries(const std::string& text) {
  std::vector<TraceEntry> entries;
  for (const auto& line : splitLines(text))
    if (auto entry = traceEntry(line)) entries.push_back(std::move(*entry));
  return entries;
}

// The bytes of an "in"/"out" entry, from its hex.
std::string bytesOf(const std::string& what) {
  std::string bytes;
  const auto close = what.rfind('"');
  std::istringstream hex(what.substr(close + 1));
  for (std::string pair; hex >> pair && pair.size() == 2 && std::isxdigit(pair[0]);)
    bytes += static_cast<char>(std::stoi(pair, nullptr, 16));
  return bytes;
}

bool startsWith(const std::string& s, std::string_view prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class TraceTest : public BenchTest {
 protected:
  ~TraceTest() override { ::unsetenv("VELORN_TRACE"); }
};

TEST_F(TraceTest, ShowsTheOpenSettingsQueryAndReplyInTheirOrder) {
  m_bench.add(answering(2, "ACME,X1,42,1.0", {9600}));
  const std::vector<std::string> args{"--ports", "2", "--baud", "9600"};
  const ScanRun plain = runScan(args);
  ::setenv("VELORN_TRACE", "1", 1);
  const ScanRun traced = runScan(args);

  EXPECT_EQ(traced.out, plain.out) << "the trace goes to stderr only";
  EXPECT_EQ(traced.exitCode, 0);
  const auto entries = traceEntries(traced.err);
  ASSERT_FALSE(entries.empty()) << traced.err;

  // The last open is the one at 9600 that asks: open, settings, purge, the query,
  // the reply's bytes, whatever pieces the reads took them in, and a close.
  std::size_t at = entries.size();
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (startsWith(entries[i].what, "open ")) at = i;
  ASSERT_LT(at, entries.size());
  const std::string device = m_bench.dir() + "/com2 -> /dev/pts/";
  EXPECT_TRUE(startsWith(entries[at].what, "open \\\\.\\COM2 (" + device)) << entries[at].what;
  EXPECT_TRUE(entries[at].what.ends_with("): ok")) << entries[at].what;
  ASSERT_LT(at + 1, entries.size());
  EXPECT_TRUE(startsWith(entries[at + 1].what, "settings 9600 baud 8N1, flow none"))
      << entries[at + 1].what;
  EXPECT_NE(entries[at + 1].what.find("writes within"), std::string::npos);

  std::vector<std::string> kinds;
  std::string out, in;
  double last = 0;
  for (std::size_t i = at; i < entries.size(); ++i) {
    const auto& e = entries[i];
    EXPECT_EQ(e.port, "COM2");
    EXPECT_GE(e.ms, last) << "times count on from the open";
    last = e.ms;
    const std::string kind = e.what.substr(0, e.what.find(' '));
    if (kinds.empty() || kinds.back() != kind) kinds.push_back(kind);
    if (kind == "out") out += bytesOf(e.what);
    if (kind == "in") in += bytesOf(e.what);
  }
  // The exchange twice, as the scan asks: the second reply is the one listed.
  const std::vector<std::string> expected{"open",  "settings", "purge", "out",  "in",
                                          "purge", "out",      "in",    "close"};
  EXPECT_EQ(kinds, expected) << traced.err;
  EXPECT_EQ(out, "*IDN?\r\n*IDN?\r\n");
  EXPECT_EQ(in, "ACME,X1,42,1.0\rACME,X1,42,1.0\r");
  EXPECT_NE(traced.err.find(R"(out 7 bytes "*IDN?\r\n" 2a 49 44 4e 3f 0d 0a within )"),
            std::string::npos)
      << traced.err;
}

TEST_F(TraceTest, OffWritesNoTraceLine) {
  m_bench.add(answering(2, "ACME,X1,42,1.0", {9600}));
  m_bench.add(silentAt(3));
  for (const char* value : {static_cast<const char*>(nullptr), "", "0"}) {
    if (value)
      ::setenv("VELORN_TRACE", value, 1);
    else
      ::unsetenv("VELORN_TRACE");
    const ScanRun run = runScan({"--ports", "2-3", "--baud", "9600"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(traceEntries(run.err).empty()) << (value ? value : "unset") << ": " << run.err;
  }
}

TEST_F(TraceTest, FileWithParallelJobsKeepsEveryLineWhole) {
  // Long lines (a flood's reads, thousands of bytes each) beside short ones from
  // ports probed at the same time: a line cut by another would show.
  m_bench.add(floodAt(1));
  for (int com = 2; com <= 6; ++com)
    m_bench.add(answering(com, "ACME,X" + std::to_string(com) + ",1,1.0"));
  m_bench.add(chattyAt(7, 5));
  m_bench.add(silentAt(8));
  const std::string file = m_bench.dir() + "/trace.txt";
  ::setenv("VELORN_TRACE", "1", 1);  // the file wins over stderr

  const ScanRun run = runScan({"--ports", "1-8", "--baud", "9600,19200", "--jobs", "8", "--trace",
                               file, "--format", "json"});

  EXPECT_TRUE(traceEntries(run.err).empty()) << run.err;
  const std::string text = readAll(file);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::map<std::string, std::vector<std::string>> byPort;
  for (const auto& line : splitLines(text)) {
    const auto entry = traceEntry(line);
    ASSERT_TRUE(entry) << "not a whole line: " << line.substr(0, 200);
    byPort[entry->port].push_back(entry->what);
  }
  EXPECT_EQ(byPort.size(), 8u);
  for (const auto& [port, whats] : byPort) {
    EXPECT_TRUE(startsWith(whats.front(), "open ")) << port;
    EXPECT_EQ(whats.back(), "close") << port;
  }
  // Each line is one call: no reply text runs into another port's line.
  for (int com = 2; com <= 6; ++com) {
    const std::string port = "COM" + std::to_string(com);
    std::string in;
    for (const auto& what : byPort[port])
      if (startsWith(what, "in ")) in += bytesOf(what);
    EXPECT_NE(in.find("ACME,X" + std::to_string(com) + ",1,1.0\r"), std::string::npos) << port;
  }
}

TEST_F(TraceTest, AFileThatCannotBeWrittenIsAUsageErrorAndNothingIsProbed) {
  auto& acme = m_bench.add(answering(2, "ACME,X1,42,1.0", {9600}));
  const std::string dir = m_bench.dir();
  const struct {
    std::string path;
    std::string why;
  } cases[] = {
      {dir + "/no-such-dir/trace.txt", "No such file or directory"},
      {dir, "Is a directory"},
  };
  for (const auto& c : cases) {
    const ScanRun run = runScan({"--ports", "2", "--trace", c.path});
    EXPECT_EQ(run.exitCode, 2) << c.path;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "velorn-scan: --trace: cannot write '" + c.path + "': " + c.why + "\n");
  }
  EXPECT_EQ(acme.received(), "");
}

}  // namespace
