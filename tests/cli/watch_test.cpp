// velorn-scan --watch on simulated instruments that are plugged in and pulled
// out while it watches.
#include "cli/watch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "pty_fixture.h"
#include "run_scan.h"
#include "watch_run.h"

namespace velorn::testing {
namespace {

using WatchTest = BenchTest;

// Same instrument as answering() makes, replying at 9600 only, but hidden: the bench knows it from
// the start while its link stays away until a test calls plugIn() or appear().
sim::InstrumentConfig unplugged(int com, std::string idn) {
  auto cfg = answering(com, std::move(idn), {9600});
  cfg.hidden = true;
  return cfg;
}

// The whole stderr line with its newline, so countOf() matches nothing shorter. The path in
// parentheses is the bench's link, not the pty behind it.
std::string appearedLine(const sim::Instrument& inst) {
  return "velorn-scan: COM" + std::to_string(inst.com()) + " (" + inst.linkPath() + ") appeared\n";
}
std::string wentLine(const sim::Instrument& inst) {
  return "velorn-scan: COM" + std::to_string(inst.com()) + " (" + inst.linkPath() + ") went\n";
}

// Ports are compared as pairs of number and device. COM2 moves from ttyUSB1 to ttyUSB2, so a
// comparison by number alone would see no change. COM3 has exists false and must not count as
// come.
TEST(WatchedPorts, ANumberGivenToAnotherDeviceIsOnePortGoneAndOneCome) {
  auto port = [](int number, std::string device, bool exists = true) {
    VxComPort p;
    p.number = number;
    p.device = std::move(device);
    p.exists = exists;
    return p;
  };
  cli::CliOptions all;
  const std::vector<VxComPort> before{port(1, "/dev/ttyUSB0"), port(2, "/dev/ttyUSB1")};
  const std::vector<VxComPort> after{port(1, "/dev/ttyUSB0"), port(2, "/dev/ttyUSB2"),
                                     port(3, "/dev/ttyACM0", false)};  // a dangling link
  // The earlier list goes first: gone holds what only that one has, came what only the later one
  // has.
  const auto c = velorn::portChanges(cli::watchedPorts(all, before), cli::watchedPorts(all, after));
  EXPECT_EQ(c.gone, (std::vector<WatchedPort>{{2, "/dev/ttyUSB1"}}));
  EXPECT_EQ(c.came, (std::vector<WatchedPort>{{2, "/dev/ttyUSB2"}}));

  cli::CliOptions some;  // --ports 1,3: COM2's change is none of its business
  // The list and portsGiven are set together, as for a user's --ports. COM1 is the same in both
  // lists and COM3 does not exist yet, so nothing is left to report.
  some.scan.ports = {1, 3};
  some.portsGiven = true;
  const auto d =
      velorn::portChanges(cli::watchedPorts(some, before), cli::watchedPorts(some, after));
  EXPECT_TRUE(d.gone.empty());
  EXPECT_TRUE(d.came.empty());
}

TEST_F(WatchTest, ListsAnInstrumentThatAppearsSaysWhenItGoesAndProbesItAgainWhenItComesBack) {
  auto& there = m_bench.add(answering(1, "ACME,X1,1,1.0", {9600}));
  auto& later = m_bench.add(unplugged(2, "ACME,X2,2,1.0"));
  WatchRun watch(VELORN_SCAN_EXE, {"--ports", "1-4"});
  ASSERT_TRUE(watch.started());
  ASSERT_TRUE(watch.waitForOut("Done Scanning Ports.\n")) << watch.err();
  // Taken once the first scan is done, as the baseline for the check at the end that COM1 was not
  // asked again.
  const int firstQueries = there.queryCount();
  const std::string answer = "Port # 2, Baud Rate: 9600, Response: ACME,X2,2,1.0\n";
  EXPECT_EQ(countOf(watch.out(), "Port # 2,"), 0);

  later.plugIn();  // published by rename, as udev does
  ASSERT_TRUE(watch.waitForOut(answer)) << watch.err();
  // The answer comes at 9600, with other rates still to list. Pulling the link before this line is
  // out would cut the probe short and upset the count of 12 below.
  ASSERT_TRUE(watch.waitForOut("Port # 2, Baud Rate: 115200, No Response.\n"));
  EXPECT_EQ(countOf(watch.err(), appearedLine(later)), 1) << watch.err();

  later.pullOut();
  // The watch must have noticed the absence before the link returns. A quick pull and plug could
  // otherwise look like no change at all, and no second probe would follow.
  ASSERT_TRUE(watch.waitForErr(wentLine(later))) << watch.err();

  later.plugIn();
  // Output accumulates over the whole run, so the second probe shows as a second occurrence, not
  // as a fresh one.
  ASSERT_TRUE(watch.waitForOut(answer, 2)) << watch.err();
  ASSERT_TRUE(watch.waitForOut("Port # 2, Baud Rate: 115200, No Response.\n", 2));
  // stop() joins the reader thread after the program ends, so the text taken from here on is
  // complete and the exact counts below are final.
  EXPECT_EQ(watch.stop(SIGTERM), 0) << watch.err();

  const std::string out = watch.out();
  // The port that stayed was probed once, by the first scan; the header and
  // done lines belong to that scan alone; stdout holds list lines only.
  EXPECT_EQ(there.queryCount(), firstQueries);
  // One line per default baud rate: six for COM1's single probe, and twice six for COM2, probed
  // after each of its two appearances.
  EXPECT_EQ(countOf(out, "Port # 1,"), 6) << out;
  EXPECT_EQ(countOf(out, "Port # 2,"), 12) << out;
  EXPECT_EQ(countOf(out, "Starting Scan..."), 1);
  EXPECT_EQ(countOf(out, "Done Scanning Ports."), 1);
  EXPECT_EQ(out.find("appeared"), std::string::npos);
  EXPECT_EQ(out.find("went"), std::string::npos);
  // The first scan's lines stay first.
  EXPECT_LT(out.find("Done Scanning Ports."), out.find("Port # 2,"));
}

TEST_F(WatchTest, ALinkMadeInPlaceOrRenamedIntoPlaceCounts) {
  auto& renamed = m_bench.add(unplugged(3, "ACME,R,3,1.0"));
  auto& inPlace = m_bench.add(unplugged(4, "ACME,P,4,1.0"));
  WatchRun watch(VELORN_SCAN_EXE, {"--ports", "3-4", "--baud", "9600"});
  ASSERT_TRUE(watch.waitForOut("Done Scanning Ports.\n")) << watch.err();
  renamed.plugIn();
  ASSERT_TRUE(watch.waitForOut("Port # 3, Baud Rate: 9600, Response: ACME,R,3,1.0\n"))
      << watch.err();
  inPlace.appear();  // a plain symlink(2) under its final name
  ASSERT_TRUE(watch.waitForOut("Port # 4, Baud Rate: 9600, Response: ACME,P,4,1.0\n"))
      << watch.err();
  EXPECT_EQ(watch.stop(), 0);
}

TEST_F(WatchTest, ABurstOfAppearancesIsProbedOnceEach) {
  std::vector<sim::Instrument*> burst;
  for (int com = 11; com <= 20; ++com)
    burst.push_back(&m_bench.add(unplugged(com, "ACME,B" + std::to_string(com) + ",1,1.0")));
  // Plugged in only after every burst port has printed its result, so a repeated probe or notice
  // would have had its chance to show before the sentinel's answer.
  auto& sentinel = m_bench.add(unplugged(30, "ACME,LAST,1,1.0"));
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    // The second round finds the links the first one left in place. They have to go before the
    // watch starts, or its first scan would list them and none would appear.
    for (auto* inst : burst) inst->pullOut();
    sentinel.pullOut();
    // No --ports here, so the watch takes in whichever ports turn up. One job and four jobs must
    // both give one probe per port.
    WatchRun watch(VELORN_SCAN_EXE, {"--baud", "9600", "--jobs", jobs});
    ASSERT_TRUE(watch.waitForOut("Done Scanning Ports.\n")) << watch.err();
    for (auto* inst : burst) inst->plugIn();
    for (auto* inst : burst)
      ASSERT_TRUE(watch.waitForOut("Port # " + std::to_string(inst->com()) + ", Baud Rate: 9600"))
          << watch.err();
    // Whatever the burst would still cause is behind the sentinel's probe.
    sentinel.plugIn();
    ASSERT_TRUE(watch.waitForOut("Response: ACME,LAST,1,1.0\n")) << watch.err();
    EXPECT_EQ(watch.stop(), 0);
    const std::string out = watch.out(), err = watch.err();
    // Exactly one, not at least one: a port probed or announced twice would count 2. The stop()
    // above has already collected all the output.
    for (auto* inst : burst) {
      const std::string com = std::to_string(inst->com());
      EXPECT_EQ(countOf(out, "Port # " + com + ", Baud Rate: 9600, Response: ACME,B" + com), 1)
          << out;
      EXPECT_EQ(countOf(err, appearedLine(*inst)), 1) << err;
    }
  }
}

TEST_F(WatchTest, JsonWritesOneObjectPerLinePerEvent) {
  m_bench.add(answering(1, "ACME,X1,1,1.0", {9600}));
  auto& later = m_bench.add(unplugged(2, "ACME,X2,2,1.0"));
  WatchRun watch(VELORN_SCAN_EXE, {"--ports", "1-2", "--baud", "9600", "--format", "json"});
  ASSERT_TRUE(watch.waitForOut("\"event\":\"scanned\"")) << watch.err();
  later.plugIn();
  // The first scan wrote one such event, so the second marks the end of COM2's own probe. Pulling
  // the link only then keeps "went" last in the expected order.
  ASSERT_TRUE(watch.waitForOut("\"event\":\"scanned\"", 2)) << watch.err();
  later.pullOut();
  ASSERT_TRUE(watch.waitForOut("\"event\":\"went\"")) << watch.err();
  EXPECT_EQ(watch.stop(SIGINT), 0);

  std::istringstream lines(watch.out());
  std::vector<nlohmann::json> events;
  for (std::string line; std::getline(lines, line);) {
    SCOPED_TRACE(line);
    // Checked before parsing, so a broken line fails with its text in the trace instead of
    // throwing from parse().
    ASSERT_TRUE(nlohmann::json::accept(line));
    events.push_back(nlohmann::json::parse(line));
  }
  std::vector<std::string> kinds;
  for (const auto& e : events) kinds.push_back(e.at("event"));
  // COM2, asked for by number, is in the first scan's results as absent.
  const std::vector<std::string> expected{"start",    "port", "port",    "scanned",
                                          "appeared", "port", "scanned", "went"};
  EXPECT_EQ(kinds, expected);
  // Fatal, because the checks below index events by position and would run past the end of a
  // shorter list.
  ASSERT_EQ(events.size(), expected.size());
  EXPECT_EQ(events[0]["query"], "*IDN?");
  EXPECT_EQ(events[1]["port"]["identity"]["model"], "X1");
  EXPECT_EQ(events[2]["port"]["com"], 2);
  // Holds for a null and for a missing key alike, since operator[] on a non-const object adds a
  // missing key as null.
  EXPECT_TRUE(events[2]["port"]["identity"].is_null());
  EXPECT_EQ(events[3]["answered"], 1);
  EXPECT_EQ(events[4]["com"], 2);
  EXPECT_EQ(events[4]["device"], later.linkPath());
  EXPECT_EQ(events[5]["port"]["com"], 2);
  EXPECT_EQ(events[5]["port"]["identity"]["model"], "X2");
  // Counts this probe alone: with COM1's earlier answer added it would be 2.
  EXPECT_EQ(events[6]["answered"], 1);
  EXPECT_EQ(events[7]["com"], 2);
  // Nothing on stderr for a script to miss: the events are on stdout.
  EXPECT_EQ(watch.err().find("appeared"), std::string::npos) << watch.err();
}

TEST_F(WatchTest, CsvKeepsItsHeaderAndAddsTheRowsOfEachPortThatCame) {
  auto& later = m_bench.add(unplugged(2, "ACME,X2,2,1.0"));
  WatchRun watch(VELORN_SCAN_EXE, {"--ports", "2", "--baud", "9600", "--format", "csv"});
  // The leading newline ties the match to the start of a row after the header, not to a 2
  // somewhere inside one.
  ASSERT_TRUE(watch.waitForOut("\n2,")) << watch.err();  // the absent port's row
  later.plugIn();
  ASSERT_TRUE(watch.waitForOut("ACME,X2,2,1.0")) << watch.err();
  EXPECT_EQ(watch.stop(), 0);
  const std::string out = watch.out();
  EXPECT_EQ(out.rfind("com,device,", 0), 0u) << out;
  EXPECT_EQ(countOf(out, "com,device,"), 1) << out;
  // One match although COM2 has two rows: the row written while it was absent does not carry the
  // link path.
  EXPECT_EQ(countOf(out, "\n2," + later.linkPath() + ","), 1) << out;
}

TEST_F(WatchTest, AStopSignalEndsTheWatchWithZeroEvenInTheMiddleOfAProbe) {
  int com = 40;
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    // A new number for each signal gives each round an instrument with no queries yet. Being
    // hidden, it is not asked by the first scan, so its first query can only come from the probe
    // after plugIn().
    auto cfg = silentAt(com++);
    cfg.hidden = true;
    auto& slow = m_bench.add(cfg);
    WatchRun watch(VELORN_SCAN_EXE, {"--ports", std::to_string(slow.com()), "--timeout", "20000"});
    ASSERT_TRUE(watch.waitForOut("Done Scanning Ports.\n")) << watch.err();
    slow.plugIn();
    ASSERT_TRUE(slow.waitForQueries(1, WatchRun::kPatienceMs));  // its 20-second read
    // Zero, where a plain scan ended by a signal gives 128 plus its number. stop() also returns
    // 128 plus the signal for a killed program, so 0 means the watch exited by itself.
    EXPECT_EQ(watch.stop(signal), 0) << watch.err();
    // Released: a lock left behind would keep the next program out.
    EXPECT_TRUE(std::filesystem::is_empty(m_bench.lockDir()));
  }
}

