// Usage: velorn_open_probe COM  (VELORN_COM_DIR set). Prints one word per step:
// first open, second component's open while the first holds it, reopen after close;
// then the error code of the refused open, and the reason the first open failed.
#include <cstdio>
#include <cstdlib>

#include "serial/vxcomport.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int com = std::atoi(argv[1]);
  TVXComPort first(nullptr), second(nullptr);
  first.SetShowErrors(false);
  second.SetShowErrors(false);
  first.SetPort(com);
  second.SetPort(com);
  const bool a = first.Open();
  const std::string firstReason = first.LastFailure().reason;
  const bool b = second.Open();
  const DWORD busyError = second.LastFailure().code;
  first.Close();
  const bool c = second.Open();
  std::printf("%s %s %s %lu\n%s\n", a ? "open" : "fail", b ? "open" : "fail", c ? "open" : "fail",
              static_cast<unsigned long>(busyError), firstReason.c_str());
  return 0;
}
