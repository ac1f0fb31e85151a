#include "serial/notation.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "scan/scanner.h"
#include "serial/vxcomport.h"

namespace {

struct NotationCase {
  const char* notation;
  std::string raw;
};

class NotationTest : public ::testing::TestWithParam<NotationCase> {};

// The notation spelled out as a test name: runs of letters and digits as they
// are, every other character as its word, joined by "_" ("#13#10" gives
// Hash_13_Hash_10). Without it GoogleTest names a case after the param's bytes,
// pointer included, which differ from build to build.
std::string notationName(const ::testing::TestParamInfo<NotationCase>& info) {
  static const std::map<char, std::string> kWords{{'#', "Hash"}, {'$', "Dollar"}, {' ', "Space"},
                                                  {'+', "Plus"}, {'-', "Minus"},  {'\r', "CR"},
                                                  {'\n', "LF"}};
  std::string name;
  bool inWord = false;
  for (const char c : std::string_view(info.param.notation)) {
    const bool alnum = std::isalnum(static_cast<unsigned char>(c)) != 0;
    if (!name.empty() && !(alnum && inWord)) name += '_';
    inWord = alnum;
    if (alnum) {
      name += c;
    } else if (const auto w = kWords.find(c); w != kWords.end()) {
      name += w->second;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "x%02X", static_cast<unsigned char>(c));
      name += hex;
    }
  }
  return name.empty() ? "Empty" : name;
}

TEST_P(NotationTest, GivesTerminatorBytes) {
  const auto& c = GetParam();
  TVXComPort port(nullptr);
  port.SetEndOfResponse(c.notation);
  EXPECT_EQ(port.EndOfResponse(), c.notation);
  EXPECT_EQ(port.EndOfResponseRaw(), c.raw);
}

INSTANTIATE_TEST_SUITE_P(Codes, NotationTest,
                         ::testing::Values(NotationCase{"", ""}, NotationCase{"#13", "\r"},
                                           NotationCase{"#13#10", "\r\n"},
                                           NotationCase{"OK#13", "OK\r"}, NotationCase{"\r", "\r"},
                                           NotationCase{"#$0D", "\r"}, NotationCase{"#x0d", "\r"},
                                           NotationCase{"#0X0A", "\n"}, NotationCase{"# 13", "\r"},
                                           NotationCase{"#+13", "\r"}, NotationCase{"#", ""},
                                           NotationCase{"END", "END"},
                                           // Codes above the ASCII range go through the ANSI page.
                                           NotationCase{"#128", "\x80"}, NotationCase{"#9731", "?"},
                                           NotationCase{"#8364", "\x80"},
                                           NotationCase{"#233", "\xE9"},
                                           NotationCase{"#65601", "A"}),
                         notationName);

INSTANTIATE_TEST_SUITE_P(MalformedTakenLiterally, NotationTest,
                         ::testing::Values(NotationCase{"#13OK", "#13OK"},
                                           NotationCase{"##13", "##13"}, NotationCase{"a#b", "a#b"},
                                           NotationCase{"#13 ", "#13 "}, NotationCase{"#$", "#$"},
                                           NotationCase{"#0x", "#0x"},
                                           NotationCase{"#99999999999", "#99999999999"},
                                           NotationCase{"#-", "#-"}),
                         notationName);

// One parser, two readers: what the component takes literally or bends, a
// user's input is refused for, with the code at fault.
TEST(NotationModes, StrictRefusesWhatTheComponentTakesLiterallyOrBends) {
  using velorn::NotationFault;
  struct Case {
    const char* notation;
    std::string lenient;
    NotationFault strict;
    const char* code;
  } cases[] = {
      {"OK#13", "OK\r", NotationFault::None, ""},
      {"#13OK", "#13OK", NotationFault::NotANumber, "13OK"},
      {"##13", "##13", NotationFault::EmptyCode, ""},
      {"OK#", "OK", NotationFault::EmptyCode, ""},          // a trailing '#' adds nothing
      {"#65601", "A", NotationFault::OutOfRange, "65601"},  // the low 16 bits
      {"#9731", "?", NotationFault::CodeNotAnsi, "9731"},
      // A check mark: three bytes to the component, one character Windows-1252 lacks to a user.
      {"\xE2\x9C\x93#13", "\xE2\x9C\x93\r", NotationFault::LiteralNotAnsi, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notation);
    EXPECT_EQ(velorn::parseEndOfResponse(c.notation, velorn::NotationMode::Lenient).bytes,
              c.lenient);
    const auto strict = velorn::parseEndOfResponse(c.notation, velorn::NotationMode::Strict);
    EXPECT_EQ(strict.fault, c.strict);
    EXPECT_EQ(strict.code, c.code);
    EXPECT_EQ(strict.bytes, c.strict == NotationFault::None ? c.lenient : "");
  }
}

// The scan hands the component its terminator's bytes; the property then shows
// a notation that reads back as them (the window's CR stays the character).
TEST(TerminatorBytes, ReachTheComponentAsTheyAre) {
  for (const std::string bytes : {"\r", "#", "#\r", "OK#13", "\x80#"}) {
    SCOPED_TRACE(bytes);
    TVXComPort port(nullptr);
    velorn::ScanOptions options;
    options.terminator = bytes;
    velorn::prepareForScan(port, options);
    EXPECT_EQ(port.EndOfResponseRaw(), bytes);
    EXPECT_EQ(velorn::parseEndOfResponse(port.EndOfResponse(), velorn::NotationMode::Lenient).bytes,
              bytes);
  }
  TVXComPort port(nullptr);
  velorn::prepareForScan(port, velorn::ScanOptions{});
  EXPECT_EQ(port.EndOfResponse(), "\r");
}

TEST(HandshakeFlags, LandInTheDcbFlagWord) {
  struct Case {
    THandshake mode;
    DWORD word;
    unsigned cts, dtr, rts;
  } cases[] = {{hsNone, 0x0001, 0, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE},
               {hsHardware, 0x3005, 1, DTR_CONTROL_DISABLE, RTS_CONTROL_TOGGLE},
               {hsAssertAll, 0x1011, 0, DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE}};
  for (const auto& c : cases) {
    DCB dcb{};
    dcb.BaudRate = 1234;
    dcb.wReserved = 0xBEEF;
    velorn::setDcbFlags(dcb, ~0u);
    velorn::setDcbFlags(dcb, velorn::handshakeFlags(c.mode));
    EXPECT_EQ(velorn::dcbFlags(dcb), c.word);
    EXPECT_EQ(dcb.fBinary, 1u);
    EXPECT_EQ(dcb.fParity, 0u);
    EXPECT_EQ(dcb.fOutxCtsFlow, c.cts);
    EXPECT_EQ(dcb.fDtrControl, c.dtr);
    EXPECT_EQ(dcb.fRtsControl, c.rts);
    EXPECT_EQ(dcb.BaudRate, 1234u);  // neighbours untouched
    EXPECT_EQ(dcb.wReserved, 0xBEEF);
  }
}

}  // namespace
