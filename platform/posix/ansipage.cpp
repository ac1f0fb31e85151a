// The ANSI code page where there is no Windows to ask: Windows-1252, the page of
// a Western Windows system, so that every byte has a character.
#include "platform/vcl/sysutils.h"

namespace velorn {
namespace {

// Windows-1252 0x80..0x9F. The five bytes the code page leaves undefined map to
// the C1 control of the same value, as Windows itself round-trips them.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char charToAnsi(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == c) return static_cast<char>(0x80 + i);
  // C1 controls keep their byte, as Windows' best fit for this page does.
  if (c >= 0x80 && c < 0xA0) return static_cast<char>(c);
  return '?';
}

}  // namespace

std::u16string ansiToText(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    out += (b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : char16_t(b);
  }
  return out;
}

std::string textToAnsi(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) out += charToAnsi(c);
  return out;
}

std::string ansiPageName() {
  return "Windows-1252";
}

}  // namespace velorn
