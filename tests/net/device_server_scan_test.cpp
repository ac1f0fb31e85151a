// velorn-scan against serial ports behind device servers: Debian's ser2net in
// front of simulated instruments (each answering at its own rate only, so a
// rate that does not reach the line shows), and small servers that misbehave.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_text.h"
#include "fake_server.h"
#include "fault_server.h"
#include "run_scan.h"
#include "ser2net_fixture.h"
#include "sim/bench.h"

using namespace velorn;
using namespace velorn::testing;
using nlohmann::json;

namespace {

const std::vector<int> kRates = {4800, 9600, 19200, 38400, 57600, 115200};

std::vector<std::string> portLines(const std::string& out) {
  std::vector<std::string> lines;
  for (auto& line : splitLines(out))
    if (line.rfind("Port # ", 0) == 0) lines.push_back(line);
  return lines;
}

// The six lines of a port that answers at @p rate only (0: at none).
std::vector<std::string> rateLines(const std::string& name, int rate, const std::string& idn) {
  std::vector<std::string> lines;
  for (int r : kRates)
    lines.push_back("Port # " + name + ", Baud Rate: " + std::to_string(r) + ", " +
                    (r == rate ? "Response: " + idn : std::string("No Response.")));
  return lines;
}

std::string refusedUrl() {
  return "rfc2217://127.0.0.1:" + std::to_string(FakeServer::refusingPort());
}

// A client of our own: connects to @p port on 127.0.0.1, sends @p query and
// waits up to 5 s for a reply ending in CR. The socket stays open until closed.
struct Client {
  explicit Client(int port, const std::string& query) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(std::uint16_t(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    (void)!::write(fd, query.data(), query.size());
    pollfd p{fd, POLLIN, 0};
    while (reply.find('\r') == std::string::npos && ::poll(&p, 1, 5000) > 0) {
      char buf[256];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      reply.append(buf, std::size_t(n));
    }
  }
  ~Client() { ::close(fd); }
  int fd = -1;
  std::string reply;
};

class DeviceServerScanTest : public ::testing::Test {
 protected:
  DeviceServerScanTest() { m_com.setEnv(); }
  ~DeviceServerScanTest() override {
    ::unsetenv("VELORN_COM_DIR");
    ::unsetenv("VELORN_LOCK_DIR");
  }

  /// ser2net in front of every instrument of m_rack.
  Ser2net& serve(std::string serial = "9600n81") {
    std::vector<std::string> devices;
    for (const auto& inst : m_rack.instruments()) devices.push_back(inst->ptyPath());
    m_server = std::make_unique<Ser2net>(devices, std::move(serial));
    return *m_server;
  }

