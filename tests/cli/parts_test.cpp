// The scanner's pure parts: list parsing, terminal escaping.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "cli/options.h"
#include "cli/report.h"

using namespace velorn::cli;
namespace fs = std::filesystem;

namespace {

TEST(PortList, RangesAndListsBecomeAscendingUniqueNumbers) {
  struct Case {
    const char* text;
    std::vector<int> ports;
  };
  for (const Case& c : {Case{"33", {33}}, Case{"1-3,2,7", {1, 2, 3, 7}},
                        Case{" 5 , 1-2 ", {1, 2, 5}}, Case{"255", {255}}, Case{"4-4", {4}}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parsePortList(c.text), c.ports);
  }
}

TEST(BaudList, KeepsTheOrderGiven) {
  EXPECT_EQ(parseBaudList("115200,9600,300"), (std::vector<int>{115200, 9600, 300}));
  EXPECT_THROW(parseBaudList("9600 19200"), UsageError);
  EXPECT_THROW(parseBaudList("+9600"), UsageError);
}

TEST(Query, TakesTheMnemonicInTheAnsiCodePage) {
  EXPECT_EQ(parseQuery("*IDN?"), "*IDN");
  EXPECT_EQ(parseQuery("MEAS:VOLT"), "MEAS:VOLT");
  EXPECT_EQ(parseQuery("\xC2\xB5V"), "\xB5V");           // micro sign is in Windows-1252
  EXPECT_THROW(parseQuery("\xE2\x88\x9A"), UsageError);  // square root is not
  EXPECT_THROW(parseQuery("A\rB"), UsageError);
}

TEST(Terminator, ReadableNotationPassesAndLiteralTextToo) {
  EXPECT_EQ(parseTerminator("#13#10"), "#13#10");
  EXPECT_EQ(parseTerminator("OK"), "OK");  // no '#': literal characters
  EXPECT_EQ(parseTerminator(""), "");
  EXPECT_EQ(parseTerminator("#"), "#");  // the component reads it as no terminator
  EXPECT_THROW(parseTerminator("#$"), UsageError);
  EXPECT_THROW(parseTerminator("a#b"), UsageError);
}

TEST(TerminalSafe, EscapesControlsButKeepsTabAndText) {
  struct Case {
    std::u16string text;
    std::string shown;
  };
  for (const Case& c : {
           Case{u"ACME,X1 \u00B5V \u20AC", "ACME,X1 \xC2\xB5V \xE2\x82\xAC"}, Case{u"a\tb", "a\tb"},
           Case{std::u16string(u"a\0b", 3), "a\\x00b"},
           Case{u"\x1b[31mred\r\n", "\\x1B[31mred\\x0D\\x0A"}, Case{u"del\x7f", "del\\x7F"},
           Case{u"c1\u009b2J", "c1\\x9B2J"},  // a one-character CSI some terminals obey
       }) {
    EXPECT_EQ(terminalSafe(c.text), c.shown);
  }
}

}  // namespace
