// Runs the built velorn-scan with its output captured, optionally with stdout
// or stderr on a pseudo-terminal so that it takes them for a terminal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace velorn::testing {

struct ScanRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

enum class Sink { Pipe, Terminal };

/// One end the child writes to and the other end we read from.
class Capture {
 public:
  explicit Capture(Sink kind) {
    if (kind == Sink::Pipe) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) == 0) {
        m_read = fds[0];
        m_write = fds[1];
      }
      return;
    }
    m_read = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::grantpt(m_read);
    ::unlockpt(m_read);
    m_write = ::open(::ptsname(m_read), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~Capture() {
    closeWrite();
    if (m_read >= 0) ::close(m_read);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  int readFd() const { return m_read; }
  int writeFd() const { return m_write; }
  void closeWrite() {
    if (m_write >= 0) ::close(m_write);
    m_write = -1;
  }

 private:
  int m_read = -1;
  int m_write = -1;
};

/// Runs velorn-scan with @p args in this process's environment (VELORN_COM_DIR).
inline ScanRun runScan(const std::vector<std::string>& args, Sink out = Sink::Pipe,
                       Sink err = Sink::Pipe) {
  Capture outCap(out), errCap(err);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outCap.writeFd(), 1);
  posix_spawn_file_actions_adddup2(&actions, errCap.writeFd(), 2);
  std::vector<std::string> argv{VELORN_SCAN_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  ScanRun run;
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, VELORN_SCAN_EXE, &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  outCap.closeWrite();
  errCap.closeWrite();
  if (rc != 0) return run;

  // Read both until the child's ends close (EOF on a pipe, EIO on a pty).
  std::string* into[2] = {&run.out, &run.err};
  pollfd fds[2] = {{outCap.readFd(), POLLIN, 0}, {errCap.readFd(), POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, std::size_t(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace velorn::testing
