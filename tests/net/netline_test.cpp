// The network line against scripted servers on 127.0.0.1: rate answers, data
// both ways, negotiation in mid-stream, and every way a server fails a client.
#include "net/netline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "fake_server.h"
#include "net/telnet.h"
#include "platform/comm.h"
#include "platform/socket.h"
#include "platform/socket_p.h"

using namespace velorn;
using namespace velorn::telnet;
using velorn::testing::FakeServer;

namespace {

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (const int b : list) s += static_cast<char>(b);
  return s;
}

// The data bytes in what a client sent, telnet commands taken out.
std::string dataIn(const std::string& wire) {
  Decoder d;
  std::string data;
  std::vector<Event> events;
  d.feed(wire, data, events);
  return data;
}

std::string rateValue(std::uint32_t baud) {
  return {char(baud >> 24), char(baud >> 16), char(baud >> 8), char(baud)};
}
std::string rateAsked(std::uint32_t baud) {
  return comPort(SET_BAUDRATE, rateValue(baud));
}
std::string rateAnswer(std::uint32_t baud) {
  return comPort(kServerOffset + SET_BAUDRATE, rateValue(baud));
}

// What ser2net says first on a telnet(rfc2217) accepter.
const std::string kGreeting =
    bytes({IAC, WILL,   3,   IAC,  DO,     3,   IAC, WILL,           1, IAC, DONT, 1, IAC,
           DO,  BINARY, IAC, WILL, BINARY, IAC, DO,  COM_PORT_OPTION});

NetAddress at(const FakeServer& server, NetProtocol protocol = NetProtocol::Rfc2217) {
  return {protocol, "127.0.0.1", server.port()};
}

// Short bounds: the servers here answer at once or never.
constexpr NetTimings kTimings{2000, 300};

std::string readAll(Line& line, int deadlineMs) {
  std::string got;
  char c;
  while (line.readByte(c, Deadline::afterMs(deadlineMs))) got += c;
  return got;
}

std::int64_t msSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
      .count();
}

