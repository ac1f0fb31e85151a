// What a trace line shows of bytes and failures: escaped so that a terminal
// showing the trace is never driven by what a device sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/trace.h"
#include "temp_dir.h"

namespace velorn {
namespace {

TEST(TraceBytes, ShowsTextEscapedAndEveryByteInHex) {
  const struct {
    std::string bytes;
    std::string shown;
  } cases[] = {
      {"*IDN?\r\n", R"(7 bytes "*IDN?\r\n" 2a 49 44 4e 3f 0d 0a)"},
      {"A", R"(1 byte "A" 41)"},
      {"", R"(0 bytes "")"},
      {"\t\"\\", R"(3 bytes "\t\"\\" 09 22 5c)"},
      {std::string("\x1b[2J\0\x07\x7f\xff", 8),
       R"(8 bytes "\x1b[2J\x00\x07\x7f\xff" 1b 5b 32 4a 00 07 7f ff)"},
      {"\xc3\xa9", R"(2 bytes "\xc3\xa9" c3 a9)"},  // UTF-8 too: bytes, not text
  };
  for (const auto& c : cases) {
    const std::string shown = traceBytes(c.bytes);
    EXPECT_EQ(shown, c.shown);
    for (const unsigned char b : shown) EXPECT_TRUE(b >= 0x20 && b < 0x7f) << c.shown;
  }
}

TEST(TraceFailure, NamesTheWin32CodeAndTheOsError) {
  EXPECT_EQ(traceFailure({ERROR_FILE_NOT_FOUND, 2, "No such file or directory", "No such port"}),
            "ERROR_FILE_NOT_FOUND (2), OS error 2 (No such file or directory): No such port");
  EXPECT_EQ(traceFailure({ERROR_FILE_NOT_FOUND, 0, "", "No such port"}),
            "ERROR_FILE_NOT_FOUND (2): No such port");
}

// Off until a sink is chosen; then whole lines, a device path's control bytes escaped.
TEST(PortTrace, WritesOneLineACallWithThePortAndNoControlByte) {
  PortTrace off;
  off.start("COM1");
  if (!std::getenv("VELORN_TRACE")) {
    EXPECT_FALSE(off.on());
  }

  const velorn::testing::TempDir dir("velorn-trace");
  const std::string file = (dir.path() / "trace").string();
  std::string why;
  ASSERT_TRUE(traceToFile(file, why)) << why;
  PortTrace trace;
  trace.start("COM3");
  ASSERT_TRUE(trace.on());
  trace.say("open \\\\.\\COM3 (/tmp/d/com3 -> /dev/\x1b]0;x\x07pts/4): ok");
  trace.stop();
  trace.say("never written");

  std::ifstream in(file);
  std::string line, rest;
  std::getline(in, line);
  EXPECT_FALSE(std::getline(in, rest)) << rest;
  EXPECT_TRUE(line.starts_with("COM3 +")) << line;
  EXPECT_TRUE(line.ends_with("ms open \\\\.\\COM3 (/tmp/d/com3 -> /dev/\\x1b]0;x\\x07pts/4): ok"))
      << line;
}

}  // namespace
}  // namespace velorn
