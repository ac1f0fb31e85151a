// Waiting for input on Windows, over the real comm API.
#include <windows.h>

#include "platform/win32/vxext.h"

BOOL VxWaitCommInput(HANDLE hFile, DWORD timeoutUs) {
  // Non-overlapped handles cannot wait on comm events with a time-out; short
  // sleeps between queue checks keep the caller's loop off the processor.
  const DWORD timeoutMs = (timeoutUs + 999) / 1000;
  const DWORD start = GetTickCount();
  for (;;) {
    COMSTAT stat{};
    DWORD errors = 0;
    if (ClearCommError(hFile, &errors, &stat) && stat.cbInQue > 0) return TRUE;
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= timeoutMs) return FALSE;
    Sleep(timeoutMs - elapsed < 2 ? timeoutMs - elapsed : 2);
  }
}
