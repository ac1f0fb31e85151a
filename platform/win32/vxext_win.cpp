// The extension services on Windows, over the real comm API.
#include <windows.h>

#include <string>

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

std::string VxLastErrorText() {
  const DWORD code = GetLastError();
  if (code == 0) return {};
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string out;
  if (n && text) {
    const int len =
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(len));
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), out.data(), len, nullptr, nullptr);
    LocalFree(text);
  }
  while (!out.empty() &&
         (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  SetLastError(code);
  return out;
}
