/*
 * Turns scan results into bounded text for list items, tooltips, the clipboard and the notices
 * beside the list. The functions keep no state. Item and tooltip text both cut through cutAt and
 * report what was left out through marker, while copiedLines and linesText keep the line whole. A
 * reply cut by the scan carries its CutReply along, so cutMarker can give the byte counts.
 */
#include "app/listtext.h"

#include <algorithm>

#include "platform/vcl/sysutils.h"
#include "scan/portnotes.h"

namespace velorn {

namespace {

bool isHighSurrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}

// Where to cut near @p at without splitting a surrogate pair.
std::size_t cutAt(std::u16string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  // A high surrogate just before the cut would lose its other half, so the cut moves back one: at
  // 512, with such a unit at index 511, it falls at 511.
  return at > 0 && isHighSurrogate(text[at - 1]) ? at - 1 : at;
}

// Counts UTF-16 units, so a character stored as a surrogate pair adds two.
std::u16string marker(std::size_t leftOut) {
  std::u16string m = u" \u2026 [";
  for (char c : std::to_string(leftOut)) m += char16_t(c);
  m += leftOut == 1 ? u" more character]" : u" more characters]";
  return m;
}

std::u16string number(std::uint64_t n) {
  return asciiToText(std::to_string(n));
}

}  // namespace

std::u16string shownLine(std::u16string_view line, std::size_t limit) {
  if (line.size() <= limit) return std::u16string(line);
  const std::size_t cut = cutAt(line, limit);
  // The count starts from the actual cut: 600 units at limit 512 leave 88, or 89 when the cut
  // moved back.
  return std::u16string(line.substr(0, cut)) + marker(line.size() - cut);
}

std::u16string tipText(std::u16string_view line) {
  const std::size_t end = cutAt(line, kTipChars);
  std::u16string tip;
  // Room for the text, one line feed per row and the marker.
  tip.reserve(end + end / kTipRowChars + 32);
  for (std::size_t row = 0; row < end;) {
    // A row may be one unit short to keep a pair whole, but it still advances. 250 units give rows
    // of 100, 100 and 50.
    const std::size_t next = row + kTipRowChars >= end ? end : cutAt(line, row + kTipRowChars);
    if (row > 0) tip += u'\n';
    tip.append(line.substr(row, next - row));
    row = next;
  }
  if (end < line.size()) tip += marker(line.size() - end);
  return tip;
}

std::u16string cutMarker(const CutReply& cut) {
  return u"[reply cut: " + number(cut.received) + u" bytes received, the first " +
         number(cut.kept) + u" kept]";
}

std::u16string shownLine(std::u16string_view line, const CutReply& cut, std::size_t limit) {
  // A line that fits gets no marker here; lineTip still gives it a tooltip that tells of the cut.
  if (line.size() <= limit) return std::u16string(line);
  return std::u16string(line.substr(0, cutAt(line, limit))) + u" \u2026 " + cutMarker(cut);
}

std::u16string tipText(std::u16string_view line, const CutReply& cut) {
  // A line beyond kTipChars ends up with both markers: characters left out, then bytes received.
  return tipText(line) + u"\n" + cutMarker(cut);
}

std::vector<std::u16string> copiedLines(std::u16string_view line,
                                        const std::optional<CutReply>& cut) {
  std::vector<std::u16string> lines{std::u16string(line)};
  if (cut) lines.push_back(cutMarker(*cut));
  return lines;
}

std::u16string linesText(const std::vector<std::u16string>& lines) {
  std::size_t size = 0;
  for (const auto& line : lines) size += line.size() + 1;
  std::u16string text;
  text.reserve(size);
  for (const auto& line : lines) (text += line) += u'\n';
  return text;
}

// Expects bare line feeds, as linesText adds them: an existing CR LF would become CR CR LF.
std::u16string withCrLf(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), u'\n')));
  for (const char16_t c : text) {
    if (c == u'\n') out += u'\r';
    out += c;
  }
  return out;
}

std::u16string lineTip(std::u16string_view line, const std::optional<CutReply>& cut, bool fits) {
  // Comes before the fit test, because even a short item must tell that its reply was cut.
  if (cut) return tipText(line, *cut);
  if (fits && line.size() <= kShownLineChars) return {};
  return tipText(line);
}

std::u16string scanNotice(const std::vector<velorn::PortResult>& ports,
                          const std::vector<VxComPort>& listed) {
  auto deviceOf = [&](int port) -> const VxComPort* {
    const auto it = std::find_if(listed.begin(), listed.end(),
                                 [port](const VxComPort& p) { return p.number == port; });
    // Points into the caller's vector, which stays unchanged here.
    return it == listed.end() ? nullptr : &*it;
  };
  // Most pressing first: what was not probed at all, then what was found.
  std::vector<std::string> unprobed, kinds, cuts;
  for (const auto& r : ports) {
    const VxComPort* known = deviceOf(r.port);
    const std::string device = known ? known->device : std::string();
    // An on-board port with no UART behind it fails to open by nature: no finding.
    const bool listed = known && !known->noHardware;
    // Qualified because the local vector hides the function of that name.
    if (velorn::unprobed(r, listed)) unprobed.push_back(velorn::unprobedNote(r, device));
    if (auto note = velorn::kindNote(r, device); !note.empty()) kinds.push_back(std::move(note));
    if (auto note = velorn::cutNote(r, device); !note.empty()) cuts.push_back(std::move(note));
  }
  std::u16string notice;
  // Grouped by kind of finding; within a group the order of the ports stays.
  for (const auto* group : {&unprobed, &kinds, &cuts})
    for (const auto& note : *group) {
      if (!notice.empty()) notice += u'\n';
      notice += velorn::utf8ToText(note);
    }
  return notice;
}

PortOffer portOffer(const std::vector<int>& ports) {
  if (ports.empty()) return {};
  std::u16string names;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    // Ports 7, 9 and 12 give "COM7, COM9 and COM12".
    if (i) names += i + 1 == ports.size() ? u" and " : u", ";
    names += u"COM" + utf8ToText(std::to_string(ports[i]));
  }
  return {names + u" appeared:", ports.size() == 1 ? u"Probe it" : u"Probe them"};
}

}  // namespace velorn
