// The console on Windows: control events instead of signals, console modes
// instead of isatty.
#include <windows.h>
// clang-format off
#include <io.h>
// clang-format on

#include <atomic>
#include <csignal>
#include <cstdint>

#include "platform/console.h"

namespace {
std::atomic<void (*)(int)> g_handler{nullptr};

// The C runtime's numbers for the same requests, as a POSIX program gets them.
int signalFor(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
      return SIGINT;
    case CTRL_BREAK_EVENT:
      return SIGBREAK;
    default:
      return SIGTERM;
  }
}

BOOL WINAPI onControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      if (auto* handler = g_handler.load()) handler(signalFor(type));
      // Handled: the scan ends after the rate in progress and cleans up. For a
      // closing console Windows ends the process when this returns anyway.
      return TRUE;
    default:
      return FALSE;
  }
}

HANDLE consoleOf(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}
}  // namespace

void VxOnInterrupt(void (*handler)(int signal)) {
  g_handler = handler;
  SetConsoleCtrlHandler(onControl, TRUE);
}

// A handle is no descriptor number here: a port opened later cannot take
// standard output's place, and a closed standard output has no handle.
bool VxGuardStandardStreams() {
  const intptr_t out = _get_osfhandle(1);
  return out == -1 || out == -2;
}

// Windows has no per-process limit of open handles to raise.
std::size_t VxRaiseOpenFileLimit() {
  return SIZE_MAX;
}

bool VxIsTerminal(std::FILE* stream) {
  DWORD mode = 0;
  return GetConsoleMode(consoleOf(stream), &mode) != 0;
}

int VxTerminalColumns(std::FILE* stream) {
  if (!_isatty(_fileno(stream))) return 0;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(consoleOf(stream), &info)) return 80;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool VxEnableTerminalControls(std::FILE* stream) {
  const HANDLE console = consoleOf(stream);
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode)) return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  // Consoles before Windows 10 refuse the flag: they get plain carriage returns.
  return SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}
