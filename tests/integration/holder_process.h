// Another program on the machine: a process that holds a file open, as `cat`,
// `screen` or a shell's `exec 7<>` holds a port, without locking it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

extern char** environ;

namespace velorn::testing {

class HolderProcess {
 public:
  /// Runs `sleep` with @p path open on descriptor 7 (nothing open when empty).
  explicit HolderProcess(const std::string& path = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Not on the test's own output: a test that dies must not leave ctest
    // waiting on the pipe this child would hold.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!path.empty())
      posix_spawn_file_actions_addopen(&actions, 7, path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK,
                                       0);
    char sleep[] = "sleep", forever[] = "600";
    char* argv[] = {sleep, forever, nullptr};
    if (::posix_spawnp(&m_pid, "sleep", &actions, nullptr, argv, environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The descriptor exists once the child runs `sleep`: its name says so.
    for (int i = 0; i < 500 && m_pid > 0 && comm() != "sleep"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~HolderProcess() { stop(); }
  HolderProcess(const HolderProcess&) = delete;
  HolderProcess& operator=(const HolderProcess&) = delete;

  pid_t pid() const { return m_pid; }
  /// Ends it and reaps it: its pid then names no process.
  void stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

 private:
  std::string comm() const {
    char buf[64] = {};
    const int fd = ::open(("/proc/" + std::to_string(m_pid) + "/comm").c_str(), O_RDONLY);
    if (fd < 0) return {};
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    std::string s(buf, n > 0 ? std::size_t(n) : 0);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  pid_t m_pid = -1;
};

}  // namespace velorn::testing
