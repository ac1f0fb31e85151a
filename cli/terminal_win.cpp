/*
 * Measures the visible window of the console behind a stream: 0 columns when redirected, 80 when
 * the console gives no size.
 */
#include <io.h>
#include <windows.h>

#include "cli/terminal.h"

namespace velorn::cli {

int terminalColumns(std::FILE* stream) {
  const int fd = ::_fileno(stream);
  if (!::_isatty(fd)) return 0;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (!::GetConsoleScreenBufferInfo(h, &info)) return 80;
  // Both edges are inclusive: Left 0 and Right 79 make 80.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace velorn::cli
