/*
 * Turns terminator notation into bytes and back. The parser copies the text before the first '#',
 * then decodes one code per turn of its loop, and every fault leaves through refuse. The reverse
 * direction picks a form that the parser reads back.
 */
#include "serial/notation.h"

#include <optional>

#include "platform/vcl/sysutils.h"

namespace velorn {

ParsedNotation parseEndOfResponse(std::string_view notation, NotationMode mode) {
  const bool strict = mode == NotationMode::Strict;
  ParsedNotation parsed;
  // Codes already decoded are dropped: lenient "A#13#x" gives back those six characters, not A and
  // CR.
  auto refuse = [&](NotationFault fault, std::string_view code) {
    parsed.bytes = strict ? std::string() : std::string(notation);
    parsed.fault = fault;
    parsed.code = code;
    return parsed;
  };

  // Literal characters may only come before the first '#': after it, every
  // character belongs to a code.
  const std::size_t hash = notation.find('#');
  const std::string_view literal = notation.substr(0, hash);
  if (!strict) {
    parsed.bytes = literal;
  } else if (const auto bytes = exactAnsi(utf8ToText(literal))) {
    parsed.bytes = *bytes;
  } else {
    return refuse(NotationFault::LiteralNotAnsi, {});
  }
  if (hash == std::string_view::npos) return parsed;

  std::string_view rest = notation.substr(hash + 1);
  for (;;) {
    const std::size_t next = rest.find('#');
    const std::string_view code = rest.substr(0, next);
    const bool last = next == std::string_view::npos;
    // Lenient "OK#" ends here as "OK", while "##13" is refused at its first, empty code.
    if (code.empty()) {
      if (last && !strict) return parsed;
      return refuse(NotationFault::EmptyCode, code);
    }
    // A code is taken as a UTF-16 character and goes out through the ANSI page
    // (two bytes on a double-byte page).
    const std::optional<int> value = tryStrToInt(strict ? utf8ToText(code) : ansiToText(code));
    if (!value) return refuse(NotationFault::NotANumber, code);
    if (strict && (*value < 0 || *value > 0xFFFF)) return refuse(NotationFault::OutOfRange, code);
    // In lenient mode 65549 wraps to 13, a CR; strict mode has already refused it.
    const std::u16string c(1, static_cast<char16_t>(*value & 0xFFFF));
    if (!strict) {
      parsed.bytes += textToAnsi(c);
    } else if (const auto bytes = exactAnsi(c)) {
      parsed.bytes += *bytes;
    } else {
      return refuse(NotationFault::CodeNotAnsi, code);
    }
    if (last) return parsed;
    // For "#13#10", rest goes from "13#10" to "10".
    rest.remove_prefix(next + 1);
  }
}

std::string endOfResponseNotation(std::string_view bytes) {
  // A '#' cannot be written literally, and no literal may follow a code, so one '#' turns
  // everything into codes: "A#" becomes "#65#35".
  if (bytes.find('#') == std::string_view::npos) return std::string(bytes);
  std::string notation;
  for (const char16_t c : ansiToText(bytes)) notation += "#" + std::to_string(unsigned(c));
  return notation;
}

}  // namespace velorn
