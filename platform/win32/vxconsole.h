// The terminal services velorn-scan needs, with one implementation per OS
// (posix/console.cpp: signals and isatty; win32/console_win.cpp: the console API).
#pragma once

#include <cstdio>

/// Calls @p handler when the user interrupts the program (Ctrl-C, Ctrl-Break,
/// SIGTERM, the console closing). The handler runs on a signal or console
/// thread: it may only set atomics.
void VxOnInterrupt(void (*handler)());

/// @return true when @p stream is a terminal (a console on Windows).
bool VxIsTerminal(std::FILE* stream);

/// Lets @p stream take the cursor controls of a progress line (CR, ESC [K).
/// @return false when the terminal cannot, so callers fall back to plain CR.
bool VxEnableTerminalControls(std::FILE* stream);
