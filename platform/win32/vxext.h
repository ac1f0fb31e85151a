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
};

/// Every COM number the system knows, ascending, read from the system's own
/// lists without opening any port.
std::vector<VxComPort> VxListComPorts();

/// How an open failed, in terms a user acts on. The same Win32 code can mean
/// different things per OS: a held COM port fails with ERROR_ACCESS_DENIED on
/// Windows, where on Linux that code stands for missing permission.
enum class VxOpenFailure { Absent, Busy, PermissionDenied, NotSerial, Other };

/// @return the kind of an open failure with last error @p code.
VxOpenFailure VxClassifyOpenError(DWORD code);
