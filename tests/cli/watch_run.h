// velorn-scan --watch running in the background, its output read as it comes,
// so that a test can plug instruments in and out while it watches.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velorn::testing {

/// Occurrences of @p needle in @p text.
inline int countOf(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class WatchRun {
 public:
  /// A bound for a wait that only guards against a hang, not a measure of speed.
  static constexpr int kPatienceMs = 60000;

  /// Runs @p program --watch @p args, under @p wrapper (setpriv ...) when given.
  WatchRun(const std::string& program, const std::vector<std::string>& args,
           const std::vector<std::string>& wrapper = {}) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> argv = wrapper;
    argv.insert(argv.end(), {program, "--watch"});
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    if (::posix_spawnp(&m_pid, cargv[0], &actions, nullptr, cargv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    m_reader = std::thread([this, outFd = out[0], errFd = err[0]] { read(outFd, errFd); });
  }
  ~WatchRun() {
    if (m_pid > 0 && m_exitCode < 0) {
      ::kill(m_pid, SIGKILL);
      stop(0);
    }
    if (m_reader.joinable()) m_reader.join();
  }
  WatchRun(const WatchRun&) = delete;
  WatchRun& operator=(const WatchRun&) = delete;

  bool started() const { return m_pid > 0; }

  /// Waits until @p ready holds for stdout and stderr so far, or the program ends.
  bool waitUntil(const std::function<bool(const std::string& out, const std::string& err)>& ready,
                 int timeoutMs = kPatienceMs) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      return ready(m_out, m_err) || m_closed;
    }) && ready(m_out, m_err);
  }
  bool waitForOut(const std::string& needle, int count = 1) {
    return waitUntil(
        [&](const std::string& o, const std::string&) { return countOf(o, needle) >= count; });
  }
  bool waitForErr(const std::string& needle, int count = 1) {
    return waitUntil(
        [&](const std::string&, const std::string& e) { return countOf(e, needle) >= count; });
  }
  std::string out() {
    std::lock_guard lock(m_mutex);
    return m_out;
  }
  std::string err() {
    std::lock_guard lock(m_mutex);
    return m_err;
  }

  /// Sends @p signal (none with 0) and waits for the end. @return the exit
  /// status, 128 + the signal when one killed it.
  int stop(int signal = SIGTERM) {
    if (m_pid <= 0) return -1;
    if (m_exitCode >= 0) return m_exitCode;
    if (signal) ::kill(m_pid, signal);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (m_reader.joinable()) m_reader.join();
    m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m_exitCode;
  }

 private:
  void read(int outFd, int errFd) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !fds[i].revents) continue;
        char buf[4096];
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          std::lock_guard lock(m_mutex);
          (i == 0 ? m_out : m_err).append(buf, std::size_t(n));
        } else if (n == 0 || errno != EINTR) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open;
        }
      }
      m_changed.notify_all();
    }
    {
      std::lock_guard lock(m_mutex);
      m_closed = true;
    }
    m_changed.notify_all();
  }

  pid_t m_pid = -1;
  int m_exitCode = -1;
  std::thread m_reader;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::string m_out, m_err;
  bool m_closed = false;
};

}  // namespace velorn::testing
