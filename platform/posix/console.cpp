#include "platform/console.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace {
std::atomic<void (*)(int)> g_handler{nullptr};

extern "C" void onSignal(int signal) {
  if (auto* handler = g_handler.load()) handler(signal);
}
}  // namespace

void VxOnInterrupt(void (*handler)(int signal)) {
  g_handler = handler;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  // A parent may have started us with them blocked (the mask is inherited across
  // exec): a handler alone would then never run, and a stop would go unheard.
  sigset_t stops;
  sigemptyset(&stops);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal, &sa, nullptr);
    sigaddset(&stops, signal);
  }
  pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
  // A closed pipe then shows as EPIPE on the write, which ends the scan in order.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

bool VxGuardStandardStreams() {
  bool stdoutClosed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == 1) stdoutClosed = true;
    // open() takes the lowest free number: this one.
    ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
  return stdoutClosed;
}

std::size_t VxRaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return SIZE_MAX;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > SIZE_MAX) return SIZE_MAX;
  // Descriptors inherited from whoever started us count against the limit too.
  std::size_t open = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(dir))
      if (e->d_name[0] != '.') ++open;
    ::closedir(dir);
    --open;  // the listing's own
  } else {
    for (rlim_t fd = 0; fd < limit.rlim_cur && fd < 65536; ++fd)
      if (::fcntl(int(fd), F_GETFD) != -1) ++open;
  }
  const auto total = static_cast<std::size_t>(limit.rlim_cur);
  return total > open ? total - open : 0;
}

bool VxIsTerminal(std::FILE* stream) {
  return ::isatty(::fileno(stream)) != 0;
}

int VxTerminalColumns(std::FILE* stream) {
  const int fd = ::fileno(stream);
  if (!::isatty(fd)) return 0;
  winsize size{};
  // A terminal that does not tell its size (a bare pty) gets the classic width.
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

bool VxEnableTerminalControls(std::FILE* stream) {
  return VxIsTerminal(stream);
}