// udev makes a node as root's with mode 0600 and gives it its group a moment
// later: the open refused in between is tried once more.
TEST_F(WatchTest, AnOpenRefusedRightAfterTheNodeAppearedIsTriedAgain) {
  // Root is needed to hand the pty to root and to switch user, and the watch must not run as root,
  // whom mode 0600 would not refuse.
  if (::geteuid() != 0 || ::system("command -v setpriv >/dev/null") != 0)
    GTEST_SKIP() << "needs root to run the watch as a user without access";
  auto& inst = m_bench.add(unplugged(5, "ACME,U5,5,1.0"));
  // Lets the other user reach the link and the trace file inside the bench's directory, though not
  // create files there.
  ASSERT_EQ(::chmod(m_bench.dir().c_str(), 0755), 0);
  ASSERT_EQ(::chown(inst.ptyPath().c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(inst.ptyPath().c_str(), 0600), 0);
  // The trace shows the refused open, which is when udev would set the mode.
  const std::string trace = m_bench.dir() + "/trace.txt";
  // Created here and opened to all below, because the watch's user could not create it in a 0755
  // directory.
  ASSERT_TRUE(std::ofstream(trace).good());
  m_bench.addFile(trace);
  ASSERT_EQ(::chmod(trace.c_str(), 0666), 0);
  // setpriv replaces itself with the watch, so the pid WatchRun holds is the watch's own and
  // stop() signals it directly.
  WatchRun watch(VELORN_SCAN_EXE, {"--ports", "5", "--baud", "9600", "--trace", trace},
                 {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  ASSERT_TRUE(watch.waitForOut("Done Scanning Ports.\n")) << watch.err();
  inst.plugIn();
  bool refused = false;
  // At most 12000 rounds of 5 ms, about the one minute of kPatienceMs, with the whole trace read
  // anew each time.
  for (int i = 0; i < WatchRun::kPatienceMs / 5 && !refused; ++i) {
    std::ifstream in(trace);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    refused = text.find("failed: ERROR_ACCESS_DENIED") != std::string::npos;
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(refused) << watch.err();
  // Only after the refusal is seen: granting access earlier could let the first open succeed, and
  // the second try would go untested.
  ASSERT_EQ(::chmod(inst.ptyPath().c_str(), 0666), 0);
  EXPECT_TRUE(watch.waitForOut("Port # 5, Baud Rate: 9600, Response: ACME,U5,5,1.0\n"))
      << watch.err();
  EXPECT_EQ(watch.stop(), 0);
  EXPECT_EQ(watch.err().find("not probed"), std::string::npos) << watch.err();
}

TEST_F(WatchTest, ARequestThatCannotBeWatchedIsAUsageError) {
  const std::vector<std::vector<std::string>> cases{
      {"--watch", "--list"},
      {"--watch", "--find", "ACME"},
      {"--watch", "--format", "pyvisa"},
  };
  // runScan() waits for the end, so each of these has to be turned down at once and not start
  // watching. The second argument names the case, as the first is --watch throughout.
  for (const auto& args : cases) {
    SCOPED_TRACE(args[1]);
    const ScanRun run = runScan(args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("--watch"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace velorn::testing
