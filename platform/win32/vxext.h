// A few services the serial component and the scanners need beyond the plain comm
// API, with one implementation per OS (posix/ and win32/).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/deadline.h"
#include "platform/win32/winapi.h"

/// Reads one byte into @p byte: the first queued at once, or else the first to
/// arrive before @p deadline, waiting with the system's own means.
/// @return true when a byte was read; false when the deadline passed first or the
///         device is gone (then only at the deadline, so a caller's loop never spins).
bool VxReadCommByte(HANDLE hFile, char& byte, const velorn::Deadline& deadline);

/// Ends every wait of the comm layer at once, those in progress and all later
/// ones, for the rest of the process: a read returns what came so far, a wait
/// for a byte returns false. Safe to call from a signal or console handler.
void VxCancelWaits();

/// @return true once VxCancelWaits was called.
bool VxWaitsCancelled();

/// Whether CreateFileW may open a port that another program has open without
/// a lock (a terminal program, a shell's redirection); by default such a port
/// is busy, as a held port is on Windows. Locks are honoured whatever this says.
void VxOpenHeldUnlockedPorts(bool allow);

/// @return the system's description of the calling thread's last error, in UTF-8
///         ("No such file or directory"); empty when there is none.
std::string VxLastErrorText();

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

/// How an open failed, in terms a user acts on. The same Win32 code can mean
/// different things per OS: a held COM port fails with ERROR_ACCESS_DENIED on
/// Windows, where on Linux that code stands for missing permission.
enum class VxOpenFailure { Absent, Busy, PermissionDenied, NotSerial, Other };

/// @return the kind of an open failure with last error @p code.
VxOpenFailure VxClassifyOpenError(DWORD code);
