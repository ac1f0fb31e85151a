// The component's end-of-response notation: literal text, then #nn / #$hh codes.
#include <cstdio>

#include "fuzz/fuzz_input.h"
#include "platform/vcl/sysutils.h"
#include "serial/vxcomport.h"

using namespace velorn;

namespace {

// The code spellings the notation accepts for one character.
std::string spell(char16_t code, unsigned style) {
  char buf[16];
  switch (style % 5) {
    case 0:
      std::snprintf(buf, sizeof buf, "#%u", unsigned(code));
      break;
    case 1:
      std::snprintf(buf, sizeof buf, "#$%X", unsigned(code));
      break;
    case 2:
      std::snprintf(buf, sizeof buf, "#0x%x", unsigned(code));
      break;
    case 3:
      std::snprintf(buf, sizeof buf, "# +%05u", unsigned(code));
      break;
    default:
      std::snprintf(buf, sizeof buf, "#x%04x", unsigned(code));
      break;
  }
  return buf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string notation = fuzz::bytesOf(data, size);
  const std::string raw = parseEndOfResponse(notation);

  // Every code stands for at least two characters and yields one byte.
  FUZZ_REQUIRE(raw.size() <= notation.size(), "terminator longer than its notation");
  const auto hash = notation.find('#');
  if (hash == std::string::npos) FUZZ_REQUIRE(raw == notation, "plain text is not literal");

  // Literal text before the first code passes through whatever follows it.
  const std::string tail = notation.substr(hash == std::string::npos ? notation.size() : hash);
  FUZZ_REQUIRE(raw == notation.substr(0, notation.size() - tail.size()) + parseEndOfResponse(tail),
               "literal prefix changed by the codes after it");

  // Any bytes, spelled as codes of their Windows-1252 characters, read back as themselves.
  const std::u16string chars = ansiToText(notation);
  std::string spelled;
  for (std::size_t i = 0; i < chars.size(); ++i) spelled += spell(chars[i], data[i] ^ i);
  FUZZ_REQUIRE(parseEndOfResponse(spelled) == notation, "spelled codes do not read back");
  return 0;
}
