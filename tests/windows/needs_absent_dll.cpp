// Ends before main under Wine: the DLL it imports cannot be found. What the
// harness shows then is checked by silent-start-test.sh.
#include <cstdio>

extern "C" __declspec(dllimport) int velornAbsentAnswer();

int main() {
  std::printf("main ran: %d\n", velornAbsentAnswer());
  return 0;
}
