// Scans the ports given on the command line (default COM1..COM4) and prints the
// lines the window would list.
#include <cstdio>
#include <cstdlib>

#include "platform/vcl/sysutils.h"
#include "scan/scanner.h"
#include "serial/vxcomport.h"

namespace {
struct Print : velorn::ScanObserver {
  void line(const std::u16string& text) override {
    std::printf("%s\n", velorn::textToUtf8(text).c_str());
  }
};
}  // namespace

int main(int argc, char** argv) {
  velorn::ScanOptions options;
  options.ports.clear();
  for (int i = 1; i < argc; ++i) options.ports.push_back(std::atoi(argv[i]));
  if (options.ports.empty()) options.ports = {1, 2, 3, 4};
  TVXComPort port(nullptr);
  Print out;
  velorn::scanPorts(port, options, out);
  return port.Pick() ? 0 : 1;
}
