// Our UTF-16 text as the wide strings the Win32 calls take (wchar_t is 16 bits
// on Windows, so this only changes the type).
#pragma once

#include <string>

inline std::wstring toWide(const std::u16string& s) {
  return std::wstring(s.begin(), s.end());
}
