/*
 * Checks the text side of the simulator's tool: an instrument argument becomes an
 * InstrumentConfig, modifier lists are merged with the instruments they name, and configs and
 * received bytes are turned back into printed text. No bench or pty is opened, so the cases are
 * plain calls with strings in and values out. The table tests trace the entry at hand, so a
 * failure names its input. Bad input has to throw std::invalid_argument, from a single argument
 * and from the merged lists alike.
 */
#include "sim/command_line.h"

#include <gtest/gtest.h>

namespace velorn::sim {
namespace {

TEST(CommandLine, ParsesInstrumentArguments) {
  struct Case {
    const char* arg;
    int com;
    std::vector<int> bauds;
    std::string idn;
    Terminator term;
    int delay;
    int firstDelay;
  };
  // The identity may itself hold colons and equals signs, so these rows pin where it ends:
  // "A:B:delay=5" gives identity "A:B" and a delay of 5, while "ID:X=1" stays whole. In "K=V" the
  // text straight after the rates is the identity, though it looks like an option. "*" gives an
  // empty rate list, which means any rate.
  const Case cases[] = {
      {"3:9600:ACME,X1,123,1.0", 3, {9600}, "ACME,X1,123,1.0", Terminator::Cr, 0, 0},
      {"5:115200,9600:ACME,X2,9,2.1:term=crlf",
       5,
       {115200, 9600},
       "ACME,X2,9,2.1",
       Terminator::CrLf,
       0,
       0},
      {"100:*:A:B:C", 100, {}, "A:B:C", Terminator::Cr, 0, 0},
      {"8:*:ACME:delay=20,first-delay=300,term=lf", 8, {}, "ACME", Terminator::Lf, 20, 300},
      {"9:1200:K=V", 9, {1200}, "K=V", Terminator::Cr, 0, 0},
      {"1:*:ID:X=1", 1, {}, "ID:X=1", Terminator::Cr, 0, 0},
      {"2:*:ID,a=1:b", 2, {}, "ID,a=1:b", Terminator::Cr, 0, 0},
      {"4:*:A:B:delay=5", 4, {}, "A:B", Terminator::Cr, 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    const auto cfg = parseInstrumentArg(c.arg);
    EXPECT_EQ(cfg.com, c.com);
    EXPECT_EQ(cfg.bauds, c.bauds);
    EXPECT_EQ(cfg.idn, c.idn);
    EXPECT_EQ(cfg.terminator, c.term);
    EXPECT_EQ(cfg.replyDelayMs, c.delay);
    EXPECT_EQ(cfg.firstQueryDelayMs, c.firstDelay);
  }
}

TEST(CommandLine, QueryEndAndFrameOptions) {
  const auto cfg = parseInstrumentArg("3:*:ID:query-end=lf,frame=7o1");
  EXPECT_EQ(cfg.queryEnd, Terminator::Lf);
  ASSERT_TRUE(cfg.frame);
  EXPECT_EQ(cfg.frame->dataBits, 7);
  EXPECT_EQ(cfg.frame->parity, 'O');
  EXPECT_FALSE(cfg.frame->extraStop);
  // The lower-case "7o1" is stored and printed with a capital O; two spaces separate the fields.
  EXPECT_NE(describeInstrument(cfg, "/dev/pts/9").find("query-end=lf  frame=7O1"),
            std::string::npos);
  EXPECT_TRUE(parseInstrumentArg("3:*:ID:frame=5N1.5").frame->extraStop);
  EXPECT_EQ(parseInstrumentArg("3:*:ID:query-end=crlf").queryEnd, Terminator::CrLf);
  // Left out, the option stays unset rather than taking a default ending: such an instrument
  // answers queries ended by CR, LF or CR LF.
  EXPECT_FALSE(parseInstrumentArg("3:*:ID").queryEnd);
}

TEST(CommandLine, RejectsBadInstrumentArguments) {
  // COM numbers run from 1 to 100, so 0 and 101 are the nearest misses. An empty rate field is no
  // substitute for "*", and "3:9600::term=cr" fails because options cannot stand in for a missing
  // identity.
  const char* bad[] = {
      "3",
      "3:9600",
      "0:9600:X",
      "101:9600:X",
      "x:9600:X",
      "-3:9600:X",
      "3:96a0:X",
      "3::X",
      "3:9600,:X",
      "3:0:X",
      "3:9600:",
      "3:9600::term=cr",
      "3:*:X:term=cr2",
      "3:*:X:colour=red",
      "3:*:X:delay=-1",
      "3:*:X:delay=1,term=",
      "3:*:X:query-end=crcr",
      "3:*:X:frame=7E",
      "3:*:X:frame=9N1",
      "3:*:X:frame=8Q1",
      "3:*:X:frame=8N3",
      "3:*:X:appear=-5",
      "3:*:X:vanish=soon",
      "3:*:X:echo=maybe",
  };
  for (const char* arg : bad) {
    SCOPED_TRACE(arg);
    EXPECT_THROW(parseInstrumentArg(arg), std::invalid_argument);
  }
}

TEST(CommandLine, ModifiersChangeDeclaredInstrumentsOrAddNewOnes) {
  ToolArgs args;
  args.instruments = {"3:9600:ACME,X1", "5:*:ACME,X2"};
  args.silent = {"3"};
  args.chatty = {"5", "6:40"};
  args.garbage = {"7:9600,19200"};
  args.flood = {"8"};
  args.unplug = {"5:1000", "9:0"};
  const auto list = buildInstruments(args);
  // Two declared instruments plus COM6 to COM9, which only modifiers name; COM3 and COM5 are
  // changed in place, not added again.
  ASSERT_EQ(list.size(), 6u);
  auto get = [&](int com) {
    for (const auto& c : list)
      if (c.com == com) return c;
    ADD_FAILURE() << "no COM" << com;
    return InstrumentConfig{};
  };
  EXPECT_TRUE(get(3).silent);
  EXPECT_EQ(get(3).idn, "ACME,X1");
  EXPECT_FALSE(get(5).silent);
  EXPECT_EQ(get(5).chattyIntervalMs, kDefaultChattyIntervalMs);
  EXPECT_EQ(get(5).unplugAfterMs, 1000);
  // An instrument created by chatty or unplug alone is silent, but one created by garbage or flood
  // is not, as those act when queried.
  EXPECT_TRUE(get(6).silent);
  EXPECT_EQ(get(6).chattyIntervalMs, 40);
  EXPECT_TRUE(get(7).garbage);
  EXPECT_FALSE(get(7).silent);
  EXPECT_EQ(get(7).bauds, (std::vector<int>{9600, 19200}));
  EXPECT_TRUE(get(8).flood);
  EXPECT_FALSE(get(8).silent);
  EXPECT_TRUE(get(9).silent);
  // Zero is a valid unplug delay, whereas a chatty interval of zero is refused below.
  EXPECT_EQ(get(9).unplugAfterMs, 0);
}

TEST(CommandLine, RejectsBadModifiers) {
  const std::pair<const char*, ToolArgs> cases[] = {
      {"same COM twice", {.instruments = {"3:*:A", "3:*:B"}}},
      {"silent with value", {.silent = {"3:1"}}},
      {"silent COM out of range", {.silent = {"0"}}},
      {"chatty zero interval", {.chatty = {"3:0"}}},
      {"chatty zero interval with leading zeros", {.chatty = {"3:000"}}},
      {"chatty bad interval", {.chatty = {"3:x"}}},
      {"garbage bad rates", {.garbage = {"3:fast"}}},
      {"flood with value", {.flood = {"3:1"}}},
      {"unplug without delay", {.unplug = {"3"}}},
      {"unplug negative", {.unplug = {"3:-5"}}},
  };
  for (const auto& [name, args] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THROW(buildInstruments(args), std::invalid_argument);
  }
}

TEST(CommandLine, DescribesInstrumentsForScripts) {
  auto cfg = parseInstrumentArg("3:9600,19200:ACME,X1,123,1.0");
  EXPECT_EQ(describeInstrument(cfg, "/dev/pts/7"),
            "COM3  /dev/pts/7  9600,19200  \"ACME,X1,123,1.0\"");
  cfg = parseInstrumentArg("5:*:X:term=crlf");
  cfg.silent = true;
  EXPECT_EQ(describeInstrument(cfg, "/dev/pts/9"), "COM5  /dev/pts/9  *  \"X\"  term=crlf  silent");
  cfg = parseInstrumentArg("4:9600:X:appear=2000,vanish=6000");
  EXPECT_EQ(cfg.appearAfterMs, 2000);
  EXPECT_EQ(cfg.vanishAfterMs, 6000);
  EXPECT_EQ(describeInstrument(cfg, "/dev/pts/3"),
            "COM4  /dev/pts/3  9600  \"X\"  appear=2000  vanish=6000");
  // The explicit length 5 keeps the bytes from the NUL on; built from the bare literal, the string
  // would stop after three. CR, NUL and 0xff each print as a dot.
  EXPECT_EQ(formatReceived(3, std::string("*I\r\0\xff", 5)), "COM3 <- 2a 49 0d 00 ff  |*I...|\n");
}

}  // namespace
}  // namespace velorn::sim
