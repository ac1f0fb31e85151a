#include <windows.h>

#include "bench.h"

namespace velorn::conformance {

void bringUpBench() {}  // run-wine.sh serves the instruments

bool underWine() {
  static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
  return wine;
}

}  // namespace velorn::conformance
