// Text as velorn-scan writes it, for the port lines, the findings and every
// format: escaped for a terminal, cut to its width, made safe for a spreadsheet.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velorn::cli {

/// UTF-8 with C0 controls, DEL and C1 controls written as \xNN, so that a reply
/// can neither start a line of its own nor drive the terminal it is printed on.
/// (UTF-8 text, such as a device path or a USB string, goes through escapedUtf8.)
std::string terminalSafe(std::u16string_view text);

/// @p utf8 cut to @p columns characters, the last one a marker, when longer;
/// unchanged when @p columns is 0.
std::string fitToWidth(const std::string& utf8, int columns);

/// A CSV cell that a spreadsheet would take for a formula (it begins with =, +,
/// - or @ and is no plain number such as -5) with an apostrophe before it: the
/// spreadsheet then shows the text as it came, and a script sees one plain,
/// printable character it can strip. @p cell unchanged otherwise.
std::string spreadsheetSafe(std::string_view cell);

/// Lowercase hex of every byte, no separators.
std::string hexBytes(std::string_view bytes);

/// "9600,115200" (rates) or "COM1, COM3" (with @p prefix "COM"): the numbers in
/// their order, each after @p prefix, between @p separator.
std::string numberList(const std::vector<int>& numbers, std::string_view separator = ",",
                       std::string_view prefix = "");

}  // namespace velorn::cli
