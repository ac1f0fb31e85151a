// How COM ports are named to a user, in the terms of the OS the scan runs on.
#pragma once

#include <string>
#include <string_view>

/// The VISA resource name a script opens COM @p com by: "ASRL/dev/ttyUSB0::INSTR"
/// (the device path @p device) on Linux, "ASRL3::INSTR" on Windows.
std::string VxVisaResourceName(int com, const std::string& device);

/// Where ports were looked for, for a user told there are none
/// ("no /dev/ttyS*, /dev/ttyUSB* or /dev/ttyACM* devices").
std::string VxComSearchDescription();

/// @return "\\.\COMn", the name the comm API opens COM @p number by.
std::wstring VxComOpenName(int number);

/// @return n for "\\.\COMn" or "COMn" (case-insensitive, leading zeros allowed, n >= 1),
/// else 0.
int VxComNumber(std::wstring_view name);
