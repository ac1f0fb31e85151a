#include "app/listtext.h"

namespace velorn {

namespace {

bool isHighSurrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}

// Where to cut near @p at without splitting a surrogate pair.
std::size_t cutAt(std::u16string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  return at > 0 && isHighSurrogate(text[at - 1]) ? at - 1 : at;
}

std::u16string marker(std::size_t leftOut) {
  std::u16string m = u" \u2026 [";
  for (char c : std::to_string(leftOut)) m += char16_t(c);
  m += leftOut == 1 ? u" more character]" : u" more characters]";
  return m;
}

}  // namespace

std::u16string shownLine(std::u16string_view line, std::size_t limit) {
  if (line.size() <= limit) return std::u16string(line);
  const std::size_t cut = cutAt(line, limit);
  return std::u16string(line.substr(0, cut)) + marker(line.size() - cut);
}

std::u16string tipText(std::u16string_view line) {
  const std::size_t end = cutAt(line, kTipChars);
  std::u16string tip;
  tip.reserve(end + end / kTipRowChars + 32);
  for (std::size_t row = 0; row < end;) {
    const std::size_t next = row + kTipRowChars >= end ? end : cutAt(line, row + kTipRowChars);
    if (row > 0) tip += u'\n';
    tip.append(line.substr(row, next - row));
    row = next;
  }
  if (end < line.size()) tip += marker(line.size() - end);
  return tip;
}

}  // namespace velorn
