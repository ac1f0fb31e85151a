// A bench of misbehaving devices, for tests and benchmarks that check a scan
// survives them: nothing lost, nothing left held, memory bounded.
#pragma once

#include <cstddef>

#include "sim/bench.h"

namespace velorn::sim {

inline constexpr char kFaultFirstIdn[] = "VELORN,FIRST,1,1.0";  // answers at 9600 only
inline constexpr char kFaultLastIdn[] = "VELORN,LAST,2,1.0";    // answers at 19200 only
inline constexpr char kFaultBriefIdn[] = "VELORN,BRIEF,3,1.0";  // answers, then vanishes
inline constexpr char kFaultGrabbedIdn[] = "VELORN,GRABBED,4,1.0";
inline constexpr char kFaultAppearingIdn[] = "VELORN,LATE,5,1.0";

/// The COM numbers of the fault bench, in port order.
struct FaultBench {
  int first = 0;             // a plain instrument before the faults
  int unplugMidRead = 0;     // vanishes as its first query arrives, its link with it
  int answerThenVanish = 0;  // answers both queries at the first rate, vanishes at the next
                             // (its link dangles)
  int flood = 0;             // once queried, streams without a terminator, forever
  int huge = 0;              // answers every query with hugeBytes and no terminator
  int garbage = 0;           // answers with NUL, C1 and 0x80-0xFF bytes
  int chatty = 0;            // sends measurements on its own, never answers
  int busy = 0;              // held by another program from the start
  int grabbed = 0;           // taken by another program during the first rate
  int notATerminal = 0;      // a regular file
  int dangling = 0;          // a link to nothing
  int appearing = 0;         // plugged in when the first port is first queried
  int last = 0;              // a plain instrument after the faults: its lines must be exact
};

/// Puts the fault bench on @p bench at consecutive COM numbers from @p firstCom.
FaultBench addFaultBench(Bench& bench, int firstCom = 1, std::size_t hugeBytes = 1 << 20);

}  // namespace velorn::sim
