/*
 * Checks the advice text that permissionHint builds from a DeviceAccess, whose mode, owner, group
 * and membership flags are filled in by hand. One test walks the combinations of mode and
 * membership; the other checks when a udev rule is mentioned and whether an example path goes with
 * it.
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
        "/dev/ttyUSB0", c.mode,       "root",           c.groupIsRoot ? "root" : "dialout",
        c.groupIsRoot,  c.inGroupNow, c.inGroupOnLogin, ""};
    const std::string hint = permissionHint(a);
    SCOPED_TRACE(hint);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(hint.rfind(c.startsWith, 0), 0u);
    // Only the first row expects the command: group access exists, the group is not root, and the
    // user is in it neither now nor on the next login.
    EXPECT_EQ(hint.find("usermod") != std::string::npos,
              c.mode == 0660 && !c.groupIsRoot && !c.inGroupNow && !c.inGroupOnLogin);
  }
}

TEST(PermissionHint, NamesTheExampleUdevRuleOnlyWhereItIsInstalled) {
  const std::string rule = "/usr/share/doc/velorn-scan/examples/60-velorn-serial.rules";
  DeviceAccess a{"/dev/ttyUSB0", 0600, "root", "dialout", false, false, false, rule};
  EXPECT_NE(permissionHint(a).find("(MODE=\"0660\"; an example: " + rule + ")"), std::string::npos)
      << permissionHint(a);
  // Mode 0600 still calls for a rule, but with no example path the parenthesis must close right
  // after the mode.
  a.udevExample.clear();
  EXPECT_NE(permissionHint(a).find("(MODE=\"0660\"),"), std::string::npos) << permissionHint(a);
  // Where joining the group is the fix, a rule is not the advice.
  a = {"/dev/ttyUSB0", 0660, "root", "dialout", false, false, false, rule};
  EXPECT_EQ(permissionHint(a).find("udev"), std::string::npos) << permissionHint(a);
}

}  // namespace
