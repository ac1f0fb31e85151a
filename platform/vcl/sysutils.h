// Text helpers the VCL's SysUtils gives a Windows program: the ANSI code page, the
// text-to-integer rule, UTF-8 at the edges. The page has one body per OS:
// posix/ansipage.cpp (Windows-1252, as a Western Windows system has it) and
// win32/ansipage_win.cpp (the system's own page, GetACP).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velorn {

/// Bytes to text through the ANSI code page. Every byte is in the text: a byte the
/// page gives no character for (a lone lead byte, a broken pair of a double-byte
/// page) becomes the stand-in U+DC00 + byte, which escapeControls shows as \xNN
/// and textToAnsi turns back into the byte. On Windows-1252 every byte has a
/// character; its five undefined bytes are the C1 controls of their value.
std::u16string ansiToText(std::string_view bytes);

/// Text to bytes through the ANSI code page; characters it lacks become '?', a
/// C1 control it lacks keeps its byte (as Windows' best fit for 1252 does). On
/// Windows a stand-in becomes its byte again (Windows-1252 here makes none).
std::string textToAnsi(std::u16string_view text);

/// The bytes of @p text when each of its characters is in the ANSI page and reads
/// back as itself; nothing when one is not (a user's text that would change on
/// its way to a device). A stand-in is no character: refused.
std::optional<std::string> exactAnsi(std::u16string_view text);

/// The ANSI page as a user knows it: "Windows-1252", "Windows-1251", "code page 932".
std::string ansiPageName();

/// The byte the unit at @p i of @p text stands in for, or nothing when it is no
/// stand-in (a U+DC80-U+DCFF after a high surrogate is half of a character).
std::optional<unsigned char> standInByte(std::u16string_view text, std::size_t i);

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
