// Port names for users on Linux: VISA takes the device path.
#include "platform/posix/devicemap.h"
#include "platform/win32/vxports.h"

// The unnamed port number is ignored: /dev/ttyUSB0 gives ASRL/dev/ttyUSB0::INSTR.
std::string VxVisaResourceName(int, const std::string& device) {
  return "ASRL" + device + "::INSTR";
}

// With a directory from the environment, the text names it and its problem, or the lack of links
// if comDirProblem reports none; otherwise it lists the device patterns.
std::string VxComSearchDescription() {
  if (const char* dir = velorn::posix::comDirFromEnv()) {
    const std::string problem = velorn::posix::comDirProblem(dir);
    return std::string("VELORN_COM_DIR is set, and ") + dir +
           (problem.empty() ? " holds no links com1 to com100" : " " + problem) +
           " (unset it to scan the machine's own ports)";
  }
  return "no /dev/ttyS*, /dev/ttyUSB* or /dev/ttyACM* devices (is the adapter plugged in and "
         "its driver loaded? see: dmesg)";
}
