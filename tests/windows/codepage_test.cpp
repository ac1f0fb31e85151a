// Bytes and text on a Windows system whose ANSI code page is not Windows-1252.
// ctest runs this exe once per page with LC_ALL set to a locale of that page
// (Wine takes its code page from it); a case skips, saying so, when Wine came
// up on another page.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "cli/options.h"
#include "comm/communication.h"
#include "platform/vcl/sysutils.h"
#include "scan/scanner.h"
#include "serial/notation.h"
#include "serial/vxcomport.h"

namespace {

using namespace velorn;

template <UINT Page>
class OnPage : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* locale = std::getenv("LC_ALL");
    if (GetACP() != Page)
      GTEST_SKIP() << "Wine is on code page " << GetACP() << ", not " << Page
                   << ", with LC_ALL=" << (locale ? locale : "(unset)");
  }
};

std::string allBytes(int from, int to) {
  std::string bytes;
  for (int b = from; b <= to; ++b) bytes += static_cast<char>(b);
  return bytes;
}

// What the window lists and velorn-scan prints for a reply at 9600 on COM3.
std::u16string listed(const std::string& reply) {
  RateResult rate;
  rate.baud = 9600;
  rate.reply = replyText(reply);
  return escapeControls(rateLine(3, rate));
}

std::string strictBytes(const char* notation) {
  const ParsedNotation parsed = parseEndOfResponse(notation, NotationMode::Strict);
  EXPECT_EQ(parsed.fault, NotationFault::None) << notation;
  return parsed.bytes;
}

std::string usageError(const char* terminator) {
  try {
    cli::parseTerminatorBytes(terminator);
  } catch (const cli::UsageError& e) {
    return e.what();
  }
  return "accepted";
}

using Cp1251 = OnPage<1251>;

TEST_F(Cp1251, ARepliesCyrillicBytesAreListedAsCyrillic) {
  EXPECT_EQ(ansiPageName(), "Windows-1251");
  std::u16string alphabet;  // U+0410 (А) to U+044F (я)
  for (char16_t c = 0x0410; c <= 0x044F; ++c) alphabet += c;
  const std::string bytes = allBytes(0xC0, 0xFF);
  EXPECT_EQ(ansiToText(bytes), alphabet);
  EXPECT_EQ(listed("\xC2\xEE\xEB\xFC\xF2\xEC\xE5\xF2\xF0,1.0\r\n"),
            u"Port # 3, Baud Rate: 9600, Response: \u0412\u043E\u043B\u044C\u0442\u043C\u0435"
            u"\u0442\u0440,1.0");
  // The euro sign is 0x88 here; 0x98 is the page's one undefined byte, shown as sent.
  EXPECT_EQ(listed("\x88\x98"), u"Port # 3, Baud Rate: 9600, Response: \u20AC\\x98");
  const std::string every = allBytes(0, 0xFF);
  EXPECT_EQ(textToAnsi(ansiToText(every)), every);
  EXPECT_EQ(textToAnsi(u"\u00E9\u4E2D"), "??");  // é and 中 are not in the page
}

TEST_F(Cp1251, TerminatorCodesAndQueriesGoThroughThePage) {
  EXPECT_EQ(strictBytes("#1071"), "\xDF");                      // Я
  EXPECT_EQ(strictBytes("\xD0\x9E\xD0\x9A#13"), "\xCE\xCA\r");  // "ОК" CR, given in UTF-8
  EXPECT_EQ(cli::parseTerminatorBytes("#8364"), "\x88");
  TVXComPort port(nullptr);
  port.SetEndOfResponse("#$44F");
  EXPECT_EQ(port.EndOfResponseRaw(), "\xFF");
  EXPECT_EQ(parseEndOfResponse(endOfResponseNotation("\xDF#"), NotationMode::Lenient).bytes,
            "\xDF#");
  // What the page lacks is refused, named by the page.
  EXPECT_NE(usageError("#233").find("'#233' in '#233' is no Windows-1251 character"),
            std::string::npos);
  EXPECT_EQ(cli::parseQuery("\xD0\x96?"), "\xC6");                     // Ж
  EXPECT_THROW(cli::parseQuery("\xC2\xB0\xC3\xA9"), cli::UsageError);  // ° is, é is not
}

using Cp932 = OnPage<932>;

TEST_F(Cp932, PairsAreOneCharacterAndEveryOtherByteIsShownAsSent) {
  EXPECT_EQ(ansiPageName(), "code page 932");
  struct Case {
    std::string bytes;
    std::u16string shown;
  } cases[] = {
      {"\x93\xFA\x96\x7B", u"\u65E5\u672C"},  // 日本, two pairs
      {"\xB1\xB2", u"\uFF71\uFF72"},          // half-width katakana, one byte each
      {"OK\x82", u"OK\\x82"},                 // a lead byte at the end: its pair never came
      {"\x81 A", u"\\x81 A"},                 // a lead byte before a byte no pair has
      {"\x82\xA0\x82", u"\u3042\\x82"},       // あ, then half of the next
      {"\xFD\xFE\xFF", u"\\xFD\\xFE\\xFF"},   // bytes the page leaves undefined
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(escapeControls(ansiToText(c.bytes)), c.shown);
    EXPECT_EQ(textToAnsi(ansiToText(c.bytes)), c.bytes);
  }
  EXPECT_EQ(listed("\x93\xFA\x96\x7B\x82"),
            u"Port # 3, Baud Rate: 9600, Response: \u65E5\u672C\\x82");
}

TEST_F(Cp932, AnyOneOrTwoBytesComeBackAsThemselves) {
  // Nothing is swallowed or changed, whatever a device sends, pairs or broken pairs.
  for (int first = 0; first < 256; ++first) {
    for (int second = -1; second < 256; ++second) {
      std::string bytes(1, static_cast<char>(first));
      if (second >= 0) bytes += static_cast<char>(second);
      const std::u16string text = ansiToText(bytes);
      ASSERT_EQ(textToAnsi(text), bytes) << first << " " << second;
      ASSERT_FALSE(escapeControls(text).empty());
    }
  }
}

TEST_F(Cp932, ACodeGivesTheTwoBytesOfItsCharacter) {
  EXPECT_EQ(strictBytes("#26085"), "\x93\xFA");  // 日
  EXPECT_EQ(strictBytes("\xE6\x97\xA5#13"), "\x93\xFA\r");
  EXPECT_EQ(strictBytes("#$FF71"), "\xB1");
  TVXComPort port(nullptr);
  port.SetEndOfResponse("#26085#13");
  EXPECT_EQ(port.EndOfResponseRaw(), "\x93\xFA\r");
  // A terminator holding half a pair reads back as its bytes from its notation.
  for (const std::string bytes : {"\x93\xFA#", "#\x82", "\x82#"})
    EXPECT_EQ(parseEndOfResponse(endOfResponseNotation(bytes), NotationMode::Lenient).bytes, bytes)
        << bytes;
  EXPECT_NE(usageError("#233").find("is no code page 932 character"), std::string::npos);
  // A stand-in's code names no character of the page.
  EXPECT_EQ(parseEndOfResponse("#56450", NotationMode::Strict).fault, NotationFault::CodeNotAnsi);
  EXPECT_EQ(exactAnsi(std::u16string(1, char16_t(0xDC82))), std::nullopt);
}

}  // namespace
