// Text bound for a terminal: no byte of it may drive the terminal, and the
// escapes say exactly which characters were there.
#include "cli/text.h"
#include "fuzz/fuzz_input.h"
#include "platform/vcl/sysutils.h"

using namespace velorn;

namespace {

bool isControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What the escapes of @p text undo to: the text as UTF-8 keeps it (a lone
// surrogate as U+FFFD), a stand-in as its byte's C1 control or, above 0x9F, as
// itself.
std::u16string undone(const std::u16string& text) {
  std::u16string out, run;
  auto flush = [&] {
    out += utf8ToText(textToUtf8(run));
    run.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = standInByte(text, i);
    if (!byte) {
      run += text[i];
      continue;
    }
    flush();
    out += char16_t(*byte < 0xA0 ? *byte : 0xDC00 + *byte);
  }
  flush();
  return out;
}

void check(const std::u16string& text) {
  const std::string safe = cli::terminalSafe(text);
  FUZZ_REQUIRE(fuzz::isStrictUtf8(safe), "escaped text is not well-formed UTF-8");

  const std::u16string decoded = utf8ToText(safe);
  for (char16_t c : decoded)
    FUZZ_REQUIRE(!isControl(c), "a control character reached the terminal");

  // Without backslashes in the input the escapes are unambiguous: undoing them
  // gives the text back (lone surrogates, which no terminal can show, as U+FFFD;
  // stand-ins as the bytes they hold).
  if (text.find(u'\\') != std::u16string::npos) return;
  std::u16string unescaped;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    if (decoded[i] != u'\\') {
      unescaped += decoded[i];
      continue;
    }
    FUZZ_REQUIRE(i + 3 < decoded.size() && decoded[i + 1] == u'x' &&
                     hexValue(char(decoded[i + 2])) >= 0 && hexValue(char(decoded[i + 3])) >= 0,
                 "a backslash that starts no escape");
    const int byte = hexValue(char(decoded[i + 2])) * 16 + hexValue(char(decoded[i + 3]));
    // Above the C1 controls only a byte the code page could not read is escaped.
    FUZZ_REQUIRE(isControl(char32_t(byte)) || byte >= 0xA0,
                 "an escape for a character that needs none");
    unescaped += char16_t(byte < 0xA0 ? byte : 0xDC00 + byte);
    i += 3;
  }
  FUZZ_REQUIRE(unescaped == undone(text), "escaping lost or changed text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes = fuzz::bytesOf(data, size);
  check(fuzz::unitsOf(data, size));  // any text
  check(ansiToText(bytes));          // a device's reply
  check(utf8ToText(bytes));          // a USB string from sysfs
  return 0;
}
