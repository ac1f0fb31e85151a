// Reading velorn-scan's text and CSV output back in tests.
#pragma once

#include <string>
#include <vector>

namespace velorn::testing {

// Splits at each newline and drops it. Empty lines in between are kept, but a final newline adds
// no empty entry: "a\n\nb\n" gives "a", "", "b".
inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
    lines.push_back(text.substr(from, nl - from));
  if (from < text.size()) lines.push_back(text.substr(from));
  return lines;
}

// RFC 4180 rows, quoted fields with commas and doubled quotes included.
inline std::vector<std::vector<std::string>> parseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Tested before the lone quote, which would end the field: the pair adds one literal quote
      // and the extra step skips its second half.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(std::move(field));
      // A moved-from string has an unspecified value, so it is emptied before the next cell.
      field.clear();
    } else if (c == '\n') {
      rows.back().push_back(std::move(field));
      field.clear();
      rows.emplace_back();
    } else {
      field += c;
    }
  }
  // Each unquoted newline has already opened the next row, so "a,b\n" arrives here as {a, b} plus
  // an empty row; empty text yields no rows.
  rows.pop_back();  // after the last newline
  return rows;
}

}  // namespace velorn::testing
