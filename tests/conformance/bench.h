// Where the conformance suite's instruments come from: on Linux the suite brings
// up the bench of tests/windows/bench.args itself; under Wine run-wine.sh has.
#pragma once

namespace velorn::conformance {

/// Makes the bench's instruments reachable as their COM numbers.
void bringUpBench();

/// @return true when the Windows API is Wine's, which differs from Windows in a
///         few cases the suite then skips.
bool underWine();

/// A COM number mapped to a device that is gone, where the platform can have one.
inline constexpr int kGoneCom = 9;

}  // namespace velorn::conformance