TEST(NetLine, RateOutcomeIsWhatTheServerAnswered) {
  struct Case {
    const char* name;
    std::string answer;  // to 9600
    RateOutcome outcome;
  };
  const Case cases[] = {
      {"same rate", rateAnswer(9600), {RateOutcome::Applied, 9600}},
      {"another rate", rateAnswer(19200), {RateOutcome::NotApplied, 19200}},
      {"no answer", "", {RateOutcome::Unconfirmed, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server({FakeServer::send(kGreeting), FakeServer::expect(rateAsked(9600)),
                       FakeServer::send(c.answer)});
    auto line = makeNetLine(at(server), kTimings);
    ASSERT_TRUE(line->open()) << line->failure().reason;
    EXPECT_TRUE(line->appliesInPlace());
    line->apply({9600, parNone, hsNone, 8, sbOne});
    EXPECT_EQ(line->rateOutcome(), c.outcome);
    EXPECT_EQ(server.error(), "");
  }
}

// Answers come in the order asked: one late for the first rate is not the
// second rate's answer.
TEST(NetLine, ALateAnswerIsTakenForTheRateItAnswers) {
  FakeServer server({FakeServer::send(kGreeting), FakeServer::expect(rateAsked(9600)),
                     FakeServer::expect(rateAsked(19200)), FakeServer::send(rateAnswer(9600)),
                     FakeServer::send(rateAnswer(19200))});
  auto line = makeNetLine(at(server), kTimings);
  ASSERT_TRUE(line->open());
  line->apply({9600, parNone, hsNone, 8, sbOne});
  EXPECT_EQ(line->rateOutcome().kind, RateOutcome::Unconfirmed);
  line->apply({19200, parNone, hsNone, 8, sbOne});
  EXPECT_EQ(line->rateOutcome(), (RateOutcome{RateOutcome::Applied, 19200}));
}

// 0xFF doubled on the wire both ways; data around the rate's answer kept in
// order; negotiation in mid-reply answered and never taken for data.
TEST(NetLine, DataPassesIntactAroundTelnetCommands) {
  FakeServer server({FakeServer::send(kGreeting), FakeServer::expect(rateAsked(9600)),
                     FakeServer::send("early" + rateAnswer(9600) + "late"),
                     FakeServer::expect(bytes({'Q', IAC, IAC, '?'})),
                     FakeServer::send(bytes({'A', IAC, IAC, 'B', IAC, WILL, 5, 'C', '\n'})),
                     FakeServer::expect(bytes({IAC, DONT, 5}))});
  auto line = makeNetLine(at(server), kTimings);
  ASSERT_TRUE(line->open());
  line->apply({9600, parNone, hsNone, 8, sbOne});
  EXPECT_EQ(readAll(*line, 200), "earlylate");
  EXPECT_EQ(line->write(bytes({'Q', 0xFF, '?'}), 1000), 3u);
  EXPECT_EQ(readAll(*line, 500), bytes({'A', 0xFF, 'B', 'C', '\n'}));
  for (int i = 0; i < 100 && !server.done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(server.done()) << "the server's WILL was not refused";
  // The client answered the greeting: it refused ECHO and SUPPRESS-GO-AHEAD.
  EXPECT_NE(server.received().find(bytes({IAC, DONT, 1})), std::string::npos);
  EXPECT_NE(server.received().find(bytes({IAC, WONT, 3})), std::string::npos);
}

TEST(NetLine, RawPortPassesBytesAsTheyAreAtAFixedRate) {
  FakeServer server(
      {FakeServer::expect(bytes({'*', 0xFF, '\n'})), FakeServer::send(bytes({'R', 0xFF, '\n'}))});
  auto line = makeNetLine(at(server, NetProtocol::Raw), kTimings);
  ASSERT_TRUE(line->open()) << line->failure().reason;
  line->apply({115200, parNone, hsNone, 8, sbOne});
  EXPECT_EQ(line->rateOutcome().kind, RateOutcome::Fixed);
  EXPECT_TRUE(line->appliesInPlace());
  EXPECT_EQ(line->write(bytes({'*', 0xFF, '\n'}), 1000), 3u);
  EXPECT_EQ(readAll(*line, 500), bytes({'R', 0xFF, '\n'}));
  EXPECT_EQ(server.received(), bytes({'*', 0xFF, '\n'}));  // nothing but the data
}

// Why an open fails, for each way a server can turn a client away.
TEST(NetLine, OpenFailsWithAReasonForEachMisbehaviour) {
  struct Case {
    const char* name;
    NetProtocol protocol;
    std::vector<FakeServer::Step> script;
    DWORD code;
    const char* reason;  // a part of it
  };
  const std::string busy = "Port already in use\r\n";
  const std::vector<Case> cases{
      {"closes at once",
       NetProtocol::Rfc2217,
       {FakeServer::close()},
       ERROR_NETNAME_DELETED,
       "closed by the server at once"},
      {"resets at once",
       NetProtocol::Rfc2217,
       {FakeServer::reset()},
       ERROR_NETNAME_DELETED,
       "reset by the server"},
      {"says it is busy",
       NetProtocol::Rfc2217,
       {FakeServer::send(kGreeting + busy), FakeServer::pause(50), FakeServer::close()},
       ERROR_NETNAME_DELETED,
       "saying \"Port already in use\""},
      {"raw port says it is busy",
       NetProtocol::Raw,
       {FakeServer::send("Port's device already in use\r\n"), FakeServer::close()},
       ERROR_NETNAME_DELETED,
       "saying \"Port's device already in use\""},
      {"garbage negotiation",
       NetProtocol::Rfc2217,
       {FakeServer::send(bytes({IAC, 'x', IAC, 'y'}))},
       ERROR_BAD_NET_RESP,
       "malformed"},
      {"no telnet",
       NetProtocol::Rfc2217,
       {FakeServer::send("SSH-2.0-OpenSSH\r\n")},
       ERROR_BAD_NET_RESP,
       "speaks no telnet"},
      {"refuses COM-PORT-OPTION",
       NetProtocol::Rfc2217,
       {FakeServer::send(bytes({IAC, DONT, COM_PORT_OPTION}))},
       ERROR_NOT_SUPPORTED,
       "refuses COM-PORT-OPTION"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server(c.script);
    auto line = makeNetLine(at(server, c.protocol), kTimings);
    EXPECT_FALSE(line->open());
    EXPECT_FALSE(line->isOpen());
    EXPECT_EQ(VxErrorName(line->failure().code), VxErrorName(c.code));
    EXPECT_NE(line->failure().reason.find(c.reason), std::string::npos) << line->failure().reason;
  }

  auto refused =
      makeNetLine({NetProtocol::Rfc2217, "127.0.0.1", FakeServer::refusingPort()}, kTimings);
  EXPECT_FALSE(refused->open());
  EXPECT_EQ(VxErrorName(refused->failure().code), "ERROR_CONNECTION_REFUSED");
  EXPECT_NE(refused->failure().reason.find("connection refused"), std::string::npos);
  EXPECT_NE(refused->failure().osError, 0);
}

// A connect that does not finish: the listener's queue is full, so the
// server's stack drops further handshakes.
TEST(NetLine, ConnectEndsAtItsDeadline) {
  FakeServer server({}, false, 0);
  std::vector<Socket> fillers;
  bool stalls = false;
  for (int i = 0; i < 16 && !stalls; ++i) {
    Socket s;
    VxFailure why;
    stalls = !s.connect("127.0.0.1", server.port(), Deadline::afterMs(300), why);
    fillers.push_back(std::move(s));
  }
  if (!stalls) GTEST_SKIP() << "the loopback stack accepted every connect: no way to stall one";
  const auto start = std::chrono::steady_clock::now();
  auto line = makeNetLine(at(server), {400, 300});
  EXPECT_FALSE(line->open());
  EXPECT_GE(msSince(start), 400);
  EXPECT_EQ(VxErrorName(line->failure().code), "ERROR_SEM_TIMEOUT");
  EXPECT_NE(line->failure().reason.find("within 4"), std::string::npos) << line->failure().reason;
}

// A silent server keeps the line; its reads end at their deadline, its rate
// stays unconfirmed.
TEST(NetLine, SilentServerReadsEndAtTheirDeadline) {
  FakeServer server({});
  auto line = makeNetLine(at(server), kTimings);
  ASSERT_TRUE(line->open());
  line->apply({9600, parNone, hsNone, 8, sbOne});
  EXPECT_EQ(line->rateOutcome().kind, RateOutcome::Unconfirmed);
  const auto start = std::chrono::steady_clock::now();
  char c;
  EXPECT_FALSE(line->readByte(c, Deadline::afterMs(250)));
  EXPECT_GE(msSince(start), 250);
  EXPECT_EQ(line->queued(), std::optional<std::size_t>(0));
}

// A server that stays mute through the negotiation's wait is not waited for
// again at every rate: three rates take less than one answer's bound.
TEST(NetLine, AMuteServerIsNotWaitedForAtEveryRate) {
  FakeServer server({});
  auto line = makeNetLine(at(server), {2000, 1500});
  ASSERT_TRUE(line->open());
  const auto start = std::chrono::steady_clock::now();
  for (const int baud : {4800, 9600, 19200}) {
    line->apply({baud, parNone, hsNone, 8, sbOne});
    EXPECT_EQ(line->rateOutcome().kind, RateOutcome::Unconfirmed);
  }
  EXPECT_LT(msSince(start), 1500);
}

// The reply's first part is kept; then the line says the server went, and a
// read waits out its deadline rather than return at once.
TEST(NetLine, ResetMidReplyKeepsWhatCameThenTellsTheConnectionWent) {
  for (const bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    FakeServer server({FakeServer::send(kGreeting), FakeServer::expect("*IDN?\n"),
                       FakeServer::send("ACME,par"),
                       reset ? FakeServer::reset() : FakeServer::close()});
    auto line = makeNetLine(at(server), kTimings);
    ASSERT_TRUE(line->open());
    line->write("*IDN?\n", 1000);
    std::string got;
    char c;
    while (got.size() < 8 && line->readByte(c, Deadline::afterMs(2000))) got += c;
    EXPECT_EQ(got, "ACME,par");
    std::optional<std::size_t> left = 0;
    for (int i = 0; i < 200 && left;
         ++i, std::this_thread::sleep_for(std::chrono::milliseconds(10)))
      left = line->queued();
    EXPECT_EQ(left, std::nullopt);
    EXPECT_EQ(VxErrorName(line->failure().code), "ERROR_NETNAME_DELETED");
    EXPECT_NE(line->failure().reason.find(reset ? "reset" : "closed"), std::string::npos);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(line->readByte(c, Deadline::afterMs(150)));
    EXPECT_GE(msSince(start), 150);
  }
}

// A flood is read in bounded pieces, all of it, in order.
TEST(NetLine, FloodIsQueuedInBoundedPieces) {
  std::string flood;
  for (int i = 0; flood.size() < (1 << 20); ++i) flood += std::to_string(i) + ",";
  FakeServer server({FakeServer::send(flood)});
  auto line = makeNetLine(at(server, NetProtocol::Raw), kTimings);
  ASSERT_TRUE(line->open());
  std::string got;
  std::vector<char> buffer(1 << 20);
  for (int idle = 0; got.size() < flood.size() && idle < 500;) {
    const auto n = line->queued();
    ASSERT_TRUE(n.has_value());
    EXPECT_LE(*n, 64u * 1024);
    if (*n == 0) {
      ++idle;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    got.append(buffer.data(), line->read(buffer.data(), *n));
  }
  EXPECT_TRUE(got == flood) << got.size() << " of " << flood.size() << " bytes";
}

TEST(NetLine, ProbeTellsWhatTheServerSpeaks) {
  FakeServer telnetServer({FakeServer::send(kGreeting), FakeServer::expect(signatureRequest()),
                           FakeServer::send(comPort(kServerOffset + SIGNATURE, "fake 1.0"))});
  const NetProbe t = probeNetTarget(at(telnetServer), kTimings);
  EXPECT_TRUE(t.connects);
  EXPECT_TRUE(t.telnet);
  EXPECT_TRUE(t.comPortOption);
  EXPECT_EQ(t.signature, "fake 1.0");
  // Nothing but telnet went to the port.
  EXPECT_EQ(dataIn(telnetServer.received()), "");

  FakeServer silent({});
  const NetProbe s = probeNetTarget(at(silent, NetProtocol::Raw), kTimings);
  EXPECT_TRUE(s.connects);
  EXPECT_FALSE(s.telnet);
  EXPECT_EQ(silent.received(), "");

  FakeServer busy({FakeServer::send(kGreeting + "Port already in use\r\n"), FakeServer::pause(50),
                   FakeServer::close()});
  const NetProbe b = probeNetTarget(at(busy), kTimings);
  EXPECT_TRUE(b.connects);
  EXPECT_EQ(VxErrorName(b.failure.code), "ERROR_NETNAME_DELETED");
  EXPECT_NE(b.failure.reason.find("at once, saying \"Port already in use\""), std::string::npos)
      << b.failure.reason;

  const NetProbe r =
      probeNetTarget({NetProtocol::Rfc2217, "127.0.0.1", FakeServer::refusingPort()}, kTimings);
  EXPECT_FALSE(r.connects);
  EXPECT_EQ(VxErrorName(r.failure.code), "ERROR_CONNECTION_REFUSED");
}

// A name lookup cannot be interrupted: one that outlives the connect's deadline
// is left to finish on its own, and the connect goes on at its deadline.
TEST(SocketLookup, ALookupOutlivingItsDeadlineIsLeftBehind) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  const auto start = std::chrono::steady_clock::now();
  const auto late = sockets::runWithin<int>(Deadline::afterMs(100), [release] {
    while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 1;
  });
  EXPECT_EQ(late, std::nullopt);
  EXPECT_GE(msSince(start), 100);
  *release = true;
  EXPECT_EQ(sockets::runWithin<int>(Deadline::afterMs(10000), [] { return 7; }), 7);
}

// VxCancelWaits ends a read on a silent server long before its deadline. It
// cancels for the whole process, hence a process of its own.
TEST(NetLineDeathTest, CancelEndsAWait) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FakeServer server({});
  EXPECT_EXIT(
      {
        auto line = makeNetLine(at(server, NetProtocol::Raw), kTimings);
        if (!line->open()) std::_Exit(2);
        std::thread stop([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          VxCancelWaits();
        });
        char c;
        const bool got = line->readByte(c, Deadline::afterMs(60000));
        stop.join();
        std::_Exit(got ? 3 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
