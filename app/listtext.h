// How a line of the list is shown when it is long: written once for every view.
// A reply can be a megabyte of noise; laying out that much text in one list item
// or tooltip stalls a window for seconds, so views show a bounded part of it and
// keep the whole line for copying and saving.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velorn {

/// Characters of a line a list item shows; the rest is replaced by a marker.
constexpr std::size_t kShownLineChars = 512;
/// Characters of a line a tooltip shows, in rows of kTipRowChars.
constexpr std::size_t kTipChars = 4096;
constexpr std::size_t kTipRowChars = 100;

/// @return @p line itself when it has at most @p limit characters, else its first
/// @p limit characters (never half a surrogate pair) and " … [n more characters]".
std::u16string shownLine(std::u16string_view line, std::size_t limit = kShownLineChars);

/// @return the first kTipChars characters of @p line broken into rows of
/// kTipRowChars (a reply without blanks cannot be word-wrapped), with the marker
/// of shownLine when the line is longer.
std::u16string tipText(std::u16string_view line);

}  // namespace velorn
