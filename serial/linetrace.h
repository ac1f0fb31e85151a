// What the lines' traces say of settings, shared by the comm API's line and the
// network's (platform/trace.h writes the lines).
#pragma once

#include <string>

#include "serial/line.h"

namespace velorn {

/// "1", "1.5" or "2", as a frame names its stop bits.
inline const char* stopBitsName(TStopBits stopBits) {
  return stopBits == sbTwo ? "2" : stopBits == sbOneAndHalf ? "1.5" : "1";
}

/// "9600 baud 8N1, flow none"
inline std::string traceSettings(const LineSettings& s) {
  const char parity = "NEOMS"[s.parity <= parSpace ? s.parity : 0];
  const char* flow = s.handshake == hsHardware    ? "hardware (CTS, RTS toggle)"
                     : s.handshake == hsAssertAll ? "none, DTR and RTS on"
                                                  : "none";
  return std::to_string(s.baud) + " baud " + std::to_string(s.dataBits) + parity +
         stopBitsName(s.stopBits) + ", flow " + flow;
}

}  // namespace velorn
