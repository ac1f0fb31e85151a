// DCB <-> termios, as pure functions the table tests drive directly.
//
// This header pulls in the kernel's termios2 (asm/termbits.h), which clashes with
// glibc's <termios.h>: include it only where termios2 is used.
#pragma once

#include <asm/termbits.h>

#include "platform/win32/winapi.h"

namespace velorn::posix {

/// What the modem-control lines should do, as far as Linux can express it.
struct ModemLines {
  enum class Rts { Off, On, Toggle };
  bool dtr = false;
  Rts rts = Rts::Off;
};

/// @return the Bxxx code for a standard rate, or BOTHER for any other.
unsigned baudCode(DWORD baud);

/// @return the rate a termios2 carries (standard code or BOTHER's c_ospeed).
DWORD baudFromTermios(const termios2& tio);

/// Applies a DCB to @p tio in raw mode (no echo, no line editing, no translation,
/// reads return what is queued). @return false when the DCB asks for something no
/// line can do (rate 0, byte size outside 5..8, unknown parity or stop bits) or
/// that Windows refuses (1.5 stop bits with 6 to 8 data bits, 2 with 5).
bool applyDcb(const DCB& dcb, termios2& tio);

/// The modem lines a DCB's DTR/RTS control fields ask for.
ModemLines modemLinesFor(const DCB& dcb);

/// Fills @p dcb from a line's termios and the DTR/RTS control last set on it.
void dcbFromTermios(const termios2& tio, DWORD dtrControl, DWORD rtsControl, DCB& dcb);

}  // namespace velorn::posix
