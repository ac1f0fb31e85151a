// The one place where OS errors become the Win32 codes callers test for, with
// the words a user acts on.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/win32/winapi.h"

namespace velorn::posix {

/// Maps an errno value to the Win32 error code the same failure has on Windows.
DWORD win32ErrorFromErrno(int err);

/// Records a failure for GetLastError()/VxTakeLastFailure(): @p code with @p reason;
/// @p osError is the errno behind it (0 when the failure is our own finding).
void setLastFailure(DWORD code, std::string reason, int osError = 0);

/// Records errno @p err as the last failure, with the OS's own description.
void setLastErrno(int err);

/// Records an open of @p device refused with errno @p err for lack of permission,
/// saying what would let this user in.
void setPermissionFailure(const std::string& device, int err);

/// Records an open of @p device refused with errno @p err because another
/// program holds it, naming that program where the system tells.
void setBusyFailure(const std::string& device, int err);

/// What decides whether joining the device's group helps.
struct DeviceAccess {
  std::string device;  // the real device path
  mode_t mode = 0;     // its permission bits
  std::string owner;   // user name (or number) owning it
  std::string group;   // group name (or number) owning it
  bool groupIsRoot = false;
  bool inGroupNow = false;      // this process has the group
  bool inGroupOnLogin = false;  // the user's next login would have it
  std::string udevExample;      // the installed example rule, where there is one
};

/// The advice after "Permission denied", e.g. "... sudo usermod -aG dialout $USER ...".
std::string permissionHint(const DeviceAccess& access);

}  // namespace velorn::posix
