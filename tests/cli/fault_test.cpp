// velorn-scan against misbehaving devices, stop signals, resource limits and
// outputs that cannot be written: nothing lost, nothing left held, memory
// bounded.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "cli_text.h"
#include "platform/posix/portlock.h"
#include "platform/vcl/sysutils.h"
#include "pty_fixture.h"
#include "run_scan.h"
#include "scan/scanner.h"
#include "serial/vxcomport.h"
#include "sim/faults.h"

using namespace velorn;
using namespace velorn::testing;
using nlohmann::json;

namespace {

const std::vector<int> kBauds = ScanOptions{}.bauds;

// The six lines of a port that answers @p idn at @p answerAt, at every rate
// when 0, or never when -1.
std::vector<std::string> portLines(int com, const std::string& idn, int answerAt) {
  std::vector<std::string> lines;
  for (int baud : kBauds) {
    RateResult rate;
    rate.baud = baud;
    if (answerAt == 0 || answerAt == baud) rate.reply = utf8ToText(idn);
    lines.push_back(textToUtf8(rateLine(com, rate)));
  }
  return lines;
}

// The lines of port @p com in a text output, in order.
std::vector<std::string> linesOf(const std::string& out, int com) {
  const std::string prefix = "Port # " + std::to_string(com) + ", ";
  std::vector<std::string> lines;
  for (const auto& l : splitLines(out))
    if (l.rfind(prefix, 0) == 0) lines.push_back(l);
  return lines;
}

bool isRoot() {
  return ::geteuid() == 0;
}

// Whether an unprivileged user can open the port: a port left exclusive
// (TIOCEXCL without TIOCNXCL) refuses everyone but root.
// --- the fault bench through every format, one job and several -------------

struct FormatRun {
  const char* format;
  const char* jobs;
};

void PrintTo(const FormatRun& run, std::ostream* os) {
  *os << run.format << " with " << run.jobs << " job(s)";
}

class FaultBenchScan : public ::testing::TestWithParam<FormatRun> {
 protected:
  FaultBenchScan() : m_scope(m_ui) {
    m_faults = sim::addFaultBench(m_bench);
    m_bench.setEnv();
  }
  ~FaultBenchScan() override { ::unsetenv("VELORN_COM_DIR"); }

