/*
 * Checks that the advice given for a serial device the user may not open fits its mode bits, its
 * owning group and the user's membership now and at the next login.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/posix/failure_p.h"

using namespace velorn::posix;

namespace {

TEST(PermissionHint, AdvisesOnlyWhatWouldHelp) {
  struct Case {
    mode_t mode;
    bool groupIsRoot, inGroupNow, inGroupOnLogin;
    std::string startsWith;
  };
  for (const Case& c : {
           Case{0660, false, false, false, "your user must belong to the group 'dialout'"},
           Case{0660, false, false, true, "you were added to the group 'dialout'"},
           Case{0660, false, true, true, "the group 'dialout' owns /dev/ttyUSB0 and you are in"},
           Case{0600, false, false, false, "only root may open /dev/ttyUSB0 (owner root, "},
           Case{0640, false, false, false, "only root may open"},  // read alone is no use
           Case{0660, true, false, false, "only root may open"},   // no usermod into root
       }) {
    DeviceAccess a{
        "/dev/ttyUSB0", c.mode,       "root",          c.groupIsRoot ? "root" : "dialout",
        c.groupIsRoot,  c.inGroupNow, c.inGroupOnLogin};
    const std::string hint = permissionHint(a);
    SCOPED_TRACE(hint);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(hint.rfind(c.startsWith, 0), 0u);
    // Only the first row expects the command: group access is there, and joining the group is the
    // one thing lacking.
    EXPECT_EQ(hint.find("usermod") != std::string::npos,
              c.mode == 0660 && !c.groupIsRoot && !c.inGroupNow && !c.inGroupOnLogin);
  }
}

}  // namespace
