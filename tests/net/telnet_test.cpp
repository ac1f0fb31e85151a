// The telnet reader against every way a server's stream can be cut, the
// commands a client sends, and the answers it owes a server's negotiation.
#include "net/telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velorn;
using namespace velorn::telnet;

namespace {

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (const int b : list) s += static_cast<char>(b);
  return s;
}

// Events as short text: N<verb>/<option>, C<command>=<value hex>, M.
std::string describe(const std::vector<Event>& events) {
  std::string out;
  for (const auto& e : events) {
    if (!out.empty()) out += ' ';
    if (e.kind == Event::Negotiation) {
      out += "N" + std::to_string(e.verb) + "/" + std::to_string(e.option);
    } else if (e.kind == Event::ComPort) {
      out += "C" + std::to_string(e.command) + "=";
      for (const char c : e.value) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
        out += hex;
      }
    } else {
      out += "M";
    }
  }
  return out;
}

struct Decoded {
  std::string data, events;
};

Decoded decodeInPieces(const std::string& input, const std::vector<std::size_t>& cuts) {
  Decoder d;
  Decoded out;
  std::vector<Event> events;
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    d.feed(std::string_view(input).substr(from, cut - from), out.data, events);
    from = cut;
  }
  d.feed(std::string_view(input).substr(from), out.data, events);
  out.events = describe(events);
  return out;
}

struct DecodeCase {
  const char* name;
  std::string input;
  std::string data;
  std::string events;
};

class DecoderCases : public ::testing::TestWithParam<DecodeCase> {};

// The same result whole, cut once at every byte, and fed a byte at a time.
TEST_P(DecoderCases, SameAtEveryCut) {
  const auto& c = GetParam();
  const Decoded whole = decodeInPieces(c.input, {});
  EXPECT_EQ(whole.data, c.data);
  EXPECT_EQ(whole.events, c.events);
  std::vector<std::size_t> every;
  for (std::size_t cut = 1; cut < c.input.size(); ++cut) {
    const Decoded cutOnce = decodeInPieces(c.input, {cut});
    EXPECT_EQ(cutOnce.data, c.data) << "cut at " << cut;
    EXPECT_EQ(cutOnce.events, c.events) << "cut at " << cut;
    every.push_back(cut);
  }
  const Decoded byBytes = decodeInPieces(c.input, every);
  EXPECT_EQ(byBytes.data, c.data);
  EXPECT_EQ(byBytes.events, c.events);
}

const std::string longSb = bytes({IAC, SB, COM_PORT_OPTION, 100}) +
                           std::string(Decoder::kMaxSubnegotiation + 10, 'x') + bytes({IAC, SE}) +
                           "after";

