// The OS's own error on Windows is the Win32 code itself.
#include <windows.h>

#include "platform/win32/vxerror.h"
#include "platform/win32/vxext.h"

long VxLastOsError() {
  return static_cast<long>(GetLastError());
}

std::string VxLastOsErrorText() {
  return VxLastErrorText();
}
