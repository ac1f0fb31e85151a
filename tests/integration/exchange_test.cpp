/*
 * Drives SendQuery and ReadResponse over a raw pty, with the test playing the instrument byte by
 * byte. Each query is checked on the master side, then a CR-ended reply is written back and read
 * through the port. The last test uses the overloads that take no port, with no locator set.
 */
#include "comm/communication.h"
#include "pty_fixture.h"
#include "serial/vxcomport.h"

using namespace velorn::testing;

namespace {

using ExchangeTest = BenchTest;

TEST_F(ExchangeTest, QueryGoesOutAsSevenBytesAndReplyIsTrimmed) {
  RawPty& pty = rawDevice(2);
  TVXComPort port(nullptr);
  quiet(port, 2, 500);
  SendQuery(port, "*IDN");
  EXPECT_EQ(pty.receive(7), std::string("\x2A\x49\x44\x4E\x3F\x0D\x0A"));
  pty.send("ACME,X1,42,1.0 \r\n");
  std::u16string reply;
  ReadResponse(port, reply);
  EXPECT_EQ(reply, u"ACME,X1,42,1.0");

  pty.send("    \r");
  ReadResponse(port, reply);
  EXPECT_EQ(reply, u"");
}

TEST_F(ExchangeTest, QueryFlushesALateReplyAndSendsNothingWhileAReadWaits) {
  RawPty& pty = rawDevice(2);
  TVXComPort port(nullptr);
  quiet(port, 2, 80);
  ASSERT_TRUE(port.Open());

  // A reply that came after its read gave up is dropped by the next query.
  pty.send("LATE\r");
  // Waits up to about 200 ms for the late bytes to be queued; otherwise they could arrive after
  // the flush and be read as the fresh reply.
  for (int i = 0; i < 100 && port.InCount() == 0; ++i) Sleep(2);
  SendQuery(port, "*IDN");
  EXPECT_EQ(pty.receive(7), "*IDN?\r\n");
  pty.send("FRESH\r");
  std::u16string reply;
  ReadResponse(port, reply);
  EXPECT_EQ(reply, u"FRESH");

  port.SetAllowEvents(true);
  bool nestedDone = false;
  m_ui.onPump = [&] {
    if (nestedDone) return;
    // Set before the call, so a pump run from inside the nested query returns at once instead of
    // recursing.
    nestedDone = true;
    SendQuery(port, "*IDN");  // inside the read: waits and flushes, writes nothing
  };
  ReadResponse(port, reply);
  EXPECT_TRUE(nestedDone);
  EXPECT_TRUE(port.TimedOut());
  EXPECT_EQ(pty.receive(1, 150), "");
}

TEST_F(ExchangeTest, WithoutAMainWindowNothingIsSent) {
  velorn::setMainComPortLocator(nullptr);
  SendQuery("*IDN");
  std::u16string reply = u"old";
  ReadResponse(reply);
  EXPECT_EQ(reply, u"");
}

}  // namespace
