// LAN instruments on 127.0.0.1: velorn-sim's raw SCPI sockets and VXI-11
// instrument (its portmapper on a free port) asked by the LAN module, and by
// velorn-scan --host as a user runs it.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_text.h"
#include "lan/discover.h"
#include "lan/lan.h"
#include "run_scan.h"
#include "sim/lan_instrument.h"

using namespace velorn;
using namespace velorn::testing;
using nlohmann::json;

namespace {

// Four comma-separated fields with no line end. The JSON and CSV tests expect them split as maker
// ACME, model X1, serial 1001 and firmware 1.0, so a change here must be carried into those
// literals.
constexpr const char* kIdn = "ACME,X1,1001,1.0";

// Leaves cfg.kind at its default, which is the raw socket kind; the VXI-11 helper has to set it.
// The caller owns the instrument and must keep the pointer for as long as the port should answer.
std::unique_ptr<sim::LanInstrument> socketInstrument(sim::LanTerminator term,
                                                     sim::LanFault fault = sim::LanFault::None) {
  sim::LanConfig cfg;
  cfg.idn = kIdn;
  cfg.terminator = term;
  cfg.fault = fault;
  return std::make_unique<sim::LanInstrument>(cfg);
}

// For this kind port() is the portmapper's port and corePort() the one the instrument itself is
// reached on. Queries start from the first, and results report the second.
std::unique_ptr<sim::LanInstrument> vxi11Instrument(sim::LanFault fault = sim::LanFault::None) {
  sim::LanConfig cfg;
  cfg.kind = sim::LanKind::Vxi11;
  cfg.idn = kIdn;
  cfg.fault = fault;
  return std::make_unique<sim::LanInstrument>(cfg);
}

// Generous: these hosts answer at once, and a loaded machine must not fail them.
lan::Timings timings() {
  // pauseMs stays well below responseMs, so a reply without a line end can be closed by 300 ms of
  // quiet inside the 1500 ms allowed for a response.
  lan::Timings t;
  t.connectMs = 5000;
  t.responseMs = 1500;
  t.pauseMs = 300;
  return t;
}

// Terminators are tried in the order LF, CR LF, CR, and the number of attempts shows where the
// search stopped. An instrument that wants CR LF costs two attempts: LF fails, CR LF succeeds.
TEST(RawSocket, TheFirstTerminatorThatEndsALineIsTheOneReported) {
  struct Case {
    const char* name;
    sim::LanTerminator term;
    const char* reported;
    std::size_t attempts;
  };
  // The last row also takes three attempts: no terminator brings a line that ends, so the text
  // closed by a pause is accepted after all three were tried, and "pause" is reported in place of
  // a terminator.
  const std::vector<Case> cases = {
      {"lf", sim::LanTerminator::Lf, "LF", 1},
      {"crlf_only", sim::LanTerminator::CrLf, "CR LF", 2},
      {"cr_only", sim::LanTerminator::Cr, "CR", 3},
      {"no_line_end", sim::LanTerminator::None, "pause", 3},
  };
  for (const auto& c : cases) {
    const auto instrument = socketInstrument(c.term);
    const lan::Result r = lan::identifyRawSocket("127.0.0.1", instrument->port(), timings());
    EXPECT_EQ(r.status, lan::Status::Answered) << c.name << ": " << r.detail;
    // The reply is compared with the bare text, so the line end must already be stripped from it.
    EXPECT_EQ(r.reply, kIdn) << c.name;
    EXPECT_EQ(r.terminator, c.reported) << c.name;
    EXPECT_EQ(r.attempts.size(), c.attempts) << c.name;
    EXPECT_EQ(r.visa(), "TCPIP0::127.0.0.1::" + std::to_string(instrument->port()) + "::SOCKET");
  }
}

// Three ways of failing to identify must stay distinct, both in the status that code tests and in
// the words a user reads.
TEST(RawSocket, AHostThatNeverAnswersFloodsOrResetsIsToldSo) {
  struct Case {
    const char* name;
    sim::LanFault fault;
    lan::Status status;
    const char* words;
  };
  const std::vector<Case> cases = {
      {"silent", sim::LanFault::Silent, lan::Status::Silent, "never answered"},
      {"flood", sim::LanFault::Flood, lan::Status::Flood, "floods"},
      {"reset", sim::LanFault::Reset, lan::Status::Reset, "reset the connection"},
  };
  for (const auto& c : cases) {
    const auto instrument = socketInstrument(sim::LanTerminator::Lf, c.fault);
    const lan::Result r = lan::identifyRawSocket("127.0.0.1", instrument->port(), timings());
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.detail;
    EXPECT_NE(r.detail.find(c.words), std::string::npos) << c.name << ": " << r.detail;
    // Matters most for the flood: bytes did arrive, but they must not be passed on as an
    // identification.
    EXPECT_TRUE(r.reply.empty()) << c.name;
  }
}

// The same faults as for raw sockets, met behind the portmapper and the link, must give the same
// statuses.
TEST(Vxi11, TheIdentificationComesThroughTheLinkAndFaultsAreTold) {
  struct Case {
    const char* name;
    sim::LanFault fault;
    lan::Status status;
  };
  const std::vector<Case> cases = {
      {"plain", sim::LanFault::None, lan::Status::Answered},
      {"silent", sim::LanFault::Silent, lan::Status::Silent},
      {"flood", sim::LanFault::Flood, lan::Status::Flood},
      {"reset", sim::LanFault::Reset, lan::Status::Reset},
  };
  for (const auto& c : cases) {
    const auto instrument = vxi11Instrument(c.fault);
    const lan::Result r = lan::identifyVxi11("127.0.0.1", instrument->port(), timings());
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.detail;
    if (c.status == lan::Status::Answered) {
      EXPECT_EQ(r.reply, kIdn);
      // The call was given the portmapper's port, but the result must carry the core channel's
      // port that the portmapper named. The VISA name holds neither, just inst0.
      EXPECT_EQ(r.port, instrument->corePort());
      EXPECT_EQ(r.visa(), "TCPIP0::127.0.0.1::inst0::INSTR");
    }
  }
}

TEST(Vxi11, APortmapperThatKnowsNoCoreChannelOrNoneAtAllIsNoInstrument) {
  // A raw socket's port speaks no RPC: what comes back is no reply.
  const auto raw = socketInstrument(sim::LanTerminator::Lf, sim::LanFault::Silent);
  // Something accepts the connection here but sends no RPC reply, which is Silent. The second half
  // of the test has nothing listening at all, which is Refused, with a detail that names the
  // portmapper.
  const lan::Result silent = lan::identifyVxi11("127.0.0.1", raw->port(), timings());
  EXPECT_EQ(silent.status, lan::Status::Silent) << silent.detail;
  const auto gone = socketInstrument(sim::LanTerminator::Lf);
  const int port = gone->port();
  const_cast<std::unique_ptr<sim::LanInstrument>&>(gone).reset();
  const lan::Result refused = lan::identifyVxi11("127.0.0.1", port, timings());
  EXPECT_EQ(refused.status, lan::Status::Refused) << refused.detail;
  EXPECT_NE(refused.detail.find("no portmapper"), std::string::npos) << refused.detail;
}

// velorn-scan --host 127.0.0.1 over a socket that answers, one that stays
// silent and the VXI-11 instrument: every output keeps the services apart.
class ScanHost : public ::testing::Test {
 protected:
  // These members are built anew for each test and live until it ends. Ports are read back from
  // the instruments at run time, so no expectation may hard-code one.
  std::unique_ptr<sim::LanInstrument> answering = socketInstrument(sim::LanTerminator::CrLf);
  std::unique_ptr<sim::LanInstrument> silent =
      socketInstrument(sim::LanTerminator::Lf, sim::LanFault::Silent);
  std::unique_ptr<sim::LanInstrument> vxi = vxi11Instrument();

