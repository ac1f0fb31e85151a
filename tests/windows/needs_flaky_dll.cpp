// Carries the start mark and imports a DLL that can be made to fail its start-up
// once (flaky_init_dll.cpp): what wine-exec.sh does then is checked by
// silent-start-test.sh.
#include <cstdio>

extern "C" __declspec(dllimport) int velornFlakyAnswer();

int main() {
  std::printf("main ran: %d\n", velornFlakyAnswer());
  return 0;
}
