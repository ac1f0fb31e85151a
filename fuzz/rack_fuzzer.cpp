// A rack file is whatever a user or another program left in it: it reads as
// instruments or as one usage error, the rack written back reads as the same
// instruments, and neither the rules nor the comparison let a reply break a line.
#include <algorithm>
#include <string>

#include "cli/rack.h"
#include "fuzz/fuzz_input.h"

using namespace velorn;
using namespace velorn::cli;

namespace {

bool sameEntry(const RackEntry& a, const RackEntry& b) {
  return a.com == b.com && a.port == b.port && a.device == b.device && a.baud == b.baud &&
         a.identification == b.identification && a.identity.maker == b.identity.maker &&
         a.identity.model == b.identity.model && a.identity.serial == b.identity.serial &&
         a.identity.firmware == b.identity.firmware && a.usb.has_value() == b.usb.has_value() &&
         (!a.usb || (a.usb->serial == b.usb->serial && a.usb->location == b.usb->location));
}

bool validUtf8(const RackEntry& e) {
  return fuzz::isStrictUtf8(e.port + e.device + e.path + e.identification + e.identity.maker +
                            e.identity.model + e.identity.serial + e.identity.firmware +
                            (e.usb ? e.usb->serial + e.usb->location + e.usb->byId : ""));
}

// Every line a comment or a rule whose link stays a plain name inside the directory.
void checkRules(const std::string& rules) {
  std::size_t start = 0;
  while (start < rules.size()) {
    const std::size_t end = rules.find('\n', start);
    FUZZ_REQUIRE(end != std::string::npos, "the rules end without a line break");
    const std::string line = rules.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    FUZZ_REQUIRE(line.rfind("SUBSYSTEM==\"tty\", ", 0) == 0, "a line that is no rule");
    const std::string link = "SYMLINK+=\"instruments/";
    const auto at = line.find(link);
    FUZZ_REQUIRE(at != std::string::npos && line.back() == '"', "a rule without its link");
    const std::string name = line.substr(at + link.size(), line.size() - at - link.size() - 1);
    FUZZ_REQUIRE(!name.empty() && name.front() != '.' && name.front() != '-',
                 "a link name that starts like a path or an option");
    FUZZ_REQUIRE(std::all_of(name.begin(), name.end(),
                             [](char c) {
                               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                      c == '.' || c == '_' || c == '-';
                             }),
                 "a link name with a character outside a-z 0-9 . _ -");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = fuzz::bytesOf(data, size);
  std::vector<RackEntry> entries;
  try {
    entries = parseRack(text, "--verify", "rack.json");
  } catch (const UsageError&) {
    return 0;
  }
  checkRules(udevRules(entries, "rack.json"));

  // Written back, a rack of valid text reads as the same instruments.
  if (std::all_of(entries.begin(), entries.end(), validUtf8)) {
    const auto again = parseRack(rackDocument(entries), "--verify", "rack.json");
    FUZZ_REQUIRE(again.size() == entries.size(), "the rack written back lost instruments");
    for (std::size_t i = 0; i < again.size(); ++i)
      FUZZ_REQUIRE(sameEntry(again[i], entries[i]), "the rack written back changed one");
  }

  // One line per change, against itself and against nothing.
  for (const auto& found : {entries, std::vector<RackEntry>{}}) {
    const auto changes = compareRack(entries, found);
    const std::string lines = verifyText(changes);
    FUZZ_REQUIRE(std::size_t(std::count(lines.begin(), lines.end(), '\n')) == changes.size(),
                 "a change told on more or fewer lines than one");
  }
  return 0;
}
