/*
 * Runs the simulator executable as a child process and judges it from outside: the banner on
 * stdout, the replies through its links, the exit status and what remains on disk. SimProcess owns
 * the child and the read ends of its pipes. A serving test reads the banner to learn the
 * directory, talks to the instruments, sends a signal and calls wait. The rest of the output can
 * then be drained to end of file, since the child's exit closes its write ends.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <regex>

#include "client.h"
#include "sim/bench.h"
#include "sim/unique_fd.h"

extern char** environ;

namespace velorn::sim {
namespace {

using test::Client;

constexpr int kWait = 5000;

// velorn-sim as a child process with its stdout and stderr on pipes.
class SimProcess {
 public:
  explicit SimProcess(const std::vector<std::string>& args) {
    int out[2];
    int err[2];
    // O_CLOEXEC keeps the original pipe ends out of the new program; the copies that dup2 makes at
    // stdout and stderr do not carry the flag.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    m_out.reset(out[0]);
    m_err.reset(err[0]);
    // These close when the constructor returns. If the parent kept a write end open, reading the
    // pipe would never reach end of file.
    UniqueFd outWrite(out[1]);
    UniqueFd errWrite(err[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errWrite.get(), STDERR_FILENO);
    // The array borrows its pointers from args, which outlives the posix_spawn call, and has to
    // end with a null pointer.
    std::vector<char*> argv{const_cast<char*>(VELORN_SIM_EXE)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&m_pid, VELORN_SIM_EXE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno.
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
  }
  // A test that failed half-way still lets the tool remove its links and
  // directory; SIGKILL only if it does not stop.
  ~SimProcess() {
    // After wait the pid is -1, and kill with -1 would signal every process this user may signal.
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
    // With WNOHANG, 0 means the child is still running; any other result ends the loop.
    while (::waitpid(m_pid, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        return;
      }
      ::usleep(10'000);
    }
  }

  // stdout up to and including the VELORN_COM_DIR= line (or EOF / timeout).
  std::vector<std::string> readBanner() {
    std::vector<std::string> lines;
    // Holds an incomplete line until a later read brings its newline.
    std::string pending;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{m_out.get(), POLLIN, 0};
      // Short polls bring the loop back to its deadline check even when the child prints nothing.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[1024];
      const ssize_t n = ::read(m_out.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buf, size_t(n));
      for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        lines.push_back(pending.substr(0, nl));
        pending.erase(0, nl + 1);
        if (lines.back().starts_with("VELORN_COM_DIR=")) return lines;
      }
    }
    return lines;
  }

  // Waits for exit; returns the wait status.
  int wait() {
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The process has been reaped and its pid may be reused, so the destructor must not signal it.
    m_pid = -1;
    return status;
  }

  std::string drain(int fd) {
    std::string all;
    char buf[1024];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return all;
      all.append(buf, size_t(n));
    }
  }
  std::string restOfStdout() { return drain(m_out.get()); }
  std::string allStderr() { return drain(m_err.get()); }
  pid_t pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  UniqueFd m_out;
  UniqueFd m_err;
};

// lstat also finds a dangling link. With stat, a link left behind after its pty had gone would
// pass as removed.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

TEST(VelornSimTool, ServesInstrumentsUntilSignalledThenCleansUp) {
  struct Case {
    const char* name;
    int signal;
    bool givenDir;
  };
  const Case cases[] = {{"SIGTERM, own temp dir", SIGTERM, false},
                        {"SIGINT, given dir", SIGINT, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench scratch;  // a private parent for the given dir
    const std::string given = scratch.dir() + "/bench";
    // COM7 is declared by --silent alone, so the banner has three instrument lines and the
    // directory line, four in all.
    std::vector<std::string> args = {"--instrument", "3:9600:ACME,X1,123,1.0",
                                     "-i",           "5:115200:ACME:X2,9:term=crlf",
                                     "--silent",     "7"};
    if (c.givenDir) {
      // An existing directory is the user's: only our links leave it.
      ASSERT_EQ(::mkdir(given.c_str(), 0755), 0);
      args.insert(args.end(), {"--dir", given});
    }
    SimProcess sim(args);
    const auto lines = sim.readBanner();
    ASSERT_EQ(lines.size(), 4u) << sim.allStderr();
    EXPECT_TRUE(
        std::regex_match(lines[0], std::regex(R"(COM3  /dev/pts/\d+  9600  "ACME,X1,123,1\.0")")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex(R"(COM5  /dev/pts/\d+  115200  "ACME:X2,9"  term=crlf)")))
        << lines[1];
    EXPECT_TRUE(lines[2].starts_with("COM7  /dev/pts/")) << lines[2];
    EXPECT_TRUE(lines[2].ends_with("silent")) << lines[2];
    const std::string dir = lines[3].substr(std::string("VELORN_COM_DIR=").size());
    if (c.givenDir) {
      EXPECT_EQ(dir, given);
    }

    {
      Client com3(dir + "/com3", 9600);
      EXPECT_EQ(com3.query(kWait), "ACME,X1,123,1.0\r");
      Client com5(dir + "/com5", 115200);
      com5.send("*IDN?\r\n");
      EXPECT_EQ(com5.readUntil("\r\n", kWait), "ACME:X2,9\r\n");
    }

    ASSERT_EQ(::kill(sim.pid(), c.signal), 0);
    const int status = sim.wait();
    // A normal exit shows that the tool handled the signal, as the default action would have
    // killed it.
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << sim.allStderr();
    for (const char* link : {"/com3", "/com5", "/com7"}) EXPECT_FALSE(exists(dir + link)) << link;
    // The tool removes a temporary directory of its own but leaves a given one in place.
    EXPECT_EQ(exists(dir), c.givenDir);
    EXPECT_EQ(sim.restOfStdout(), "");
    ::rmdir(given.c_str());
  }
}

TEST(VelornSimTool, BadArgumentsExitWithStatusTwoAndOneLine) {
  // The empty last case runs the tool without arguments, which is an error too.
  const std::vector<std::string> cases[] = {
      {"--instrument", "3:9600"},
      {"--instrument", "3:fast:ACME"},
      {"--instrument", "0:9600:ACME"},
      {"--instrument", "3:*:A:term=cr2"},
      {"--unplug", "3"},
      {"--bogus"},
      {},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    SimProcess sim(args);
    const int status = sim.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    const std::string err = sim.allStderr();
    // One newline means a single message, with no usage text after it.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(err.starts_with("velorn-sim: ")) << err;
    EXPECT_EQ(sim.restOfStdout(), "");
  }
}

}  // namespace
}  // namespace velorn::sim
