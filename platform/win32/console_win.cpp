// The console on Windows: control events instead of signals, console modes
// instead of isatty.
#include <windows.h>
// clang-format off
#include <io.h>
// clang-format on

#include <atomic>

#include "platform/win32/vxconsole.h"

namespace {
std::atomic<void (*)()> g_handler{nullptr};

BOOL WINAPI onControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      if (auto* handler = g_handler.load()) handler();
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

void VxOnInterrupt(void (*handler)()) {
  g_handler = handler;
  SetConsoleCtrlHandler(onControl, TRUE);
}

bool VxIsTerminal(std::FILE* stream) {
  DWORD mode = 0;
  return GetConsoleMode(consoleOf(stream), &mode) != 0;
}

bool VxEnableTerminalControls(std::FILE* stream) {
  const HANDLE console = consoleOf(stream);
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode)) return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  // Consoles before Windows 10 refuse the flag: they get plain carriage returns.
  return SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}