INSTANTIATE_TEST_SUITE_P(
    Telnet, DecoderCases,
    ::testing::Values(
        DecodeCase{"PlainData", "ACME,X1\r\n", "ACME,X1\r\n", ""},
        DecodeCase{"DoubledIacIsOneDataByte", bytes({'A', IAC, IAC, 'B'}), bytes({'A', 0xFF, 'B'}),
                   ""},
        DecodeCase{"NegotiationAmidData", bytes({'A', IAC, WILL, BINARY, IAC, DO, 44, 'B'}), "AB",
                   "N251/0 N253/44"},
        DecodeCase{"RateAnswerWithEscapedFF",
                   bytes({IAC, SB, 44, 101, 0, 0, IAC, IAC, IAC, IAC, IAC, SE, 'x'}), "x",
                   "C101=0000ffff"},
        DecodeCase{"SignatureAnswer", bytes({IAC, SB, 44, 100, 's', '2', 'n', IAC, SE}), "",
                   "C100=73326e"},
        DecodeCase{"OtherOptionsSubnegotiationIgnored", bytes({IAC, SB, 24, 1, IAC, SE, 'z'}), "z",
                   ""},
        DecodeCase{"OtherCommandsIgnored", bytes({IAC, 241, 'a', IAC, 249, IAC, SE, 'b'}), "ab",
                   ""},
        DecodeCase{"IacBeforeNoCommandIsMalformed", bytes({'a', IAC, 'q', 'b'}), "ab", "M"},
        DecodeCase{"EmptyComPortSubnegotiationIsMalformed", bytes({IAC, SB, 44, IAC, SE, 'k'}), "k",
                   "M"},
        // A negotiation that breaks into a subnegotiation still counts.
        DecodeCase{"SubnegotiationBrokenByNegotiation",
                   bytes({IAC, SB, 44, 101, 1, IAC, WILL, 3, 'd'}), "d", "M N251/3"},
        DecodeCase{"OverlongSubnegotiationDroppedToItsEnd", longSb, "after", "M"},
        DecodeCase{"OverlongSubnegotiationBrokenByNegotiation",
                   longSb.substr(0, longSb.size() - 7) + bytes({IAC, DONT, 44}) + "z", "z",
                   "M N254/44"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TelnetDecoder, AnUnendedSubnegotiationKeepsNoMoreThanItsLimit) {
  Decoder d;
  std::string data;
  std::vector<Event> events;
  d.feed(bytes({IAC, SB, 44, 100}), data, events);
  const std::string flood(1 << 20, 'y');
  for (int i = 0; i < 8; ++i) d.feed(flood, data, events);
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(describe(events), "M");
  // Still reading: the end of it, then data again.
  d.feed(bytes({IAC, SE}) + "ok", data, events);
  EXPECT_EQ(data, "ok");
}

TEST(TelnetEncoder, DataAndSettingsAsAServerReadsThem) {
  EXPECT_EQ(escape(bytes({'a', 0xFF, 0xFF, 'b'})), bytes({'a', 0xFF, 0xFF, 0xFF, 0xFF, 'b'}));
  EXPECT_EQ(opening(), bytes({IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 44}));
  LineSettings s;
  s.baud = 0x01FF00;  // 130816: a rate byte of 0xFF is doubled inside SB
  s.parity = parEven;
  s.dataBits = 7;
  s.stopBits = sbTwo;
  s.handshake = hsHardware;
  const auto sb = [](int command, std::string value) {
    return bytes({IAC, SB, 44, command}) + value + bytes({IAC, SE});
  };
  EXPECT_EQ(settingsCommands(s), sb(1, bytes({0, 1, 0xFF, 0xFF, 0})) + sb(2, bytes({7})) +
                                     sb(3, bytes({3})) + sb(4, bytes({2})) + sb(5, bytes({3})) +
                                     sb(5, bytes({9})));
  s.handshake = hsNone;
  s.parity = parOdd;
  EXPECT_NE(settingsCommands(s).find(sb(3, bytes({2})) + sb(4, bytes({2})) + sb(5, bytes({1})) +
                                     sb(5, bytes({9})) + sb(5, bytes({12}))),
            std::string::npos);
  // Mark and space parity, 1.5 stop bits: RFC 2217's codes 4, 5 and 3.
  s.dataBits = 5;
  s.parity = parMark;
  s.stopBits = sbOneAndHalf;
  EXPECT_NE(settingsCommands(s).find(sb(2, bytes({5})) + sb(3, bytes({4})) + sb(4, bytes({3}))),
            std::string::npos);
  s.parity = parSpace;
  EXPECT_NE(settingsCommands(s).find(sb(3, bytes({5}))), std::string::npos);
  EXPECT_EQ(signatureRequest(), sb(0, ""));
  EXPECT_EQ(purgeBoth(), sb(12, bytes({3})));
}

// The client's side of a negotiation: each server message and the reply owed.
TEST(TelnetNegotiator, AgreesToItsOptionsRefusesOthersAndNeverLoops) {
  Negotiator n;
  n.asked(WILL, BINARY);
  n.asked(DO, BINARY);
  n.asked(WILL, COM_PORT_OPTION);
  struct Step {
    int verb, option;
    std::string reply;
  };
  const std::vector<Step> steps{
      {DO, BINARY, ""},                            // the answer to our WILL
      {WILL, BINARY, ""},                          // the answer to our DO
      {DO, BINARY, ""},                            // again: changes nothing, no answer
      {DO, COM_PORT_OPTION, ""},                   // the answer to our WILL
      {WILL, 1, bytes({IAC, DONT, 1})},            // ECHO: refused
      {DO, 3, bytes({IAC, WONT, 3})},              // SUPPRESS-GO-AHEAD: refused
      {DONT, 1, ""},                               // never on: nothing to acknowledge
      {DONT, BINARY, bytes({IAC, WONT, BINARY})},  // acknowledged
      {DONT, BINARY, ""},
      {DO, BINARY, bytes({IAC, WILL, BINARY})},  // asked again: agreed
  };
  for (const auto& s : steps)
    EXPECT_EQ(n.answer(std::uint8_t(s.verb), std::uint8_t(s.option)), s.reply)
        << "verb " << s.verb << " option " << s.option;
  EXPECT_TRUE(n.serverLets(COM_PORT_OPTION));

  // A server repeating a request forever gets a bounded number of answers.
  int replies = 0;
  for (int i = 0; i < 1000; ++i) replies += !n.answer(WILL, 5).empty();
  EXPECT_LE(replies, 4);

  Negotiator refused;
  refused.asked(WILL, COM_PORT_OPTION);
  EXPECT_EQ(refused.answer(DONT, COM_PORT_OPTION), "");
  EXPECT_TRUE(refused.serverRefused(COM_PORT_OPTION));
  EXPECT_FALSE(refused.serverLets(COM_PORT_OPTION));
}

}  // namespace
