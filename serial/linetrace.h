// What the lines' traces say of settings, shared by the comm API's line and the
// network's (platform/trace.h writes the lines).
#pragma once

#include <string>

#include "serial/line.h"

namespace velorn {

/// "9600 baud 8N1, flow none"
inline std::string traceSettings(const LineSettings& s) {
  const char parity = s.parity == parEven ? 'E' : s.parity == parOdd ? 'O' : 'N';
  const char* flow = s.handshake == hsHardware    ? "hardware (CTS, RTS toggle)"
                     : s.handshake == hsAssertAll ? "none, DTR and RTS on"
                                                  : "none";
  return std::to_string(s.baud) + " baud " + std::to_string(s.dataBits) + parity +
         std::to_string(s.stopBits) + ", flow " + flow;
}

}  // namespace velorn
