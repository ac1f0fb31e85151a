// COM port names in the comm API's own spelling, the same on every OS.
#include "platform/ports.h"

// Builds the device path for a COM number and parses such names back, with 0 for no match.
std::wstring VxComOpenName(int number) {
  return L"\\\\.\\COM" + std::to_wstring(number);
}

int VxComNumber(std::wstring_view name) {
  constexpr std::wstring_view kDevicePrefix = L"\\\\.\\";
  if (name.substr(0, kDevicePrefix.size()) == kDevicePrefix)
    name.remove_prefix(kDevicePrefix.size());
  // Guarantees the three indexed letters and at least one digit.
  if (name.size() < 4) return 0;
  auto upper = [](wchar_t c) { return (c >= L'a' && c <= L'z') ? wchar_t(c - L'a' + L'A') : c; };
  if (upper(name[0]) != L'C' || upper(name[1]) != L'O' || upper(name[2]) != L'M') return 0;
  long long n = 0;
  for (wchar_t c : name.substr(3)) {
    if (c < L'0' || c > L'9') return 0;
    n = n * 10 + (c - L'0');
    // Tested after each digit, so long input cannot overflow n: COM1000000 passes, COM1000001
    // gives 0.
    if (n > 1'000'000) return 0;
  }
  return static_cast<int>(n);
}
