// Runs the built velorn-scan, or another program, with its output captured,
// optionally with stdout or stderr on a pseudo-terminal so that it takes them
// for a terminal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velorn::testing {

struct ScanRun {
  int exitCode = -1;  // 128 + the signal when one ended it
  bool signaled = false;
  long maxRssKb = 0;  // peak resident memory, with RunControl::measurePeakMemory
  std::string out;
  std::string err;
};

/// How to run it beyond the arguments.
struct RunControl {
  std::vector<std::string> wrapper;   // a command it runs under (prlimit, setpriv ...)
  std::string stdoutPath;             // stdout goes to this file instead of a capture
  bool stdoutClosed = false;          // started with descriptor 1 closed
  std::size_t closeOutAfter = 0;      // >0: stop reading stdout after this many bytes
  std::function<void(pid_t)> during;  // runs on its own thread while the scan does
  // Run under velorn_peak_rss (VELORN_PEAK_RSS_EXE), which charges the scan
  // only for its own memory, not for this process's.
  bool measurePeakMemory = false;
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
  void closeRead() {
    if (m_read >= 0) ::close(m_read);
    m_read = -1;
  }

 private:
  int m_read = -1;
  int m_write = -1;
};

/// Runs @p program with @p args in this process's environment (VELORN_COM_DIR).
inline ScanRun runProgram(const std::string& program, const std::vector<std::string>& args,
                          Sink out = Sink::Pipe, Sink err = Sink::Pipe,
                          const RunControl& control = {}) {
  Capture outCap(out), errCap(err);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (control.stdoutClosed)
    posix_spawn_file_actions_addclose(&actions, 1);
  else if (!control.stdoutPath.empty())
    posix_spawn_file_actions_addopen(&actions, 1, control.stdoutPath.c_str(), O_WRONLY, 0);
  else
    posix_spawn_file_actions_adddup2(&actions, outCap.writeFd(), 1);
  posix_spawn_file_actions_adddup2(&actions, errCap.writeFd(), 2);
  std::vector<std::string> argv = control.wrapper;
#ifdef VELORN_PEAK_RSS_EXE
  char peakFile[] = "/tmp/velorn-peak-rss.XXXXXX";
  if (control.measurePeakMemory) {
    const int fd = ::mkstemp(peakFile);
    if (fd >= 0) ::close(fd);
    argv.insert(argv.begin(), {VELORN_PEAK_RSS_EXE, peakFile});
  }
#endif
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  ScanRun run;
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  outCap.closeWrite();
  errCap.closeWrite();
  if (rc != 0) return run;
  std::thread during;
  if (control.during) during = std::thread(control.during, pid);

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
      // A reader that goes away, as `| head` does.
      if (i == 0 && control.closeOutAfter && run.out.size() >= control.closeOutAfter &&
          fds[0].fd >= 0) {
        outCap.closeRead();
        fds[0].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (during.joinable()) during.join();
  run.signaled = WIFSIGNALED(status);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#ifdef VELORN_PEAK_RSS_EXE
  if (control.measurePeakMemory) {
    if (std::FILE* in = std::fopen(peakFile, "r")) {
      if (std::fscanf(in, "%ld", &run.maxRssKb) != 1) run.maxRssKb = 0;
      std::fclose(in);
    }
    ::unlink(peakFile);
  }
#endif
  return run;
}

#ifdef VELORN_SCAN_EXE
/// Runs velorn-scan with @p args in this process's environment (VELORN_COM_DIR).
inline ScanRun runScan(const std::vector<std::string>& args, Sink out = Sink::Pipe,
                       Sink err = Sink::Pipe, const RunControl& control = {}) {
  return runProgram(VELORN_SCAN_EXE, args, out, err, control);
}
#endif

}  // namespace velorn::testing
