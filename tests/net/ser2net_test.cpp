// The network line through Debian's ser2net to a simulated instrument that
// answers at one rate only: a rate that does not reach the line shows.
#include <gtest/gtest.h>

#include <thread>

#include "net/netline.h"
#include "ser2net_fixture.h"
#include "sim/bench.h"

using namespace velorn;

namespace {

constexpr char kIdn[] = "VELORN,NET-DMM,0001,1.0";

// The reply to *IDN? up to its CR, or what came before the deadline.
std::string ask(Line& line) {
  line.purge();
  EXPECT_EQ(line.write("*IDN?\n", 1000), 6u);
  std::string reply;
  char c;
  while (line.readByte(c, Deadline::afterMs(700)) && c != '\r') reply += c;
  return reply;
}

// ser2net lets go of the device a moment after a client closes: the next
// client may find it still in use.
std::unique_ptr<Line> openWhenFree(const NetAddress& address) {
  auto line = makeNetLine(address, {2000, 2000});
  for (int i = 0; i < 50 && !line->open(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(line->isOpen()) << line->failure().reason;
  return line;
}

TEST(NetLineThroughSer2net, RatesChangeInBandAndRawPortsKeepTheirs) {
  sim::Bench bench;
  auto& instrument = bench.add(sim::answering(1, kIdn, {19200}));
  velorn::testing::Ser2net server({instrument.ptyPath()}, "19200n81");
  if (!server.started()) GTEST_SKIP() << server.error();

  {
    auto line = openWhenFree({NetProtocol::Rfc2217, "127.0.0.1", server.rfc2217Port(0)});
    ASSERT_TRUE(line->isOpen());
    for (const int baud : {9600, 19200, 115200}) {
      SCOPED_TRACE(baud);
      line->apply({baud, parNone, hsNone, 8, sbOne});
      EXPECT_EQ(line->rateOutcome(), (RateOutcome{RateOutcome::Applied, baud}));
      EXPECT_EQ(ask(*line), baud == 19200 ? kIdn : "");
    }
  }

  auto raw = openWhenFree({NetProtocol::Raw, "127.0.0.1", server.rawPort(0)});
  ASSERT_TRUE(raw->isOpen());
  raw->apply({9600, parNone, hsNone, 8, sbOne});
  EXPECT_EQ(raw->rateOutcome().kind, RateOutcome::Fixed);
  EXPECT_EQ(ask(*raw), kIdn);  // at the server's 19200, whatever was asked
}

}  // namespace
