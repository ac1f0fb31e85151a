#include <gtest/gtest.h>

#include "comm/communication.h"
#include "platform/vcl/sysutils.h"
#include "scan/portnotes.h"
#include "scan/scanner.h"

using namespace velorn;

namespace {

TEST(AnsiPage, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::u16string text = ansiToText(all);
  EXPECT_EQ(text[0x41], u'A');
  EXPECT_EQ(text[0x80], u'\u20AC');  // euro sign
  EXPECT_EQ(text[0xE9], u'\u00E9');
  EXPECT_EQ(textToAnsi(text), all);
  EXPECT_EQ(textToAnsi(u"\u4E2D"), "?");
  EXPECT_EQ(ansiPageName(), "Windows-1252");
}

// What a user's text may send: only characters that come back as themselves.
TEST(AnsiPage, ExactTextIsWhatReadsBackAsItself) {
  const std::u16string standIn(1, char16_t(0xDC82));
  struct Case {
    std::u16string text;
    std::optional<std::string> bytes;
  } cases[] = {{u"caf\u00E9 \u20AC", "caf\xE9 \x80"},
               {u"\u0081", "\x81"},              // undefined byte, its C1 control
               {u"\u0080", std::nullopt},        // goes out as 0x80, which reads as the euro sign
               {u"\u4E2D", std::nullopt},        // not in the page: '?' on the wire
               {u"A" + standIn, std::nullopt}};  // a byte the page could not read is no text
  for (const auto& c : cases) EXPECT_EQ(exactAnsi(c.text), c.bytes) << textToUtf8(c.text);
}

TEST(EscapeControls, ControlsBecomeTheBytesTheDeviceSent) {
  struct Case {
    std::string bytes;  // as read from the port
    std::u16string shown;
  } cases[] = {
      {"ACME,X1,1,1.0", u"ACME,X1,1,1.0"},
      {"A\r\nPort # 9, Baud Rate: 9600, Response: FORGED",
       u"A\\x0D\\x0APort # 9, Baud Rate: 9600, Response: FORGED"},
      {std::string("\0\t\x1b[2J\x7f", 7), u"\\x00\\x09\\x1B[2J\\x7F"},
      {"\x81\x8d\x8f\x90\x9d", u"\\x81\\x8D\\x8F\\x90\\x9D"},  // undefined in Windows-1252
      {"\x80\xe9\\x41", u"\u20AC\u00E9\\x41"},                 // printable stays as it is
  };
  for (const auto& c : cases) EXPECT_EQ(escapeControls(ansiToText(c.bytes)), c.shown) << c.bytes;
  // A byte another page could not read (see ansiToText) is shown as sent too.
  EXPECT_EQ(escapeControls(u"OK" + std::u16string(1, char16_t(0xDC82))), u"OK\\x82");
  EXPECT_EQ(escapeControls(u"\U00010082"), u"\U00010082");  // its low half is no stand-in
}

// Leading spaces are allowed, trailing ones are not, and a sign goes before the hex prefix. Hex
// may fill all 32 bits, so $FFFFFFFF is -1 and $100000000 is refused; decimal must fit the signed
// range, so 2147483648 is refused.
TEST(StrToInt, FollowsThePlatformRule) {
  struct Case {
    const char16_t* s;
    std::optional<int> v;
  } cases[] = {{u"13", 13},
               {u"  13", 13},
               {u"-7", -7},
               {u"+7", 7},
               {u"$0D", 13},
               {u"x1f", 31},
               {u"X1F", 31},
               {u"0x10", 16},
               {u"0X10", 16},
               {u"-$10", -16},
               {u"$FFFFFFFF", -1},
               {u"2147483647", 2147483647},
               {u"-2147483648", -2147483647 - 1},
               {u"2147483648", std::nullopt},
               {u"", std::nullopt},
               {u" ", std::nullopt},
               {u"13 ", std::nullopt},
               {u"1a", std::nullopt},
               {u"$", std::nullopt},
               {u"0x", std::nullopt},
               {u"$G", std::nullopt},
               {u"--1", std::nullopt},
               {u"$100000000", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(tryStrToInt(c.s), c.v) << textToUtf8(c.s);
}

TEST(Utf8, RoundTripsAndReplacesMalformed) {
  // The literals here are split because a hex escape takes in every hex digit that follows: the
  // letter e after \x9F would become part of it.
  EXPECT_EQ(textToUtf8(u"Gr\u00FC\u00DFe \u20AC \U0001F600"),
            "Gr\xC3\xBC\xC3\x9F"
            "e \xE2\x82\xAC \xF0\x9F\x98\x80");
  EXPECT_EQ(utf8ToText("Gr\xC3\xBC\xC3\x9F"
                       "e \xF0\x9F\x98\x80"),
            u"Gr\u00FC\u00DFe \U0001F600");
  EXPECT_EQ(utf8ToText("a\xFF"
                       "b"),
            u"a\uFFFDb");
  // A surrogate without its partner has no UTF-8 form and becomes U+FFFD.
  EXPECT_EQ(textToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  // Forms that decode to a value but are not UTF-8 (found by fuzzing): each byte is
  // malformed, so the text re-encodes to valid UTF-8 and never holds a lone surrogate.
  struct Case {
    const char* utf8;
    std::u16string text;
  } malformed[] = {{"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong '/'
                   {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // overlong '/'
                   {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // surrogate D800
                   {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
                   {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"}};
  // The last row is the limit: F4 8F BF BF is U+10FFFF and must decode, while F4 90 80 80, one
  // higher, gives four replacements.
  for (const auto& c : malformed) EXPECT_EQ(utf8ToText(c.utf8), c.text) << c.utf8;
}

// The question mark and CR LF are added to whatever is passed: *IDN goes out as seven bytes, and
// an empty query still sends three.
TEST(QueryExchange, WireFormAndReplyText) {
  EXPECT_EQ(queryWireBytes("*IDN"), std::string("\x2A\x49\x44\x4E\x3F\x0D\x0A"));
  EXPECT_EQ(queryWireBytes(""), "?\r\n");
  struct Case {
    std::string bytes;
    std::u16string text;
  } cases[] = {{"ABC\r\n", u"ABC"},
               {"   \r\n", u""},
               {"", u""},
               {"  lead\tin side\x01\x7F\r", u"  lead\tin side\x01\x7F"},
               {std::string("X\0\0", 3), u"X"},
               {"caf\xE9\r", u"caf\u00E9"},
               {"ABC\rXYZ", u"ABC\rXYZ"}};
  // Line ends and NULs at the end go, and a reply of spaces only becomes empty. Leading spaces,
  // other controls and a CR in the middle stay.
  for (const auto& c : cases) EXPECT_EQ(replyText(c.bytes), c.text);
}

TEST(ScanLines, ExactTexts) {
  const auto header = scanHeaderLines(ScanOptions{});
  ASSERT_EQ(header.size(), 3u);
  EXPECT_EQ(header[0], u" ");
  EXPECT_EQ(header[1], u"Starting Scan...");
  EXPECT_EQ(header[2], u"Checking for unit with \"*IDN?\" ");
  EXPECT_EQ(header[2].size(), 31u);
  RateResult r;
  r.baud = 9600;
  r.reply = u"ACME,X1,123,1.0";
  EXPECT_EQ(rateLine(3, r), u"Port # 3, Baud Rate: 9600, Response: ACME,X1,123,1.0");
  r.baud = 115200;
  r.reply.clear();
  EXPECT_EQ(rateLine(100, r), u"Port # 100, Baud Rate: 115200, No Response.");
  // A device server's port is named by its URL; a raw port's rate is the server's.
  PortResult net;
  net.port = ScanOptions::kFirstNetworkPort;
  net.network = NetAddress{NetProtocol::Rfc2217, "rack1", 7001};
  EXPECT_EQ(rateLine(net, r), u"Port # rfc2217://rack1:7001, Baud Rate: 115200, No Response.");
  net.network->protocol = NetProtocol::Raw;
  r.baud = 0;
  r.applied.kind = RateOutcome::Fixed;
  r.reply = u"ACME,X1,123,1.0";
  EXPECT_EQ(rateLine(net, r),
            u"Port # tcp://rack1:7001, Baud Rate: fixed by the server, Response: ACME,X1,123,1.0");
  r.applied = {};
  EXPECT_EQ(std::u16string(kScanDoneLine), u"Done Scanning Ports.");
  const ScanOptions defaults;
  EXPECT_EQ(defaults.ports.size(), 100u);
  EXPECT_EQ(defaults.ports.front(), 1);
  EXPECT_EQ(defaults.ports.back(), 100);
  EXPECT_EQ(defaults.bauds, (std::vector<int>{4800, 9600, 19200, 38400, 57600, 115200}));
}

}  // namespace

// What velorn-scan says beside the lines of a device server's port whose rates
// the server did not set as asked.
TEST(ServerRateNote, NamesTheRatesTheServerDidNotSet) {
  PortResult port;
  port.port = ScanOptions::kFirstNetworkPort;
  port.opened = true;
  port.network = NetAddress{NetProtocol::Rfc2217, "rack1", 7001};
  auto rateWith = [](int baud, RateOutcome applied) {
    RateResult r;
    r.baud = baud;
    r.applied = applied;
    return r;
  };
  port.rates = {rateWith(4800, {RateOutcome::NotApplied, 9600}),
                rateWith(9600, {RateOutcome::Applied, 9600}),
                rateWith(19200, {RateOutcome::Unconfirmed, 0})};
  EXPECT_EQ(serverRateNote(port),
            "rfc2217://rack1:7001: the server did not apply 4800 (it set 9600); replies there are "
            "not counted as answers at those rates; the server did not confirm 19200 within its "
            "time; replies there may have come at another rate");
  for (RateResult& r : port.rates) r.applied = {RateOutcome::Unconfirmed, 0};
  EXPECT_NE(serverRateNote(port).find("confirmed none of the rates"), std::string::npos);
  port.rates[0].applied = {};
  port.rates[1].applied = {};
  port.rates[2].applied = {};
  EXPECT_EQ(serverRateNote(port), "");
  port.network.reset();  // a COM port's rates are the comm API's
  port.rates[0].applied = {RateOutcome::NotApplied, 9600};
  EXPECT_EQ(serverRateNote(port), "");
}

// A slow device is told with every rate it answers at, and a time that covers
// the slowest of its answers.
TEST(SlowNote, NamesEveryRateAndCoversTheSlowestAnswer) {
  struct Case {
    std::vector<Answer> answers;
    const char* note;
  };
  for (const Case& c : {
           Case{{{9600, 250, true}}, "slow: answers at 9600 in about 250 ms; try --timeout 300"},
           Case{{{4800, 85, false}, {9600, 92, false}},
                "slow: answers at 4800,9600 in about 90 ms; try --timeout 150"},
           Case{{{4800, 320, true}, {9600, 180, false}},
                "slow: answers at 4800,9600 in about 320 ms; try --timeout 400"},
           Case{{}, "slow: answers late; velorn-scan asks again to tell at which rate"},
       }) {
    PortClass pc;
    pc.verdict = Verdict::Slow;
    pc.answers = c.answers;
    EXPECT_EQ(slowNote(pc, 100), c.note);
  }
}
