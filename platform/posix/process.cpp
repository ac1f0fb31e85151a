// ShellExecuteW for the one use the program has: starting an executable anew.
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/failure_p.h"
#include "platform/vcl/sysutils.h"

extern char** environ;

HINSTANCE ShellExecuteW(HWND, LPCWSTR, LPCWSTR lpFile, LPCWSTR, LPCWSTR, INT) {
  // Windows reports success as a value above 32, failure as a small error code.
  auto result = [](std::uintptr_t v) { return reinterpret_cast<HINSTANCE>(v); };
  if (!lpFile || !*lpFile) return result(ERROR_FILE_NOT_FOUND);
  const std::string path = velorn::wideToUtf8(lpFile);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own: the new copy outlives this one and its terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  // No shell and no arguments: the path is executed as it stands.
  const int rc = ::posix_spawn(&pid, path.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    velorn::posix::setLastErrno(rc);
    return result(rc == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
  }
  return result(42);
}
