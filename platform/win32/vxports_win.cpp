// Port names for users on Windows: VISA numbers serial ports as COM does.
#include "platform/win32/vxports.h"

std::string VxVisaResourceName(int com, const std::string&) {
  return "ASRL" + std::to_string(com) + "::INSTR";
}

std::string VxComSearchDescription() {
  return "the system lists no COM ports (is the adapter plugged in and its driver installed? "
         "see the Device Manager)";
}
