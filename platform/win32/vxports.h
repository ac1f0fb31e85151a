// How COM ports are named to a user, in the terms of the OS the scan runs on.
#pragma once

#include <string>

/// The VISA resource name a script opens COM @p com by: "ASRL/dev/ttyUSB0::INSTR"
/// (the device path @p device) on Linux, "ASRL3::INSTR" on Windows.
std::string VxVisaResourceName(int com, const std::string& device);

/// Where ports were looked for, for a user told there are none
/// ("no /dev/ttyS*, /dev/ttyUSB* or /dev/ttyACM* devices").
std::string VxComSearchDescription();
