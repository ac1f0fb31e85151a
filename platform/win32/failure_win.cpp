// What a Win32 error code means, in the system's words.
#include <windows.h>

#include <string>

#include "platform/failure.h"
#include "platform/vcl/sysutils.h"

namespace {

std::string systemText(DWORD code) {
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
  return out;
}

}  // namespace

// Windows refuses a second open of a COM port with "access denied": the port is
// held by another program, not closed to this user.
const VxOpenFailure VxAccessDeniedOnOpen = VxOpenFailure::Busy;

VxFailure VxTakeLastFailure() {
  const DWORD code = GetLastError();
  std::string text = systemText(code);
  SetLastError(code);  // the lookup may have changed it
  // The system's words are all Windows says; they are the reason too.
  return {code, static_cast<long>(code), text, text};
}
