/*
 * Turns replies, cells, raw bytes and number lists into printable strings. The functions share no
 * state and each returns a new string, so they can be combined, but fitToWidth counts characters
 * and therefore belongs after any escaping that lengthens the text.
 */
#include "cli/text.h"

#include "platform/vcl/sysutils.h"

namespace velorn::cli {

std::string terminalSafe(std::u16string_view text) {
  return textToUtf8(escapeControls(text));
}

std::string fitToWidth(const std::string& utf8, int columns) {
  static constexpr char kMarker[] = "\xE2\x80\xA6";  // an ellipsis, one column wide
  if (columns <= 0) return utf8;
  // Count characters (UTF-8 lead bytes); every character here is one column.
  std::size_t kept = 0;
  int shown = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) continue;
    // Remembers where the last column starts, in case the marker must take it. With 3 columns,
    // "abcde" sets kept to 2 and gives "ab" plus the marker, while "abc" ends before a fourth
    // character and stays whole.
    if (shown == columns - 1) kept = i;
    if (++shown > columns) return utf8.substr(0, kept) + kMarker;
  }
  return utf8;
}

std::string spreadsheetSafe(std::string_view cell) {
  if (cell.empty() || std::string_view("=+-@").find(cell.front()) == std::string_view::npos)
    return std::string(cell);
  // A plain number (-5, +3.25) is read as that number, never as a formula.
  std::size_t i = 1, digits = 0;
  for (; i < cell.size() && cell[i] >= '0' && cell[i] <= '9'; ++i) ++digits;
  if (i < cell.size() && cell[i] == '.')
    for (++i; i < cell.size() && cell[i] >= '0' && cell[i] <= '9'; ++i) ++digits;
  // "-5" is consumed to its end and passes; "-5+A1" stops at the second sign and "+." has no
  // digit, so both get the apostrophe.
  if (cell.front() != '=' && cell.front() != '@' && digits && i == cell.size())
    return std::string(cell);
  return "'" + std::string(cell);
}

std::string hexBytes(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, because a negative char would index before the table.
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::string numberList(const std::vector<int>& numbers, std::string_view separator,
                       std::string_view prefix) {
  std::string text;
  for (int n : numbers) {
    if (!text.empty()) text += separator;
    text += prefix;
    text += std::to_string(n);
  }
  return text;
}

}  // namespace velorn::cli
