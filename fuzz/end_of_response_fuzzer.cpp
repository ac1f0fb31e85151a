// The terminator notation (literal text, then #nn / #$hh codes) as the component
// reads it and as a user's input is read strictly.
#include <cstdio>

#include "fuzz/fuzz_input.h"
#include "platform/vcl/sysutils.h"
#include "serial/notation.h"

using namespace velorn;

namespace {

std::string lenient(std::string_view notation) {
  return parseEndOfResponse(notation, NotationMode::Lenient).bytes;
}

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
  const std::string raw = lenient(notation);

  // Every code stands for at least two characters and yields one byte.
  FUZZ_REQUIRE(raw.size() <= notation.size(), "terminator longer than its notation");
  const auto hash = notation.find('#');
  if (hash == std::string::npos) FUZZ_REQUIRE(raw == notation, "plain text is not literal");

  // Literal text before the first code passes through whatever follows it.
  const std::string tail = notation.substr(hash == std::string::npos ? notation.size() : hash);
  FUZZ_REQUIRE(raw == notation.substr(0, notation.size() - tail.size()) + lenient(tail),
               "literal prefix changed by the codes after it");

  // Any bytes, spelled as codes of their Windows-1252 characters, read back as themselves.
  const std::u16string chars = ansiToText(notation);
  std::string spelled;
  for (std::size_t i = 0; i < chars.size(); ++i) spelled += spell(chars[i], data[i] ^ i);
  FUZZ_REQUIRE(lenient(spelled) == notation, "spelled codes do not read back");

  // Any bytes given as they are: the notation the component shows for them reads back.
  FUZZ_REQUIRE(lenient(endOfResponseNotation(notation)) == notation,
               "the notation for bytes does not read back as them");

  // Read strictly as a user's UTF-8 input, a notation is refused or read as the
  // component reads its Windows-1252 form.
  const ParsedNotation strict = parseEndOfResponse(notation, NotationMode::Strict);
  if (strict.fault == NotationFault::None)
    FUZZ_REQUIRE(lenient(textToAnsi(utf8ToText(notation))) == strict.bytes,
                 "a strict reading differs from the component's");
  else
    FUZZ_REQUIRE(strict.bytes.empty(), "a refused notation gave bytes");
  return 0;
}