  sim::Bench m_rack;  // behind ser2net only, in no COM map
  sim::Bench m_com;   // the COM ports
  std::unique_ptr<Ser2net> m_server;
};

#define SERVE_OR_SKIP(...)                                                     \
  if (ser2netExecutable().empty()) GTEST_SKIP() << "ser2net is not installed"; \
  Ser2net& server = serve(__VA_ARGS__);                                        \
  ASSERT_TRUE(server.started()) << server.error()

TEST_F(DeviceServerScanTest, RatesReachEachInstrumentInParallelAfterTheComPorts) {
  const std::vector<std::pair<int, std::string>> instruments = {
      {4800, "ACME,N1,11,1.0"}, {19200, "ACME,N2,12,1.0"}, {115200, "ACME,N3,13,1.0"}, {0, ""}};
  for (std::size_t i = 0; i < instruments.size(); ++i) {
    const auto& [rate, idn] = instruments[i];
    m_rack.add(rate ? sim::answering(int(i) + 1, idn, {rate}) : sim::silentAt(int(i) + 1));
  }
  m_com.add(sim::answering(3, "ACME,LOCAL,3,1.0", {9600}));
  SERVE_OR_SKIP();

  std::vector<std::string> args = {"--jobs", "5", "--ports", "3"};
  std::vector<std::string> expected = rateLines("3", 9600, "ACME,LOCAL,3,1.0");
  for (std::size_t i = 0; i < instruments.size(); ++i) {
    args.insert(args.end(), {"--port", server.rfc2217Url(i)});
    const auto lines = rateLines(server.rfc2217Url(i), instruments[i].first, instruments[i].second);
    expected.insert(expected.end(), lines.begin(), lines.end());
  }
  const ScanRun run = runScan(args);

  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(portLines(run.out), expected) << run.out << run.err;
}

TEST_F(DeviceServerScanTest, ARawPortIsProbedOnceAtTheRateTheServerSets) {
  m_rack.add(sim::answering(1, "ACME,RAW,1,1.0", {9600}));
  m_rack.add(sim::answering(2, "ACME,RAW,2,1.0", {19200}));
  SERVE_OR_SKIP("9600n81");

  const ScanRun run = runScan({"--port", server.rawUrl(0), "--port", server.rawUrl(1)});

  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(portLines(run.out),
            (std::vector<std::string>{
                "Port # " + server.rawUrl(0) +
                    ", Baud Rate: fixed by the server, Response: " + "ACME,RAW,1,1.0",
                "Port # " + server.rawUrl(1) + ", Baud Rate: fixed by the server, No Response."}))
      << run.out << run.err;
}

// The trace of a network port: its connect, the telnet negotiation, each rate
// asked and what the server said of it, and the bytes, in that order.
TEST_F(DeviceServerScanTest, TheTraceShowsTheNegotiationAndEachRateTheServerConfirmed) {
  m_rack.add(sim::answering(1, "ACME,NET,1,1.0", {9600}));
  SERVE_OR_SKIP();
  ::setenv("VELORN_TRACE", "1", 1);
  const ScanRun run = runScan({"--port", server.rfc2217Url(0), "--baud", "4800,9600"});
  ::unsetenv("VELORN_TRACE");

  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::string> trace;
  const std::string prefix = server.rfc2217Url(0) + " +";
  for (const auto& line : splitLines(run.err))
    if (line.rfind(prefix, 0) == 0) trace.push_back(line.substr(line.find("ms ") + 3));
  const std::vector<std::string> starts{
      "connect 127.0.0.1 port ",
      "telnet: the server negotiated; BINARY agreed, COM-PORT-OPTION agreed",
      "settings 9600 baud 8N1, flow none asked (RFC 2217): the server confirmed 9600",
      "purge in and out",
      "settings 4800 baud 8N1, flow none asked (RFC 2217): the server confirmed 4800",
      "purge in and out",
      "out 7 bytes \"*IDN?\\r\\n\"",
      "in: nothing after ",
  };
  ASSERT_GE(trace.size(), starts.size()) << run.err;
  for (std::size_t i = 0; i < starts.size(); ++i)
    EXPECT_EQ(trace[i].substr(0, starts[i].size()), starts[i]) << i << ": " << trace[i];
  std::string in;
  for (const auto& what : trace)
    if (what.rfind("in ", 0) == 0) {  // the escaped text between the quotes
      const auto from = what.find('"') + 1;
      in += what.substr(from, what.rfind('"') - from);
    }
  EXPECT_NE(in.find("ACME,NET,1,1.0\\r"), std::string::npos) << run.err;
  EXPECT_EQ(trace.back(), "close");
}

TEST_F(DeviceServerScanTest, JsonNamesTheServerAndWhatItConfirmed) {
  m_rack.add(sim::answering(1, "ACME,J1,1,1.0", {19200}));
  m_rack.add(sim::answering(2, "ACME,J2,2,1.0", {9600}));
  SERVE_OR_SKIP();

  const ScanRun run =
      runScan({"--format", "json", "--port", server.rfc2217Url(0), "--port", server.rawUrl(1)});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const json doc = json::parse(run.out);
  ASSERT_EQ(doc["ports"].size(), 2u) << run.out;

  const json& rfc = doc["ports"][0];
  EXPECT_TRUE(rfc["com"].is_null());
  EXPECT_EQ(rfc["network"], (json{{"protocol", "rfc2217"},
                                  {"host", "127.0.0.1"},
                                  {"port", server.rfc2217Port(0)},
                                  {"url", server.rfc2217Url(0)}}));
  EXPECT_EQ(rfc["visa"], server.rfc2217Url(0));
  EXPECT_EQ(rfc["answeringBauds"], json::array({19200}));
  ASSERT_EQ(rfc["rates"].size(), kRates.size());
  for (const json& rate : rfc["rates"]) {
    // ser2net confirms every rate it is asked for, as it set it.
    EXPECT_EQ(rate["serverBaud"], rate["baud"]);
    EXPECT_EQ(rate["rateApplied"], "applied");
  }

  const json& raw = doc["ports"][1];
  EXPECT_EQ(raw["network"]["protocol"], "raw");
  EXPECT_EQ(raw["visa"], "TCPIP0::127.0.0.1::" + std::to_string(server.rawPort(1)) + "::SOCKET");
  ASSERT_EQ(raw["rates"].size(), 1u);
  EXPECT_EQ(raw["rates"][0]["rateApplied"], "fixed");
  EXPECT_TRUE(raw["rates"][0]["serverBaud"].is_null());
  EXPECT_EQ(raw["rates"][0]["reply"], "ACME,J2,2,1.0");
}

TEST_F(DeviceServerScanTest, ListTellsTheProtocolAndSignatureOfEachTarget) {
  m_rack.add(sim::silentAt(1));
  m_rack.add(sim::silentAt(2));
  SERVE_OR_SKIP();
  const std::string refused = refusedUrl();

  const ScanRun run = runScan(
      {"--list", "--port", server.rfc2217Url(0), "--port", server.rawUrl(1), "--port", refused});

  const auto lines = splitLines(run.out);
  auto lineOf = [&](const std::string& url) {
    const auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(url) != std::string::npos;
    });
    return it == lines.end() ? std::string() : *it;
  };
  const std::string rfc = lineOf(server.rfc2217Url(0));
  EXPECT_NE(rfc.find("rfc2217"), std::string::npos) << run.out;
  EXPECT_NE(rfc.find("ser2net"), std::string::npos) << run.out;  // its signature
  const std::string raw = lineOf(server.rawUrl(1));
  EXPECT_NE(raw.find("raw"), std::string::npos) << run.out;
  EXPECT_EQ(raw.find("ser2net"), std::string::npos) << run.out;
  EXPECT_NE(lineOf(refused).find("refused"), std::string::npos) << run.out;
}

