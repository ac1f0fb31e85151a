// A DLL whose start-up fails once: while the file named by VELORN_FAIL_ONCE
// exists, it deletes it and refuses to load, which ends the exe that imports it
// before any code of the exe runs, as a failed Wine start-up does.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t path[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"VELORN_FAIL_ONCE", path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return TRUE;
  return DeleteFileW(path) ? FALSE : TRUE;
}

extern "C" __declspec(dllexport) int velornFlakyAnswer() {
  return 7;
}
