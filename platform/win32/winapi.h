// The Windows communications surface the serial component is written against.
// On Windows the real API stands here; elsewhere our own declarations, implemented
// in platform/posix, keep the component free of #ifdefs.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else

#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using BOOL = int;
using HANDLE = void*;
using HWND = void*;
using HINSTANCE = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPDWORD = DWORD*;
using LPCWSTR = const wchar_t*;
using INT = int;

#ifndef TRUE
// One guard covers both names: a header that defined TRUE earlier is taken to have defined FALSE
// as well.
#define TRUE 1
#define FALSE 0
#endif

// All bits set, as Windows defines it.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))

inline constexpr DWORD MAXDWORD = 0xFFFFFFFFu;
// Access rights are bits: reading and writing together is 0xC0000000.
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
// Windows opens a comm device only with this disposition, since a port cannot be created.
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

// The ABORT bits end pending writes or reads, the CLEAR bits empty the queues. All four together
// make 0x000F.
inline constexpr DWORD PURGE_TXABORT = 0x0001;
inline constexpr DWORD PURGE_RXABORT = 0x0002;
inline constexpr DWORD PURGE_TXCLEAR = 0x0004;
inline constexpr DWORD PURGE_RXCLEAR = 0x0008;
// The line errors ClearCommError reports.
inline constexpr DWORD CE_RXOVER = 0x0001;
// An overrun loses characters in the hardware, while CE_RXOVER means the input queue was full. The
// values are bits and can arrive together: 0x000A is an overrun with a framing error.
inline constexpr DWORD CE_OVERRUN = 0x0002;
inline constexpr DWORD CE_RXPARITY = 0x0004;
inline constexpr DWORD CE_FRAME = 0x0008;
inline constexpr DWORD CE_BREAK = 0x0010;

// Codes, not counts: 0 asks for one stop bit and 1 for one and a half.
inline constexpr BYTE ONESTOPBIT = 0;
inline constexpr BYTE ONE5STOPBITS = 1;
inline constexpr BYTE TWOSTOPBITS = 2;

inline constexpr BYTE NOPARITY = 0;
inline constexpr BYTE ODDPARITY = 1;
inline constexpr BYTE EVENPARITY = 2;
inline constexpr BYTE MARKPARITY = 3;
inline constexpr BYTE SPACEPARITY = 4;

// These go into the two-bit fDtrControl, so a value above 3 would not fit.
inline constexpr DWORD DTR_CONTROL_DISABLE = 0;
inline constexpr DWORD DTR_CONTROL_ENABLE = 1;
inline constexpr DWORD DTR_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD RTS_CONTROL_DISABLE = 0;
inline constexpr DWORD RTS_CONTROL_ENABLE = 1;
inline constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;
// Only RTS has this mode; its value fills both bits of fRtsControl.
inline constexpr DWORD RTS_CONTROL_TOGGLE = 3;

// Values match Windows' own, so a code compares and prints the same on either system.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_BUSY = 170;
inline constexpr DWORD ERROR_OPERATION_ABORTED = 995;
inline constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
inline constexpr DWORD ERROR_BAD_DEVICE = 1200;
inline constexpr DWORD ERROR_TIMEOUT = 1460;
// How a connection to a device server fails, in Windows' own codes
// (ERROR_BAD_NET_RESP: it answered as no RFC 2217 server does).
inline constexpr DWORD ERROR_BAD_NET_RESP = 58;
inline constexpr DWORD ERROR_NETNAME_DELETED = 64;
inline constexpr DWORD ERROR_BAD_NET_NAME = 67;
inline constexpr DWORD ERROR_SEM_TIMEOUT = 121;
inline constexpr DWORD ERROR_CONNECTION_REFUSED = 1225;
inline constexpr DWORD ERROR_NETWORK_UNREACHABLE = 1231;
inline constexpr DWORD ERROR_HOST_UNREACHABLE = 1232;
inline constexpr DWORD ERROR_CONNECTION_ABORTED = 1236;

inline constexpr INT SW_SHOWNORMAL = 1;

// Device control block, laid out as Windows lays it out: the flag bits share one
// 32-bit word right after BaudRate.
struct DCB {
  // Windows expects the caller to set this to sizeof(DCB) before passing the block on.
  DWORD DCBlength;
  DWORD BaudRate;
  // The widths from here to fDummy2 add up to 32. With fields allocated from the low bit,
  // fDtrControl takes bits 4 and 5 and fRtsControl bits 12 and 13.
  DWORD fBinary : 1;
  // Switches parity checking on or off; the scheme itself is chosen by Parity below.
  DWORD fParity : 1;
  DWORD fOutxCtsFlow : 1;
  DWORD fOutxDsrFlow : 1;
  DWORD fDtrControl : 2;
  DWORD fDsrSensitivity : 1;
  DWORD fTXContinueOnXoff : 1;
  DWORD fOutX : 1;
  DWORD fInX : 1;
  DWORD fErrorChar : 1;
  DWORD fNull : 1;
  DWORD fRtsControl : 2;
  // When set, Windows fails further reads and writes after a line error until ClearCommError is
  // called.
  DWORD fAbortOnError : 1;
  DWORD fDummy2 : 17;
  WORD wReserved;
  // The two limits measure different things: XonLim counts bytes still queued, XoffLim the free
  // room left in the queue.
  WORD XonLim;
  WORD XoffLim;
  BYTE ByteSize;
  BYTE Parity;
  // Takes the codes above, so 2 means two stop bits but 1 does not mean one.
  BYTE StopBits;
  char XonChar;
  char XoffChar;
  char ErrorChar;
  char EofChar;
  char EvtChar;
  WORD wReserved1;
};
using LPDCB = DCB*;

struct COMSTAT {
  DWORD fCtsHold : 1;
  DWORD fDsrHold : 1;
  DWORD fRlsdHold : 1;
  DWORD fXoffHold : 1;
  DWORD fXoffSent : 1;
  DWORD fEof : 1;
  DWORD fTxim : 1;
  // Pads the seven flags to 32 bits, which puts cbInQue at offset 4.
  DWORD fReserved : 25;
  // Bytes received but not yet read; VxWaitCommInput polls until this is above 0.
  DWORD cbInQue;
  DWORD cbOutQue;
};
using LPCOMSTAT = COMSTAT*;

struct COMMTIMEOUTS {
  // Milliseconds allowed between two bytes. A total time-out is the multiplier times the bytes
  // asked for, plus the constant: 10 bytes at 2 with a constant of 50 gives 70 ms.
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
};
using LPCOMMTIMEOUTS = COMMTIMEOUTS*;

// In the Windows API failure is INVALID_HANDLE_VALUE, not null, so a null test would miss it.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPVOID lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL CloseHandle(HANDLE hObject);
BOOL GetCommState(HANDLE hFile, LPDCB lpDCB);
BOOL SetCommState(HANDLE hFile, LPDCB lpDCB);
BOOL GetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts);
BOOL SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts);
BOOL PurgeComm(HANDLE hFile, DWORD dwFlags);
// Fetching the errors also clears them, so a caller has to keep any bits it still needs.
BOOL ClearCommError(HANDLE hFile, LPDWORD lpErrors, LPCOMSTAT lpStat);
// By Windows' rules a read that times out still succeeds, so the byte count, not the result, shows
// what arrived.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPVOID lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPVOID lpOverlapped);
void Sleep(DWORD dwMilliseconds);
// Read this straight after the failing call, as later calls may replace the value.
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);
// The result is a status rather than a usable handle: in the Windows API a value above 32 means
// success.
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                        LPCWSTR lpDirectory, INT nShowCmd);

#endif  // _WIN32
