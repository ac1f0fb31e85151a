#include "app/qt/quitsignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

// The handler may only write(2): the signal number goes through this pipe to
// the event loop, which does the work.
int g_pipe[2] = {-1, -1};

extern "C" void onQuitSignal(int sig) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

QuitOnSignals::QuitOnSignals(QWidget* window) : m_window(window) {
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, &QuitOnSignals::onSignal);
  struct sigaction sa {};
  sa.sa_handler = onQuitSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  // Started with them blocked (the mask is inherited across exec), the handler
  // would never run: this thread takes them.
  sigset_t stops;
  sigemptyset(&stops);
  for (int sig : kSignals) {
    sigaction(sig, &sa, nullptr);
    sigaddset(&stops, sig);
  }
  pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

QuitOnSignals::~QuitOnSignals() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) sigaction(sig, &sa, nullptr);
  for (int& fd : g_pipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void QuitOnSignals::onSignal() {
  unsigned char byte = 0;
  while (::read(g_pipe[0], &byte, 1) == 1) m_received = byte;
  // During a scan the window says not yet, and closes itself once the scan has
  // stopped at its next pump and let go of the port.
  if (m_received) m_window->close();
}
