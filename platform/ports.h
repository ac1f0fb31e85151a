// The ports a user can scan: what the system lists, how a user names them, and
// how the comm API and VISA name them. Bodies: ports.cpp (the same on every OS),
// posix/ports.cpp and win32/ports_win.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// What the system knows of the USB device behind a port. Strings come from the
/// device itself and may hold anything.
struct VxUsbInfo {
  std::string vid;  // 4 lowercase hex digits
  std::string pid;
  std::string manufacturer;  // empty when the device does not say
  std::string product;
  std::string serial;
  std::string byId;  // Linux: the /dev/serial/by-id link to the tty
  // Linux: where it is plugged, as the bus-port path of its USB interface
  // ("1-1.4.2:1.0"); identical adapters without serial numbers differ only here.
  std::string location;
};

/// One COM number the system knows.
struct VxComPort {
  int number = 0;           // n of COMn
  std::string device;       // what stands behind it: /dev/ttyUSB0 (or the VELORN_COM_DIR
                            // link) on Linux, the kernel's \Device\... name on Windows
  std::wstring openName;    // the name CreateFileW takes for it
  bool exists = true;       // false when the entry's device is gone (a dangling link)
  bool noHardware = false;  // an on-board port the kernel keeps with no UART behind it
  std::optional<VxUsbInfo> usb;
  std::string friendlyName;  // Windows: "USB Serial Port (COM3)"; empty on Linux
  std::string byPath;        // Linux: the /dev/serial/by-path link to the tty
  std::string named;         // the path the user named it by (--device); empty for the map's
};

/// Every COM number the system knows, ascending, read from the system's own
/// lists without opening any port.
std::vector<VxComPort> VxListComPorts();

/// Makes the device a user named by @p path reachable as a COM number for the
/// rest of the process. Linux: any tty path (a /dev/serial/by-id or by-path link,
/// /dev/ttyUSB3); a device the map holds keeps its number, any other gets the
/// next number after the map's. Windows: COMn or \\.\COMn.
/// @return that number; 0 when @p path names no device, with @p why saying so.
int VxNamePort(const std::string& path, std::string& why);

/// The VISA resource name a script opens COM @p com by: "ASRL/dev/ttyUSB0::INSTR"
/// (the device path @p device) on Linux, "ASRL3::INSTR" on Windows.
std::string VxVisaResourceName(int com, const std::string& device);

/// What stands behind COM @p number now, for a trace: the map's path and the
/// device it leads to on Linux ("/tmp/d/com3 -> /dev/pts/4"), the kernel's
/// device on Windows ("\Device\Serial0"); empty when nothing does.
std::string VxComDeviceOf(int number);

/// Where ports were looked for, for a user told there are none
/// ("no /dev/ttyS*, /dev/ttyUSB* or /dev/ttyACM* devices").
std::string VxComSearchDescription();

/// @return "\\.\COMn", the name the comm API opens COM @p number by.
std::wstring VxComOpenName(int number);

/// @return n for "\\.\COMn" or "COMn" (case-insensitive, leading zeros allowed, n >= 1),
/// else 0.
int VxComNumber(std::wstring_view name);
