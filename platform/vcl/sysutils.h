// Text helpers the VCL's SysUtils gives a Windows program: the ANSI code page
// (Windows-1252 on this port), the text-to-integer rule, UTF-8 at the edges.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velorn {

/// Bytes to text through Windows-1252 (every byte has a character).
std::u16string ansiToText(std::string_view bytes);

/// Text to bytes through Windows-1252; characters it lacks become '?'.
std::string textToAnsi(std::u16string_view text);

/// One UTF-16 code unit through Windows-1252.
char charToAnsi(char16_t c);

/// The platform's text-to-integer rule: optional leading blanks and sign, then
/// decimal digits, or hex digits after '$', 'x', 'X', '0x' or '0X'; the value must
/// fit 32 bits. Anything else (an empty text, trailing characters) fails.
std::optional<int> tryStrToInt(std::u16string_view s);

/// @p text with every control character (C0, DEL, C1) written as \xNN, NN the byte the
/// device sent, so that a reply can neither break a line in two nor drive a terminal.
std::u16string escapeControls(std::u16string_view text);

std::string textToUtf8(std::u16string_view text);
std::u16string utf8ToText(std::string_view utf8);
std::u16string asciiToText(std::string_view ascii);
std::string wideToUtf8(std::wstring_view wide);
std::wstring utf8ToWide(std::string_view utf8);

}  // namespace velorn
