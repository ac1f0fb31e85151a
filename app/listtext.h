// How a line of the list is shown when it is long: written once for every view.
// A reply can be a megabyte of noise; laying out that much text in one list item
// or tooltip stalls a window for seconds, so views show a bounded part of it and
// keep the whole line for copying and saving.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ports.h"
#include "scan/scanner.h"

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

/// A reply the scan kept only the start of: a line built from it is not whole,
/// and every view says so beside it with the true count.
struct CutReply {
  std::uint64_t received = 0;  // bytes the read took
  std::uint64_t kept = 0;      // bytes the line was made from
};

/// "[reply cut: 1048576 bytes received, the first 4096 kept]"
std::u16string cutMarker(const CutReply& cut);

/// The item of a line whose reply was cut: as shownLine, but a shortened line
/// ends with cutMarker, whose count is the reply's own and not the kept part's.
std::u16string shownLine(std::u16string_view line, const CutReply& cut,
                         std::size_t limit = kShownLineChars);

/// The tooltip of a line whose reply was cut: tipText, then cutMarker on a row of its own.
std::u16string tipText(std::u16string_view line, const CutReply& cut);

/// The lines @p line stands for when copied or saved: itself whole, then, when
/// its reply was cut, cutMarker on a line of its own.
std::vector<std::u16string> copiedLines(std::u16string_view line,
                                        const std::optional<CutReply>& cut);

/// @p lines as copied and saved: each followed by a line feed; empty for none.
std::u16string linesText(const std::vector<std::u16string>& lines);

/// @p text with each line feed as CR LF, as the Windows clipboard holds text.
std::u16string withCrLf(std::u16string_view text);

/// The tooltip of a list line: tipText (cutMarker included for a cut reply)
/// when the item shows only part of @p line, its reply was cut, or its text is
/// wider than the list (@p fits false); empty when it would only repeat the item.
std::u16string lineTip(std::u16string_view line, const std::optional<CutReply>& cut, bool fits);

/// What the window tells beside its list after a scan of @p ports, one finding a
/// row: ports the system lists that could not be probed (why, and what would
/// help), ports that look like a streaming device or noise, replies that were
/// cut. @p listed: the system's list of ports. Empty when there is nothing to tell.
std::u16string scanNotice(const std::vector<velorn::PortResult>& ports,
                          const std::vector<VxComPort>& listed);

/// The line beside the list that offers to probe ports that appeared after a
/// scan: what came ("COM7 appeared:", "COM7 and COM9 appeared:") and the action
/// ("Probe it", "Probe them"). Both empty for no port.
struct PortOffer {
  std::u16string what, action;
};
PortOffer portOffer(const std::vector<int>& ports);

}  // namespace velorn
