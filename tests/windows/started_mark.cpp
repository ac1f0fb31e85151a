// Linked into every test exe ctest runs under Wine. When wine-exec.sh names a
// file in VELORN_WINE_STARTED, the exe creates it as soon as its own code runs
// (static initialisation, before main). An exe that ends without the file never
// got past Wine's start-up: wine-exec.sh tells that apart from a test that ran
// and failed, which it never runs again.
#include <windows.h>

// wine-exec.sh looks for this text in the exe to know that it carries the mark.
extern "C" __attribute__((used)) const char velornWineStartedMarkTag[] = "velorn:wine-started-mark";

namespace {

struct StartedMark {
  StartedMark() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"VELORN_WINE_STARTED", path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    const HANDLE h =
        CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

const StartedMark mark;

}  // namespace