  // Both raw sockets go into one comma-separated --tcp-port list, the answering one first; the
  // order of the expected results follows from that. The timeouts repeat those of timings() for
  // the command line, and a test's own options are appended last.
  std::vector<std::string> args(std::vector<std::string> more) const {
    std::vector<std::string> a{
        "--host",
        "127.0.0.1",
        "--tcp-port",
        std::to_string(answering->port()) + "," + std::to_string(silent->port()),
        "--portmapper-port",
        std::to_string(vxi->port()),
        "--connect-timeout",
        "5000",
        "--timeout",
        "1500"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  std::string socketVisa(const sim::LanInstrument& i) const {
    return "TCPIP0::127.0.0.1::" + std::to_string(i.port()) + "::SOCKET";
  }
};

TEST_F(ScanHost, TextLinesNameEachServiceAndTheSummaryFollows) {
  // Exit status 0 although one socket stays silent: a service that was reached and did not answer
  // does not spoil a scan in which others did.
  const ScanRun run = runScan(args({"--summary"}));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::string> lan;
  for (const auto& line : splitLines(run.out))
    if (line.rfind("LAN # ", 0) == 0) lan.push_back(line);
  // Raw sockets come in the order of the --tcp-port list, then VXI-11. The whole vector is
  // compared, so a missing, extra or reordered line fails.
  const std::vector<std::string> expected = {
      "LAN # " + socketVisa(*answering) +
          ", Found by: sweep, Service: scpi-raw (CR LF), Response: " + kIdn,
      "LAN # " + socketVisa(*silent) + ", Found by: sweep, Service: scpi-raw, No Response: silent.",
      std::string("LAN # TCPIP0::127.0.0.1::inst0::INSTR, Found by: sweep, Service: vxi-11, "
                  "Response: ") +
          kIdn};
  EXPECT_EQ(lan, expected) << run.out;
  // No serial port is probed when only hosts are named.
  EXPECT_EQ(run.out.find("Port # "), std::string::npos) << run.out;
  // The summary row uses host:port, with two spaces between columns, and repeats the
  // identification and VISA name of the text line.
  EXPECT_NE(run.out.find("127.0.0.1:" + std::to_string(answering->port()) +
                         "  scpi-raw  sweep  instrument (CR LF)  " + kIdn + "  " +
                         socketVisa(*answering)),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.err.find("never answered *IDN?"), std::string::npos) << run.err;
}

TEST_F(ScanHost, JsonAndCsvKeyResultsByHostPortAndService) {
  const ScanRun run = runScan(args({"--format", "json"}));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const json doc = json::parse(run.out);
  ASSERT_EQ(doc["lan"].size(), 3u) << run.out;
  // Two of the three services answer; the silent socket is listed but not counted.
  EXPECT_EQ(doc["answered"], 2);
  const json& first = doc["lan"][0];
  EXPECT_EQ(first["service"], "scpi-raw");
  EXPECT_EQ(first["port"], answering->port());
  EXPECT_EQ(first["terminator"], "CR LF");
  EXPECT_EQ(first["identity"],
            json({{"maker", "ACME"}, {"model", "X1"}, {"serial", "1001"}, {"firmware", "1.0"}}));
  EXPECT_EQ(doc["lan"][1]["status"], "silent");
  EXPECT_EQ(doc["lan"][2]["service"], "vxi-11");
  // The key is the core channel's port, not the portmapper port given on the command line.
  EXPECT_EQ(doc["lan"][2]["port"], vxi->corePort());
  EXPECT_EQ(doc["lan"][2]["visa"], "TCPIP0::127.0.0.1::inst0::INSTR");

  const ScanRun csv = runScan(args({"--format", "csv"}));
  const auto rows = splitLines(csv.out);
  ASSERT_EQ(rows.size(), 4u) << csv.out;  // the head and one row per service
  EXPECT_NE(rows[0].find(",found_by,maker,model,serial,firmware,lan_terminator"),
            std::string::npos);
  // The identification's own commas must not shift the columns: it appears as four separate
  // fields, followed by the terminator.
  EXPECT_NE(rows[1].find(",scpi-raw,127.0.0.1," + std::to_string(answering->port()) +
                         ",sweep,ACME,X1,1001,1.0,CR LF"),
            std::string::npos)
      << rows[1];
  // Row 0 is the head, so the third service is row 3. VXI-11 marks the end of a message with an
  // END flag instead of a character, and that is what the terminator column shows.
  EXPECT_NE(rows[3].find(",vxi-11,127.0.0.1," + std::to_string(vxi->corePort()) +
                         ",sweep,ACME,X1,1001,1.0,END"),
            std::string::npos)
      << rows[3];
}

// Exit statuses told apart here: 4 when something answered but another service could not be
// probed, 3 when none could be probed, 2 when the arguments are refused.
TEST(ScanHostExit, AResetIsAServiceNotProbedAndAWideRangeIsRefused) {
  const auto reset = socketInstrument(sim::LanTerminator::Lf, sim::LanFault::Reset);
  const auto good = socketInstrument(sim::LanTerminator::Lf);
  const std::string ports = std::to_string(reset->port()) + "," + std::to_string(good->port());
  // The portmapper port is the reset one's: nothing there speaks RPC.
  ScanRun run = runScan({"--host", "127.0.0.1", "--tcp-port", ports, "--portmapper-port",
                         std::to_string(reset->port()), "--timeout", "1500"});
  EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
  // Without the good socket, the same reset port serves both options, so no service is left that
  // could answer and the status drops from 4 to 3.
  run = runScan({"--host", "127.0.0.1", "--tcp-port", std::to_string(reset->port()),
                 "--portmapper-port", std::to_string(reset->port()), "--timeout", "1500"});
  EXPECT_EQ(run.exitCode, 3) << run.out << run.err;

  // A /20 covers 4096 addresses, which is too wide to scan without an explicit --force.
  run = runScan({"--host", "10.77.0.0/20"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("needs --force"), std::string::npos) << run.err;
  // --tcp-port has no meaning without a host to apply it to, so it is refused instead of being
  // ignored.
  run = runScan({"--tcp-port", "5025"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("--host only"), std::string::npos) << run.err;
}

// A slow reply must be waited for on both protocols, not reported as silence.
TEST(LateInstrument, ItsReplyComesLateAndIsStillTheAnswer) {
  const auto raw = socketInstrument(sim::LanTerminator::Lf, sim::LanFault::Late);
  const auto vxi = vxi11Instrument(sim::LanFault::Late);
  const lan::Result results[] = {lan::identifyRawSocket("127.0.0.1", raw->port(), timings()),
                                 lan::identifyVxi11("127.0.0.1", vxi->port(), timings())};
  for (const auto& r : results) {
    EXPECT_EQ(r.status, lan::Status::Answered) << r.detail;
    EXPECT_EQ(r.reply, kIdn);
    // Never sooner than the fault holds it (a loaded machine only adds to it).
    EXPECT_GE(r.elapsedMs, sim::kLateReplyMs - 1);
  }
  // The late reply must be credited to the terminator that drew it; moving on to CR LF while it
  // was still under way could name the wrong one.
  EXPECT_EQ(results[0].terminator, "LF");
}

// HiSLIP is never spoken, so such a candidate either borrows the identification of another service
// on the same host or is reported as Announced, which is neither an answer nor a failure.
TEST(LanCandidates, HislipTakesItsHostsIdentificationOrIsToldAnnounced) {
  const auto raw = socketInstrument(sim::LanTerminator::Lf);
  lan::DiscoverRequest request;
  request.timings = timings();
  // Stays false throughout, so neither call is cut short.
  const std::atomic<bool> stop{false};
  const lan::Candidate hislip{"127.0.0.1", lan::Service::Hislip, 4880, {"mDNS Scope"}};
  // Alone: nothing speaks HiSLIP here, and nothing is sent to it.
  auto results = lan::identifyCandidates({hislip}, request, stop);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, lan::Status::Announced);
  EXPECT_EQ(results[0].detail, "announced, not identified: HiSLIP");
  EXPECT_EQ(results[0].visa(), "TCPIP0::127.0.0.1::hislip0::INSTR");
  EXPECT_EQ(results[0].foundBy, "mDNS Scope");
  // Beside a raw socket of its host (listed first or after), it takes that one's answer.
  results = lan::identifyCandidates(
      {hislip, {"127.0.0.1", lan::Service::ScpiRaw, raw->port(), {"mDNS Scope", "broadcast"}}},
      request, stop);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].status, lan::Status::Answered) << results[0].detail;
  EXPECT_EQ(results[0].reply, kIdn);
  EXPECT_EQ(results[1].reply, kIdn);
  // The ways a candidate was found are joined with " + " in the order given.
  EXPECT_EQ(results[1].foundBy, "mDNS Scope + broadcast");
}

// Exit status 2 is the one the other refused arguments give, and the message must name the option
// that is missing.
TEST(ScanLanOptions, LanTimeoutNeedsLan) {
  // Refused while parsing: nothing is sent.
  const ScanRun run = runScan({"--lan-timeout", "500"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("--lan-timeout applies to --lan only"), std::string::npos) << run.err;
}

}  // namespace
