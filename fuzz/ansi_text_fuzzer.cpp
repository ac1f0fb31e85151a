// Bytes and text: the Windows-1252 page, the reply's trailing trim, UTF-8 at the edges.
#include "comm/communication.h"
#include "fuzz/fuzz_input.h"
#include "platform/vcl/sysutils.h"

using namespace velorn;

namespace {

void checkAnsiPage(const std::string& bytes, const std::u16string& units) {
  // Every byte has a character and comes back as itself.
  const std::u16string text = ansiToText(bytes);
  // The size check comes first because the loop below uses positions in text as positions in
  // bytes.
  FUZZ_REQUIRE(text.size() == bytes.size(), "one character per byte");
  FUZZ_REQUIRE(textToAnsi(text) == bytes, "bytes do not round-trip through the page");
  // Converting each character alone shows that the mapping does not depend on its neighbours.
  for (std::size_t i = 0; i < text.size(); ++i)
    FUZZ_REQUIRE(textToAnsi(text.substr(i, 1)) == bytes.substr(i, 1),
                 "a character alone gives another byte than in its text");
  FUZZ_REQUIRE(exactAnsi(text) == bytes, "the page's own text is refused as not in it");

  // Any text: one byte per unit; what the page has comes back, a C1 control
  // keeps its byte (Windows' best fit), the rest is '?'.
  const std::string ansi = textToAnsi(units);
  FUZZ_REQUIRE(ansi.size() == units.size(), "one byte per character");
  const std::u16string back = ansiToText(ansi);
  for (std::size_t i = 0; i < units.size(); ++i) {
    // Example: U+0080 becomes byte 0x80, which reads back as the euro sign U+20AC, so the unit
    // differs and its byte must be 0x80. A character outside the page, such as U+4E2D, must give
    // '?'.
    const bool c1 = units[i] >= 0x80 && units[i] <= 0x9F;
    FUZZ_REQUIRE(back[i] == units[i] || ansi[i] == (c1 ? char(units[i]) : '?'),
                 "a character was changed into another");
  }
  FUZZ_REQUIRE(exactAnsi(units).has_value() == (back == units),
               "exactAnsi disagrees with the round trip");
}

// Three properties together fix the trim exactly: the reply is a prefix, it does not end in a code
// up to 32, and what was cut holds only such codes. For "1.5 \r\n" the reply is "1.5" and the loop
// checks codes 32, 13 and 10.
void checkReplyTrim(const std::string& bytes) {
  const std::u16string full = ansiToText(bytes);
  const std::u16string reply = replyText(bytes);
  FUZZ_REQUIRE(full.starts_with(reply), "the reply is not a prefix of the received text");
  FUZZ_REQUIRE(reply.empty() || reply.back() > 32, "a trailing blank or control survived");
  for (std::size_t i = reply.size(); i < full.size(); ++i)
    FUZZ_REQUIRE(full[i] <= 32, "trimmed more than the trailing blanks and controls");
  FUZZ_REQUIRE(replyText(textToAnsi(reply)) == reply, "trimming twice changes the reply");
}

void checkUtf8(const std::string& bytes, const std::u16string& units) {
  // Decoding anything gives well-formed text, and encoding it gives well-formed UTF-8.
  const std::u16string decoded = utf8ToText(bytes);
  FUZZ_REQUIRE(fuzz::isWellFormedUtf16(decoded), "decoding made a lone surrogate");
  const std::string reencoded = textToUtf8(decoded);
  FUZZ_REQUIRE(fuzz::isStrictUtf8(reencoded), "encoding made malformed UTF-8");
  if (fuzz::isStrictUtf8(bytes))
    FUZZ_REQUIRE(reencoded == bytes, "valid UTF-8 does not round-trip");
  // A four-byte sequence makes two UTF-16 units and shorter ones make one, so the text cannot
  // outgrow its bytes unless malformed input is expanded.
  FUZZ_REQUIRE(decoded.size() <= bytes.size(), "more characters than bytes");

  const std::string encoded = textToUtf8(units);
  FUZZ_REQUIRE(fuzz::isStrictUtf8(encoded), "encoding any text made malformed UTF-8");
  // A lone surrogate has no strict UTF-8 form, so only well-formed text can be required to come
  // back.
  if (fuzz::isWellFormedUtf16(units))
    FUZZ_REQUIRE(utf8ToText(encoded) == units, "well-formed text does not round-trip");

  const std::wstring wide = utf8ToWide(bytes);
  // The comparison is with reencoded, not bytes, since malformed input need not return as it was;
  // both paths must repair it alike.
  FUZZ_REQUIRE(wideToUtf8(wide) == reencoded, "the wide path disagrees with the UTF-16 one");
}

}  // namespace

// The same input is used in two readings: bytes 41 42 are the text "AB" in one and the single unit
// U+4241 in the other.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes = fuzz::bytesOf(data, size);
  const std::u16string units = fuzz::unitsOf(data, size);
  checkAnsiPage(bytes, units);
  checkReplyTrim(bytes);
  checkUtf8(bytes, units);
  return 0;
}
