#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/terminal.h"

namespace velorn::cli {

int terminalColumns(std::FILE* stream) {
  const int fd = ::fileno(stream);
  if (!::isatty(fd)) return 0;
  winsize size{};
  // A terminal that does not tell its size (a bare pty) gets the classic width.
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

}  // namespace velorn::cli
