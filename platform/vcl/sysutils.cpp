#include "platform/vcl/sysutils.h"

#include <cstdint>

namespace velorn {
namespace {

// The lead byte carries the length and the top bits, each later byte six more: U+20AC becomes E2
// 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes UTF-8 leniently: a malformed byte becomes U+FFFD. Overlong forms,
// surrogates and values above U+10FFFF are malformed too: decoded, they would
// give text that no longer encodes back to what came in.
template <typename Emit>
void decodeUtf8(std::string_view s, Emit emit) {
  // Indexed by sequence length: the lowest code point that needs that many bytes. C0 80 decodes to
  // 0, below 0x80, and is refused as overlong.
  static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // A continuation byte in lead position, or a byte from 0xF8 up, gets length 0 and is
    // malformed.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len > 0 && i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      ok = (c >> 6) == 2;
      cp = (cp << 6) | (c & 0x3F);
    }
    ok = ok && cp >= kShortest[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    if (!ok) {
      emit(char32_t{0xFFFD});
      // Only one byte is skipped, so a valid character right after a broken lead survives: E2 41
      // gives U+FFFD and then A.
      ++i;
      continue;
    }
    emit(cp);
    i += len;
  }
}

}  // namespace

std::optional<unsigned char> standInByte(std::u16string_view text, std::size_t i) {
  const char16_t c = text[i];
  if (c < 0xDC80 || c > 0xDCFF) return std::nullopt;
  // After a high surrogate this unit is the low half of a real character.
  if (i > 0 && text[i - 1] >= 0xD800 && text[i - 1] < 0xDC00) return std::nullopt;
  return static_cast<unsigned char>(c - 0xDC00);
}

std::optional<std::string> exactAnsi(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (standInByte(text, i)) return std::nullopt;
  std::string bytes = textToAnsi(text);
  // A character the page lacks has become '?' or another byte, so reading the bytes back exposes
  // the change.
  if (ansiToText(bytes) != text) return std::nullopt;
  return bytes;
}

std::optional<int> tryStrToInt(std::u16string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == u' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  int base = 10;
  if (i < s.size() && (s[i] == u'$' || s[i] == u'x' || s[i] == u'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  // A sign or a hex prefix with no digit after it is no number.
  if (i >= s.size()) return std::nullopt;
  // 64 bits wide, and the limit is checked after each digit, so the next multiplication cannot
  // overflow.
  std::int64_t value = 0;
  for (; i < s.size(); ++i) {
    const char16_t c = s[i];
    int digit;
    if (c >= u'0' && c <= u'9')
      digit = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f')
      digit = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F')
      digit = c - u'A' + 10;
    else
      return std::nullopt;
    value = value * base + digit;
    // Hex may spell the full 32-bit pattern ($FFFFFFFF is -1), decimal may not.
    if (value > (base == 16 ? 0xFFFFFFFFLL : 0x80000000LL)) return std::nullopt;
  }
  // The loop lets decimal 2147483648 through because -2147483648 is valid; without the minus it is
  // too large.
  if (base == 10 && !negative && value > 0x7FFFFFFFLL) return std::nullopt;
  // The sign is applied after this wrap, so -$FFFFFFFF gives 1.
  if (base == 16 && value > 0x7FFFFFFFLL) value -= 0x100000000LL;
  return static_cast<int>(negative ? -value : value);
}

std::string textToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    appendUtf8(out, cp);
  }
  return out;
}

std::u16string utf8ToText(std::string_view utf8) {
  std::u16string out;
  decodeUtf8(utf8, [&](char32_t cp) {
    if (cp >= 0x10000) {
      // The 20 bits left are split into two halves of ten: U+1F600 leaves 0xF600, giving D83D
      // DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  });
  return out;
}

// Widens each char without decoding, so the input must be pure ASCII.
std::u16string asciiToText(std::string_view ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

std::string wideToUtf8(std::wstring_view wide) {
  std::string out;
  // A 16-bit wchar_t holds UTF-16, whose pairs must be joined first; a wider one holds a whole
  // code point.
  if constexpr (sizeof(wchar_t) == 2) {
    return textToUtf8(std::u16string(wide.begin(), wide.end()));
  } else {
    for (wchar_t c : wide) appendUtf8(out, static_cast<char32_t>(c));
  }
  return out;
}

std::wstring utf8ToWide(std::string_view utf8) {
  if constexpr (sizeof(wchar_t) == 2) {
    auto t = utf8ToText(utf8);
    return std::wstring(t.begin(), t.end());
  } else {
    std::wstring out;
    decodeUtf8(utf8, [&](char32_t cp) { out += static_cast<wchar_t>(cp); });
    return out;
  }
}

std::u16string escapeControls(std::u16string_view text) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const std::optional<unsigned char> standIn = standInByte(text, i);
    // A backslash in the text is not escaped, so the result is for display and cannot be reliably
    // turned back.
    if (c >= 0x20 && (c < 0x7F || c > 0x9F) && !standIn) {
      out += c;
      continue;
    }
    // A C1 character is a byte the page leaves undefined (five in Windows-1252),
    // a stand-in one it could not read: show the byte the device sent.
    const auto byte = standIn.value_or(static_cast<unsigned char>(c));
    out += u"\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

}  // namespace velorn
