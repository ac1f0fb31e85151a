// An identification read as its fields, matched against what a user looks for,
// and the line end a reply was read with.
#include "comm/identity.h"

#include <gtest/gtest.h>

#include "scan/verdict.h"

using namespace velorn;

namespace {

TEST(Identity, SplitsIntoMakerModelSerialFirmware) {
  struct Case {
    const char* reply;
    Identity id;
  };
  const std::vector<Case> cases = {
      {"ACME,X1,1001,1.0", {"ACME", "X1", "1001", "1.0"}},
      {" ACME , X1 ,1001, 1.0 ", {"ACME", "X1", "1001", "1.0"}},
      {"ACME,X1", {"ACME", "X1", "", ""}},
      {"ACME,X1,1001,1.0,build 7", {"ACME", "X1", "1001", "1.0,build 7"}},
      {"", {"", "", "", ""}},
  };
  for (const auto& c : cases) {
    const Identity id = splitIdentity(c.reply);
    EXPECT_EQ(id.maker, c.id.maker) << c.reply;
    EXPECT_EQ(id.model, c.id.model) << c.reply;
    EXPECT_EQ(id.serial, c.id.serial) << c.reply;
    EXPECT_EQ(id.firmware, c.id.firmware) << c.reply;
  }
}

TEST(Identity, MatchesFieldByFieldInAnyCaseAndEmptyFieldsMatchAny) {
  const Identity id = splitIdentity("ACME,X1,1001,2.3-beta");
  struct Case {
    const char* pattern;
    bool matches;
  };
  for (const Case& c : {Case{"ACME,X1", true}, Case{"acme,x1", true}, Case{" acme , x1 ", true},
                        Case{",,1001", true}, Case{",X1,,2.3-BETA", true}, Case{"ACME", true},
                        // A field is matched whole, never as a part of the string.
                        Case{"ACM", false}, Case{"ACME,X", false}, Case{"ACME,X1,100", false},
                        Case{"ACME,X1,1001,1.0", false}, Case{"X1", false}}) {
    EXPECT_EQ(identityMatches(splitIdentity(c.pattern), id), c.matches) << c.pattern;
  }
  // A reply with fewer fields lacks what a pattern names beyond them.
  EXPECT_FALSE(identityMatches(splitIdentity(",,1001"), splitIdentity("ACME,X1")));
}

Exchange answered(std::string raw, bool terminated, bool timedOut = false) {
  Exchange e;
  e.sent = "*IDN?\r\n";
  e.sentMs = 20;
  e.raw = std::move(raw);
  e.received = e.raw.size();
  e.terminated = terminated;
  e.timedOut = timedOut;
  e.lastByteMs = 22;
  e.endMs = timedOut ? 120 : 22;
  return e;
}

TEST(ReplyLineEnd, TellsWhatEndedTheReply) {
  struct Case {
    const char* name;
    Exchange first, second;
    const char* lineEnd;
  };
  Exchange crThenLf = answered("ACME\r", true);
  crThenLf.flushed = "\n";  // the LF the read up to CR left behind
  const std::vector<Case> cases = {
      {"CR", answered("ACME\r", true), answered("ACME\r", true), "\r"},
      {"CR, the LF after it in the next flush", answered("ACME\r", true), crThenLf, "\r\n"},
      {"CR LF read up to LF", answered("ACME\r\n", true), answered("ACME\r\n", true), "\r\n"},
      {"LF read up to CR", answered("ACME\n", false, true), answered("ACME\n", false, true), "\n"},
      {"no line end", answered("ACME", false, true), answered("ACME", false, true), ""},
  };
  for (const auto& c : cases) {
    RateResult rate;
    rate.first = c.first;
    rate.second = c.second;
    EXPECT_EQ(replyLineEnd(rate), c.lineEnd) << c.name;
  }
  // One exchange at the rate: its own bytes are all there is to go by.
  RateResult once;
  once.first.skipped = true;
  once.second = answered("ACME\r", true);
  EXPECT_EQ(replyLineEnd(once), "\r");
  EXPECT_EQ(lineEndName("\r\n"), "CR LF");
  EXPECT_EQ(lineEndName(""), "none");
}

}  // namespace
