// An instrument's identification (the reply to "*IDN?") read as its four
// fields, for the serial scan and the LAN module alike, and matched against
// what a user looks for.
#pragma once

#include <string>
#include <string_view>

namespace velorn {

/// The identification's four fields (IEEE 488.2 *IDN?), blanks around each
/// trimmed: empty where the reply has fewer, the rest kept in the last where it
/// has more.
struct Identity {
  std::string maker, model, serial, firmware;
};
Identity splitIdentity(std::string_view reply);

/// @p id has every field @p wanted names, compared without regard to ASCII
/// case; a field left empty in @p wanted matches any.
bool identityMatches(const Identity& wanted, const Identity& id);

}  // namespace velorn
