#include "serial/notation.h"

#include <optional>

#include "platform/vcl/sysutils.h"

namespace velorn {
namespace {

// Whether @p c goes through the ANSI page and comes back as itself.
bool isAnsiChar(char16_t c) {
  return ansiToText(std::string(1, charToAnsi(c))) == std::u16string(1, c);
}

}  // namespace

ParsedNotation parseEndOfResponse(std::string_view notation, NotationMode mode) {
  const bool strict = mode == NotationMode::Strict;
  ParsedNotation parsed;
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
  } else {
    for (const char16_t c : utf8ToText(literal)) {
      if (!isAnsiChar(c)) return refuse(NotationFault::LiteralNotAnsi, {});
      parsed.bytes += charToAnsi(c);
    }
  }
  if (hash == std::string_view::npos) return parsed;

  std::string_view rest = notation.substr(hash + 1);
  for (;;) {
    const std::size_t next = rest.find('#');
    const std::string_view code = rest.substr(0, next);
    const bool last = next == std::string_view::npos;
    if (code.empty()) {
      if (last && !strict) return parsed;
      return refuse(NotationFault::EmptyCode, code);
    }
    // A code is taken as a UTF-16 character and goes out through the ANSI page.
    const std::optional<int> value = tryStrToInt(strict ? utf8ToText(code) : ansiToText(code));
    if (!value) return refuse(NotationFault::NotANumber, code);
    if (strict && (*value < 0 || *value > 0xFFFF)) return refuse(NotationFault::OutOfRange, code);
    const auto c = static_cast<char16_t>(*value & 0xFFFF);
    if (strict && !isAnsiChar(c)) return refuse(NotationFault::CodeNotAnsi, code);
    parsed.bytes += charToAnsi(c);
    if (last) return parsed;
    rest.remove_prefix(next + 1);
  }
}

std::string endOfResponseNotation(std::string_view bytes) {
  if (bytes.find('#') == std::string_view::npos) return std::string(bytes);
  std::string notation;
  for (const char16_t c : ansiToText(bytes)) notation += "#" + std::to_string(unsigned(c));
  return notation;
}

}  // namespace velorn
