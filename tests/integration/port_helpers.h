// Helpers for tests that drive the component on any platform (no POSIX calls):
// the Linux tests over ptys and the Windows tests under Wine share them.
#pragma once

#include <chrono>

#include "serial/vxcomport.h"

namespace velorn::testing {

/// Sets @p port up for COM @p com with boxes off and CR as terminator.
inline void quiet(TVXComPort& port, int com, DWORD responseTime = 100) {
  port.SetShowErrors(false);
  port.SetPort(com);
  port.SetEndOfResponse("#13");
  port.SetResponseTime(responseTime);
}

inline double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace velorn::testing
