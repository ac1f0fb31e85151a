// The one place where OS errors become the Win32 codes callers test for.
#pragma once

#include <string>

#include "platform/win32/winapi.h"

namespace velorn::posix {

/// Maps an errno value to the Win32 error code the same failure has on Windows.
DWORD win32ErrorFromErrno(int err);

/// Records a failure for GetLastError()/VxLastErrorText(): @p code with @p reason.
void setLastFailure(DWORD code, std::string reason);

/// Records errno @p err as the last failure, with the OS's own description.
void setLastErrno(int err);

}  // namespace velorn::posix
