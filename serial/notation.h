// The terminator notation: literal characters, then codes, each a '#' and a
// number (#13#10 is CR LF, OK#13 is "OK" CR, #$0D is CR). One parser reads it
// for the component's EndOfResponse and, strictly, for a user's input.
#pragma once

#include <string>
#include <string_view>

namespace velorn {

enum class NotationMode {
  /// The component's property: a byte string in the ANSI page. Notation that
  /// does not read (a code that is no number, an empty code before another '#')
  /// is taken literally, byte for byte; a code's number keeps its low 16 bits;
  /// a '#' at the end adds nothing.
  Lenient,
  /// A user's input: UTF-8 text. Every literal character and every code must
  /// name one character of the ANSI page, and every '#' have a code, or the
  /// notation is refused.
  Strict,
};

/// Why a notation does not read.
enum class NotationFault {
  None,
  LiteralNotAnsi,  // strict: a literal character the ANSI page lacks
  EmptyCode,       // a '#' without a number after it
  NotANumber,      // a code the text-to-integer rule refuses
  OutOfRange,      // strict: a number outside 0-65535
  CodeNotAnsi,     // strict: a code naming a character the ANSI page lacks
};

struct ParsedNotation {
  /// The terminator's bytes: in lenient mode the notation itself when it does
  /// not read; in strict mode empty then.
  std::string bytes;
  NotationFault fault = NotationFault::None;
  /// The code at fault, without its '#': a view into the notation parsed.
  std::string_view code;
};

/// Reads @p notation as @p mode says.
ParsedNotation parseEndOfResponse(std::string_view notation, NotationMode mode);

/// A notation that reads back as @p bytes: the bytes themselves when they hold
/// no '#', else one code per character of the ANSI page (a two-byte character
/// is one code; a byte the page cannot read, its stand-in's).
std::string endOfResponseNotation(std::string_view bytes);

}  // namespace velorn