TEST_F(DeviceServerScanTest, ATargetListTakesCommentsAndRanges) {
  for (int i = 1; i <= 3; ++i) m_rack.add(sim::answering(i, "ACME,T" + std::to_string(i), {9600}));
  SERVE_OR_SKIP();
  const std::string targets = m_com.dir() + "/rack.txt";
  std::ofstream(targets) << "# the rack in room 2\n"
                         << "\n"
                         << server.rfc2217Url(0) + "-" + std::to_string(server.rfc2217Port(1))
                         << "   # the first two\n"
                         << "  " << server.rawUrl(2) << "\n";
  m_com.addFile(targets);

  const ScanRun run = runScan({"--targets", targets, "--baud", "9600"});

  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(
      portLines(run.out),
      (std::vector<std::string>{
          "Port # " + server.rfc2217Url(0) + ", Baud Rate: 9600, Response: ACME,T1",
          "Port # " + server.rfc2217Url(1) + ", Baud Rate: 9600, Response: ACME,T2",
          "Port # " + server.rawUrl(2) + ", Baud Rate: fixed by the server, Response: ACME,T3"}))
      << run.out << run.err;
}

TEST_F(DeviceServerScanTest, APortTheServerGivesToAnotherClientIsNotTakenForAnAnswer) {
  m_rack.add(sim::answering(1, "ACME,HELD,1,1.0", {9600}));
  SERVE_OR_SKIP();
  // Another client has the device through the raw accepter: ser2net tells
  // every other one so in plain text ("Port's device already in use") and closes.
  const Client holder(server.rawPort(0), "*IDN?\r\n");
  ASSERT_EQ(holder.reply, "ACME,HELD,1,1.0\r");

  const ScanRun run = runScan({"--port", server.rfc2217Url(0)});

  EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
  EXPECT_EQ(run.out.find("Response: "), std::string::npos) << run.out;
  EXPECT_NE(run.err.find(server.rfc2217Url(0)), std::string::npos) << run.err;

  // --list says the server hung up, not that it cannot set the rate or speaks
  // another protocol. (Its words may be lost: ser2net's reset can overtake them.)
  const ScanRun list = runScan({"--list", "--port", server.rfc2217Url(0)});
  EXPECT_NE(list.out.find("the server hangs up: "), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("COM-PORT-OPTION"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("scan it as"), std::string::npos) << list.out;
}

// Servers that misbehave from the start: each is told on stderr and classified
// in JSON, with the exit status that says whether the port could be probed.
struct FaultCase {
  const char* name;
  std::vector<FakeServer::Step> script;
  const char* status;       // the port's JSON status
  int exitCode;             // 1: probed, nothing answered; 3: could not be probed
  const char* rateApplied;  // what each rate says, where rates were tried
};

class FaultyServerTest : public DeviceServerScanTest,
                         public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultyServerTest, IsToldAndClassified) {
  const FaultCase& c = GetParam();
  FakeServer server(c.script);
  const std::string url = "rfc2217://127.0.0.1:" + std::to_string(server.port());

  const ScanRun run = runScan({"--format", "json", "--port", url});

  SCOPED_TRACE(run.out + run.err);
  EXPECT_EQ(run.exitCode, c.exitCode);
  EXPECT_NE(run.err.find(url), std::string::npos);
  const json port = json::parse(run.out)["ports"][0];
  EXPECT_EQ(port["network"]["url"], url);
  EXPECT_EQ(port["status"], c.status);
  EXPECT_EQ(port["answeringBauds"], json::array());
  if (c.rateApplied) {
    ASSERT_EQ(port["rates"].size(), kRates.size());
    for (const json& rate : port["rates"]) EXPECT_EQ(rate["rateApplied"], c.rateApplied);
  } else {
    EXPECT_FALSE(port["reason"].is_null());
    EXPECT_EQ(port["rates"], json::array());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultyServerTest,
    ::testing::Values(
        // It takes the queries, and the scan says on stderr that no rate was confirmed.
        FaultCase{"SilentAfterAccept", {}, "silent", 1, "unconfirmed"},
        FaultCase{"ClosesAtOnce", {FakeServer::close()}, "disconnected", 3, nullptr},
        // An option nobody knows, a subnegotiation never ended, stray bytes.
        FaultCase{"GarbageNegotiation",
                  {FakeServer::send("\xff\x07\xff\xfa\x2c\x65\x00\x00garbage\xff\xff\xff")},
                  "error",
                  3,
                  nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceServerScanTest, ARefusedConnectionIsToldAsRefused) {
  const std::string url = refusedUrl();

  const ScanRun run = runScan({"--format", "json", "--port", url});

  EXPECT_EQ(run.exitCode, 3) << run.err;
  EXPECT_NE(run.err.find(url), std::string::npos) << run.err;
  const json port = json::parse(run.out)["ports"][0];
  EXPECT_EQ(port["status"], "refused");
  EXPECT_FALSE(port["win32ErrorName"].is_null());
}

TEST_F(DeviceServerScanTest, AResetMidReplyKeepsTheRatesItGotThrough) {
  FaultServer server(Misbehaviour::ResetMidReply);

  const ScanRun run = runScan({"--format", "json", "--port", server.url()});

  SCOPED_TRACE(run.out + run.err);
  EXPECT_EQ(run.exitCode, 4);  // it answered, then could not be probed further
  const json port = json::parse(run.out)["ports"][0];
  EXPECT_EQ(port["status"], "disconnected");
  ASSERT_GE(port["rates"].size(), 3u);
  EXPECT_EQ(port["rates"][0]["reply"], FaultServer::kIdn);
  EXPECT_EQ(port["rates"][1]["reply"], FaultServer::kIdn);
  EXPECT_NE(port["rates"][2]["status"], "answered");
}

TEST_F(DeviceServerScanTest, ARateTheServerDidNotApplyDoesNotCountAsAnAnswer) {
  FaultServer server(Misbehaviour::OtherRate);

  const ScanRun run = runScan({"--format", "json", "--port", server.url()});

  SCOPED_TRACE(run.out + run.err);
  EXPECT_EQ(run.exitCode, 0);
  const json port = json::parse(run.out)["ports"][0];
  EXPECT_EQ(port["answeringBauds"], json::array({9600}));
  for (const json& rate : port["rates"]) {
    EXPECT_EQ(rate["serverBaud"], 9600);
    EXPECT_EQ(rate["rateApplied"], rate["baud"] == 9600 ? "applied" : "not applied");
  }
  // Told beside the lines, which list what came.
  EXPECT_NE(run.err.find("did not apply 4800 (it set 9600)"), std::string::npos);
}

}  // namespace
