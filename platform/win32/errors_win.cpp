// What a Win32 error code means, in the system's words and in ours.
#include <windows.h>

#include <string>

#include "platform/failure.h"
#include "platform/vcl/sysutils.h"

std::string VxLastErrorText() {
  const DWORD code = GetLastError();
  if (code == 0) return {};
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string out = n && text ? velorn::wideToUtf8(std::wstring_view(text, n)) : std::string();
  if (text) LocalFree(text);
  while (!out.empty() &&
         (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  SetLastError(code);
  return out;
}

VxOpenFailure VxClassifyOpenError(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return VxOpenFailure::Absent;
    // Windows refuses a second open of a COM port with "access denied": the
    // port is held by another program, not closed to this user.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return VxOpenFailure::Busy;
    case ERROR_BAD_DEVICE:
      return VxOpenFailure::NotSerial;
    default:
      return VxOpenFailure::Other;
  }
}

long VxLastOsError() {
  return static_cast<long>(GetLastError());
}

std::string VxLastOsErrorText() {
  return VxLastErrorText();
}
