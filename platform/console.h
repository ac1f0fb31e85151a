// The terminal services velorn-scan needs, with one implementation per OS
// (posix/console.cpp: signals and isatty; win32/console_win.cpp: the console API).
#pragma once

#include <cstddef>
#include <cstdio>

/// Calls @p handler with the signal's number when the user or the system asks
/// the program to stop (Ctrl-C, Ctrl-Break, a terminate request, a hang-up,
/// the console closing). The handler runs on a signal or console thread: it
/// may only set atomics. From then on a reader of the output that goes away
/// shows as EPIPE on the write instead of ending the process on the spot.
void VxOnInterrupt(void (*handler)(int signal));

/// Opens the null device on standard descriptors that are closed, so that no
/// port opened later can take the place of standard output.
/// @return whether standard output was closed.
bool VxGuardStandardStreams();

/// Raises the soft limit of open descriptors to the hard one, where there is
/// such a limit. @return how many more the process may open now: the limit
/// less those already open, inherited ones included (SIZE_MAX for no limit).
std::size_t VxRaiseOpenFileLimit();

/// @return true when @p stream is a terminal (a console on Windows).
bool VxIsTerminal(std::FILE* stream);

/// The width in columns of the terminal @p stream writes to; 0 when it is no
/// terminal.
int VxTerminalColumns(std::FILE* stream);

/// Lets @p stream take the cursor controls of a progress line (CR, ESC [K).
/// @return false when the terminal cannot, so callers fall back to plain CR.
bool VxEnableTerminalControls(std::FILE* stream);
