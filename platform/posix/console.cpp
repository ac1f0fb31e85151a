#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "platform/win32/vxconsole.h"

namespace {
std::atomic<void (*)()> g_handler{nullptr};

extern "C" void onSignal(int) {
  if (auto* handler = g_handler.load()) handler();
}
}  // namespace

void VxOnInterrupt(void (*handler)()) {
  g_handler = handler;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool VxIsTerminal(std::FILE* stream) {
  return ::isatty(::fileno(stream)) != 0;
}

bool VxEnableTerminalControls(std::FILE* stream) {
  return VxIsTerminal(stream);
}
