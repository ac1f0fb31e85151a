#include "sim/line_speed.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace velorn::sim {

namespace {

int ioctlRetry(int fd, unsigned long request, termios2* t) {
  int rc;
  do {
    rc = ::ioctl(fd, request, t);
  } while (rc < 0 && errno == EINTR);
  return rc;
}

}  // namespace

unsigned readLineSpeed(int fd) {
  termios2 t{};
  if (ioctlRetry(fd, TCGETS2, &t) < 0) return 0;
  // The kernel keeps c_ospeed in step with CBAUD even when the rate was set
  // through the legacy Bxxx interface, so one field covers both cases.
  return t.c_ospeed;
}

std::optional<VisibleFrame> readVisibleFrame(int fd) {
  termios2 t{};
  if (ioctlRetry(fd, TCGETS2, &t) < 0) return std::nullopt;
  return VisibleFrame{(t.c_cflag & PARODD) != 0, (t.c_cflag & CMSPAR) != 0,
                      (t.c_cflag & CSTOPB) != 0};
}

VisibleFrame visibleFrameOf(char parity, bool extraStop) {
  return VisibleFrame{parity == 'O' || parity == 'M', parity == 'M' || parity == 'S', extraStop};
}

bool writeLineSpeed(int fd, unsigned baud) {
  termios2 t{};
  if (ioctlRetry(fd, TCGETS2, &t) < 0) return false;
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = baud;
  t.c_ospeed = baud;
  return ioctlRetry(fd, TCSETS2, &t) == 0;
}

}  // namespace velorn::sim