  sim::Bench m_bench;
  sim::FaultBench m_faults;
  ScriptedUi m_ui;
  ScopedUi m_scope;
};

TEST_P(FaultBenchScan, EveryProbedPortIsReportedAndLaterPortsAreExact) {
  const FormatRun param = GetParam();
  const sim::FaultBench& f = m_faults;
  const ScanRun run = runScan({"--format", param.format, "--jobs", param.jobs});
  ASSERT_EQ(run.exitCode, 4) << "some port answered, some could not be probed\n" << run.err;
  ASSERT_FALSE(run.signaled);
  // Each port that could not be probed at every rate is told on stderr.
  for (int com : {f.unplugMidRead, f.answerThenVanish, f.grabbed, f.busy, f.notATerminal})
    EXPECT_NE(run.err.find("COM" + std::to_string(com) + " ("), std::string::npos) << com << "\n"
                                                                                   << run.err;
  EXPECT_NE(run.err.find("COM" + std::to_string(f.answerThenVanish) + " (" +
                         m_bench.linkPath(f.answerThenVanish) + ") disconnected at 9600 baud"),
            std::string::npos)
      << run.err;

  if (std::string(param.format) == "text") {
    // The lines stay as the window lists them, whatever the devices did.
    EXPECT_EQ(linesOf(run.out, f.first), portLines(f.first, sim::kFaultFirstIdn, 9600));
    EXPECT_EQ(linesOf(run.out, f.unplugMidRead), portLines(f.unplugMidRead, "", -1));
    auto brief = portLines(f.answerThenVanish, "", -1);
    brief[0] = portLines(f.answerThenVanish, sim::kFaultBriefIdn, 0)[0];
    EXPECT_EQ(linesOf(run.out, f.answerThenVanish), brief);
    auto grabbed = portLines(f.grabbed, "", -1);
    grabbed[0] = portLines(f.grabbed, sim::kFaultGrabbedIdn, 0)[0];
    EXPECT_EQ(linesOf(run.out, f.grabbed), grabbed);
    EXPECT_EQ(linesOf(run.out, f.appearing), portLines(f.appearing, sim::kFaultAppearingIdn, 0));
    EXPECT_EQ(linesOf(run.out, f.last), portLines(f.last, sim::kFaultLastIdn, 19200));
    for (int com : {f.busy, f.notATerminal, f.dangling}) EXPECT_TRUE(linesOf(run.out, com).empty());
    // A huge reply is listed as its kept prefix.
    for (const auto& l : linesOf(run.out, f.huge))
      EXPECT_LE(l.size(),
                std::string("Port # 5, Baud Rate: 115200, Response: ").size() + kReplyKeepBytes);
    const auto lines = splitLines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Done Scanning Ports.");
    // A cut reply is told beside its line, which looks whole.
    EXPECT_NE(
        run.err.find(" replies cut to their first " + std::to_string(kReplyKeepBytes) + " bytes: "),
        std::string::npos)
        << run.err;
    return;
  }

  // One record per port: status, and per rate whether it was probed or lost.
  struct Record {
    std::string status;
    std::vector<std::string> rateStatus;
    std::vector<std::string> reply;
    std::vector<std::string> reason;
    std::vector<std::string> error;  // code and text of each lost rate (json)
    std::vector<bool> truncated;
    std::vector<std::uint64_t> bytes;
  };
  std::map<int, Record> records;
  if (std::string(param.format) == "json") {
    const json doc = json::parse(run.out);
    EXPECT_EQ(doc["completed"], true);
    for (const auto& p : doc["ports"]) {
      Record& r = records[p["com"]];
      r.status = p["status"];
      for (const auto& rate : p["rates"]) {
        r.rateStatus.push_back(rate["status"]);
        r.reply.push_back(rate["reply"]);
        r.reason.push_back(rate["reason"].is_null() ? "" : rate["reason"].get<std::string>());
        if (rate["status"] == "lost")
          r.error.push_back(rate["win32ErrorName"].get<std::string>() + ": " +
                            rate["reason"].get<std::string>());
        r.truncated.push_back(rate["truncated"]);
        r.bytes.push_back(rate["bytes"]);
        EXPECT_LE(rate["rawHex"].get<std::string>().size(), 2 * kReplyKeepBytes);
      }
    }
  } else {
    const auto rows = parseCsv(run.out);
    ASSERT_FALSE(rows.empty());
    const auto& header = rows[0];
    auto column = [&](const char* name) {
      const auto at = std::size_t(std::find(header.begin(), header.end(), name) - header.begin());
      EXPECT_LT(at, header.size()) << name;
      return at;
    };
    for (std::size_t i = 1; i < rows.size(); ++i) {
      const auto& row = rows[i];
      ASSERT_EQ(row.size(), header.size());
      Record& r = records[std::stoi(row[column("com")])];
      r.status = row[column("status")];
      if (row[column("baud")].empty()) continue;
      r.rateStatus.push_back(row[column("rate_status")]);
      // A cell a spreadsheet would take for a formula carries a leading
      // apostrophe; a flood's text can begin anywhere in its cycle, at + or -.
      std::string reply = row[column("reply")];
      if (reply.size() > 1 && reply[0] == '\'' && std::strchr("=+-@", reply[1])) reply.erase(0, 1);
      r.reply.push_back(reply);
      r.reason.push_back(row[column("rate_reason")]);
      r.truncated.push_back(row[column("truncated")] == "true");
      r.bytes.push_back(std::stoull(row[column("bytes")]));
    }
  }

  const std::vector<std::string> allProbed(6, "probed");
  // Once the port is lost nothing more is sent or reopened: the rates after it
  // keep their lines but are not probed.
  std::vector<std::string> lostAtFirst(6, "not probed"), firstThenLost(6, "not probed");
  lostAtFirst[0] = firstThenLost[1] = "lost";
  firstThenLost[0] = "probed";
  struct Expect {
    int com;
    const char* status;
    std::vector<std::string> rates;
  };
  for (const Expect& e : {
           Expect{f.first, "answered", allProbed},
           Expect{f.unplugMidRead, "disconnected", lostAtFirst},
           Expect{f.answerThenVanish, "disconnected", firstThenLost},
           Expect{f.flood, "answered", allProbed},
           Expect{f.huge, "answered", allProbed},
           Expect{f.garbage, "answered", allProbed},
           Expect{f.busy, "busy", {}},
           Expect{f.grabbed, "lost", firstThenLost},
           Expect{f.notATerminal, "not a terminal", {}},
           Expect{f.appearing, "answered", allProbed},
           Expect{f.last, "answered", allProbed},
       }) {
    SCOPED_TRACE("COM" + std::to_string(e.com));
    ASSERT_TRUE(records.count(e.com));
    EXPECT_EQ(records[e.com].status, e.status);
    EXPECT_EQ(records[e.com].rateStatus, e.rates);
  }
  EXPECT_EQ(records[f.answerThenVanish].reply[0], sim::kFaultBriefIdn);
  if (std::string(param.format) == "json") {
    // One failure, one code with its own words.
    for (int com : {f.unplugMidRead, f.answerThenVanish})
      EXPECT_EQ(records[com].error,
                std::vector<std::string>{"ERROR_DEVICE_NOT_CONNECTED: Input/output error"})
          << com;
  }
  EXPECT_EQ(records[f.grabbed].reply[0], sim::kFaultGrabbedIdn);
  {
    // The other program is this test's simulator; the scanner never names itself.
    const std::string& reason = records[f.grabbed].reason[1];
    EXPECT_EQ(reason.rfind("Port is in use by another program", 0), 0u) << reason;
    EXPECT_EQ(reason.find("velorn-scan"), std::string::npos) << reason;
  }
  // How much of a flood arrives within a read depends on the machine; what is
  // kept of it does not.
  int cut = 0;
  for (int com : {f.huge, f.flood})
    for (std::size_t i = 0; i < 6; ++i) {
      SCOPED_TRACE("COM" + std::to_string(com) + " rate " + std::to_string(i));
      const Record& r = records[com];
      EXPECT_EQ(r.truncated[i], r.bytes[i] > kReplyKeepBytes);
      EXPECT_EQ(r.reply[i].size(), std::min<std::uint64_t>(r.bytes[i], kReplyKeepBytes));
      cut += r.truncated[i];
    }
  EXPECT_GT(cut, 0) << "twelve reads of floods, and none longer than the bound";
  // ... and each cut is told on stderr with the reply's true size.
  for (int com : {f.huge, f.flood}) {
    const std::string head = "COM" + std::to_string(com) + " (" + m_bench.linkPath(com) +
                             ") replies cut to their first " + std::to_string(kReplyKeepBytes) +
                             " bytes: ";
    const auto at = run.err.find(head);
    const Record& r = records[com];
    if (std::find(r.truncated.begin(), r.truncated.end(), true) == r.truncated.end()) {
      EXPECT_EQ(at, std::string::npos) << run.err;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << run.err;
    const std::string note = run.err.substr(at, run.err.find('\n', at) - at);
    for (std::size_t i = 0; i < 6; ++i) {
      if (!r.truncated[i]) continue;
      const std::string count = std::to_string(r.bytes[i]);
      const std::string where = " received at " + std::to_string(kBauds[i]) + " baud";
      EXPECT_TRUE(note.find(count + " bytes" + where) != std::string::npos ||
                  note.find(count + where) != std::string::npos)
          << note;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, FaultBenchScan,
                         ::testing::Values(FormatRun{"text", "1"}, FormatRun{"text", "4"},
                                           FormatRun{"json", "1"}, FormatRun{"json", "4"},
                                           FormatRun{"csv", "4"}),
                         [](const auto& info) {
                           return std::string(info.param.format) + "_jobs" + info.param.jobs;
                         });

using FaultTest = BenchTest;

TEST_F(FaultTest, HugeRepliesDoNotGrowMemory) {
#if defined(__SANITIZE_THREAD__)
  // Peak RSS under the thread sanitizer is mostly its shadow memory; the
  // plain and address-sanitizer runs check the bound.
  GTEST_SKIP() << "peak memory is not ours under the thread sanitizer";
#endif
  // Each device answers every query with 1 MiB and no terminator.
  for (int com = 1; com <= 12; ++com) m_bench.add(hugeReplyAt(com, 1 << 20));
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer keeps freed blocks in a quarantine of up to 256 MiB,
  // which is resident but not ours: keep it small so the peak is the scan's.
  const char* asanWas = ::getenv("ASAN_OPTIONS");
  const std::string asanSaved = asanWas ? asanWas : "";
  ::setenv("ASAN_OPTIONS",
           (asanSaved + (asanSaved.empty() ? "" : ":") + "quarantine_size_mb=4").c_str(), 1);
#endif
  RunControl control;
  control.measurePeakMemory = true;
  // What the program takes before it scans anything: under the address
  // sanitizer most of it (about 50 MiB), and it grows with the program.
  const ScanRun idle = runScan({"--version"}, Sink::Pipe, Sink::Pipe, control);
  const ScanRun run = runScan({"--format", "json", "--jobs", "8"}, Sink::Pipe, Sink::Pipe, control);
#if defined(__SANITIZE_ADDRESS__)
  if (asanWas)
    ::setenv("ASAN_OPTIONS", asanSaved.c_str(), 1);
  else
    ::unsetenv("ASAN_OPTIONS");
#endif
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const json doc = json::parse(run.out);
  ASSERT_EQ(doc["ports"].size(), 12u);
  // Megabytes a port, held until the end, would take hundreds; the scan itself
  // needs a few.
  ASSERT_GT(idle.maxRssKb, 0);
  EXPECT_LT(run.maxRssKb - idle.maxRssKb, 48 * 1024)
      << "peak RSS in KiB: " << run.maxRssKb << ", " << idle.maxRssKb << " before scanning";
}

TEST_F(FaultTest, TheScanRoutineLeavesNoDescriptorOpen) {
  ::unsetenv("VELORN_COM_DIR");
  const int before = openTerminalDescriptors();
  {
    sim::Bench bench;
    sim::addFaultBench(bench, 1, 128 * 1024);
    bench.setEnv();
    ScanOptions options;
    options.ports = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    TVXComPort com(nullptr);
    struct : ScanObserver {
      void line(const std::u16string&) override {}
    } ignore;
    EXPECT_TRUE(scanPorts(com, options, ignore));
    EXPECT_FALSE(com.Opened());
  }
  EXPECT_EQ(openTerminalDescriptors(), before);
}

// --- stopping ------------------------------------------------------------------

// Whether process @p pid has a handler installed for @p signal.
bool catchesSignal(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigCgt:", 0) == 0)
      return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  return false;
}

// Whether process @p pid has the device at @p path open.
bool holdsDevice(pid_t pid, const std::string& path) {
  const std::string label = ", process " + std::to_string(pid);
  for (const auto& holder : posix::deviceHolders(path))
    if (holder.size() >= label.size() &&
        holder.compare(holder.size() - label.size(), label.size(), label) == 0)
      return true;
  return false;
}

// Polls @p done for up to 10 s.
template <class F>
void waitUntil(F done) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TEST_F(FaultTest, StopSignalsReleaseThePortsAndFinishTheOutput) {
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer's runtime runs a signal handler at its own points; a
  // SIGHUP sent mid-scan was seen not to reach the scanner's handler at all in
  // a third of its runs (not pinned down). The plain and address-sanitizer
  // runs check the stop.
  GTEST_SKIP() << "signal delivery is the sanitizer's own under TSan";
#endif
  auto& first = m_bench.add(silentAt(1));
  m_bench.add(silentAt(2));
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(::strsignal(signal));
    const int queriesBefore = first.queryCount();
    RunControl control;
    control.during = [&](pid_t pid) {
      // In the middle of COM1's probe: once the scanner catches the signal and
      // holds COM1, so that neither a query the instrument counts late from the
      // run before nor a slow start can send it early or after the scan.
      waitUntil(
          [&] { return catchesSignal(pid, signal) && holdsDevice(pid, m_bench.linkPath(1)); });
      first.waitForQueries(std::max(queriesBefore, first.queryCount()) + 1, 1000);
      ::kill(pid, signal);
    };
    // Started with the signal blocked, as a parent may leave it: still heard.
    control.wrapper = {"python3", "-c",
                       "import os, signal, sys\n"
                       "signal.pthread_sigmask(signal.SIG_BLOCK, {" +
                           std::to_string(signal) +
                           "})\n"
                           "os.execv(sys.argv[1], sys.argv[1:])"};
    const ScanRun run = runScan({"--format", "json"}, Sink::Pipe, Sink::Pipe, control);
    EXPECT_FALSE(run.signaled);
    EXPECT_EQ(run.exitCode, 128 + signal);
    const json doc = json::parse(run.out);
    EXPECT_EQ(doc["completed"], false);
    // What the stop left is marked: the rest of COM1's rates, and COM2.
    ASSERT_EQ(doc["ports"].size(), 2u);
    const json& com1 = doc["ports"][0];
    EXPECT_EQ(com1["status"], "interrupted");
    ASSERT_EQ(com1["rates"].size(), 6u);
    // The stop came during the first rate; however late the signal is handled,
    // the rates from there on are not probed, and stderr says how many were.
    std::size_t probed = 0;
    while (probed < 6 && com1["rates"][probed]["status"] == "probed") ++probed;
    EXPECT_LT(probed, 6u);
    for (std::size_t i = probed; i < 6; ++i) EXPECT_EQ(com1["rates"][i]["status"], "not probed");
    EXPECT_NE(run.err.find("COM1 (" + m_bench.linkPath(1) + ") interrupted after " +
                           std::to_string(probed) + " of 6 rates"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("COM2 (" + m_bench.linkPath(2) + ") not probed: the scan was stopped"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("velorn-scan: interrupted"), std::string::npos) << run.err;
    EXPECT_EQ(openProbeLine(1), "open fail open 32\n");
  }
}

TEST_F(FaultTest, AReaderThatGoesAwayEndsTheScanInOrder) {
  m_bench.add(silentAt(1));
  m_bench.add(silentAt(2));
  // `velorn-scan | head -3`: the reader leaves after the header.
  std::size_t header = 0;
  for (const auto& l : scanHeaderLines(ScanOptions{})) header += textToUtf8(l).size() + 1;
  RunControl control;
  control.closeOutAfter = header;
  const ScanRun run = runScan({}, Sink::Pipe, Sink::Pipe, control);
  EXPECT_FALSE(run.signaled);
  EXPECT_EQ(run.exitCode, 141);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(openProbeLine(1), "open fail open 32\n");
}

TEST_F(FaultTest, OutputThatCannotBeWrittenIsAnErrorAndProbesNoFurther) {
  auto& inst = m_bench.add(answering(1, "ACME,X1"));
  struct Case {
    std::vector<std::string> args;
    RunControl control;
    const char* reason;
  };
  RunControl full, closed;
  full.stdoutPath = "/dev/full";
  closed.stdoutClosed = true;
  for (const Case& c : {Case{{"--format", "json"}, full, "No space left on device"},
                        Case{{}, full, "No space left on device"},
                        Case{{"--format", "csv"}, closed, "Bad file descriptor"}}) {
    SCOPED_TRACE(c.reason);
    const ScanRun run = runScan(c.args, Sink::Pipe, Sink::Pipe, c.control);
    EXPECT_EQ(run.exitCode, 74);
    EXPECT_EQ(run.err, std::string("velorn-scan: cannot write the output: ") + c.reason + "\n");
  }
  EXPECT_EQ(inst.queryCount(), 0);
}

// --- limits --------------------------------------------------------------------

TEST_F(FaultTest, DescriptorLimitsAreRaisedOrJobsCappedSoEveryPortIsProbed) {
  constexpr int kPorts = 24;
  for (int com = 1; com <= kPorts; ++com) m_bench.add(answering(com, "ACME,X", {9600}));
  struct Case {
    const char* limit;  // soft:hard
    bool capped;
  };
  for (const Case& c : {Case{"--nofile=12:4096", false}, Case{"--nofile=24:24", true}}) {
    SCOPED_TRACE(c.limit);
    RunControl control;
    control.wrapper = {"prlimit", c.limit, "--"};
    const ScanRun run =
        runScan({"--baud", "9600", "--jobs", std::to_string(kPorts), "--format", "json"},
                Sink::Pipe, Sink::Pipe, control);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json doc = json::parse(run.out);
    ASSERT_EQ(doc["ports"].size(), std::size_t(kPorts));
    for (const auto& p : doc["ports"]) EXPECT_EQ(p["status"], "answered") << p.dump();
    EXPECT_EQ(run.err.find("probing ") != std::string::npos, c.capped) << run.err;
  }
}

TEST_F(FaultTest, RefusedThreadsMeanFewerJobsNotAnAbort) {
  // The process limit binds only an unprivileged user.
  if (!isRoot()) GTEST_SKIP() << "needs root to run the scan as another user";
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer's runtime starts a thread of its own";
#endif
  m_bench.add(answering(1, "ACME,X1", {9600}));
  m_bench.add(silentAt(2));
  m_bench.add(answering(3, "ACME,X3", {9600}));
  const std::vector<std::string> args{"--baud", "9600", "--jobs", "8"};
  RunControl control;
  // One process and no thread for the user: every worker is refused (and the
  // leak checker's thread at exit would be too).
  control.wrapper = {"setpriv",
                     "--reuid=65534",
                     "--regid=65534",
                     "--clear-groups",
                     "prlimit",
                     "--nproc=1",
                     "--",
                     "env",
                     "ASAN_OPTIONS=detect_leaks=0"};
  const ScanRun limited = runScan(args, Sink::Pipe, Sink::Pipe, control);
  const ScanRun free = runScan(args);
  EXPECT_FALSE(limited.signaled);
  EXPECT_EQ(limited.exitCode, 0);
  EXPECT_EQ(limited.out, free.out);
  EXPECT_NE(limited.err.find("parallel jobs"), std::string::npos) << limited.err;
}

}  // namespace
