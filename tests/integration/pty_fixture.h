// A bench with simulated instruments, plus a raw pty for tests that must put
// exact bytes on the line at exact moments.
#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/vcl/vcl.h"
#include "port_helpers.h"
#include "serial/vxcomport.h"
#include "sim/bench.h"

namespace velorn::testing {

/// Whether UBSan checks dynamic types in this build. Its check writes the object
/// to a pipe to see that the memory is readable, and reports every object it
/// checks as having an invalid vptr when no descriptor is left for that pipe:
/// tests that use up the descriptor limit cannot run under it.
inline bool ubsanChecksDynamicTypes() {
  return ::dlsym(RTLD_DEFAULT, "__ubsan_handle_dynamic_type_cache_miss") != nullptr;
}

/// A bare pseudo-terminal whose master the test drives by hand.
class RawPty {
 public:
  RawPty() {
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(m_master, 0);
    ::grantpt(m_master);
    ::unlockpt(m_master);
    m_slave = ::ptsname(m_master);
    ::chmod(m_slave.c_str(), 0666);
    // The slave stays closed until the client opens it: a descriptor of ours
    // would make the port busy. Bytes sent before that wait in the tty.
  }
  ~RawPty() { hangUp(); }
  RawPty(const RawPty&) = delete;
  RawPty& operator=(const RawPty&) = delete;

  const std::string& slave() const { return m_slave; }
  void send(const std::string& bytes) {
    ASSERT_EQ(::write(m_master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  /// Bytes the client wrote, waiting up to @p ms for at least @p n.
  std::string receive(std::size_t n, int ms = 2000) {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    ::fcntl(m_master, F_SETFL, O_NONBLOCK);
    while (got.size() < n && std::chrono::steady_clock::now() < until) {
      char buf[256];
      const ssize_t r = ::read(m_master, buf, sizeof buf);
      if (r > 0)
        got.append(buf, std::size_t(r));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return got;
  }
  /// The device goes away: the client sees hang-up, its link dangles.
  void hangUp() {
    if (m_master >= 0) ::close(m_master);
    m_master = -1;
  }

 private:
  int m_master = -1;
  std::string m_slave;
};

/// A bench installed as VELORN_COM_DIR with a scripted UI, for one test.
class BenchTest : public ::testing::Test {
 protected:
  BenchTest() : m_scope(m_ui) { m_bench.setEnv(); }
  ~BenchTest() override { ::unsetenv("VELORN_COM_DIR"); }

  /// A raw pty published as COM @p com; it lives as long as the test.
  RawPty& rawDevice(int com) {
    m_raw.push_back(std::make_unique<RawPty>());
    m_bench.addLink(com, m_raw.back()->slave());
    return *m_raw.back();
  }

  sim::Bench m_bench;
  ScriptedUi m_ui;
  ScopedUi m_scope;
  std::vector<std::unique_ptr<RawPty>> m_raw;
};

using sim::answering, sim::silentAt, sim::garbageAt, sim::chattyAt, sim::hugeReplyAt, sim::floodAt,
    sim::echoAt;

/// Descriptors this process has open on terminals (ptys), where a port the
/// scanner forgot to close would show.
inline int openTerminalDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(d)) {
      char target[256];
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      const ssize_t len = ::readlink(link.c_str(), target, sizeof target - 1);
      if (len > 0 && std::string(target, std::size_t(len)).rfind("/dev/pt", 0) == 0) ++n;
    }
    ::closedir(d);
  }
  return n;
}

/// Prefix of a shell command that runs it as nobody, without our groups.
constexpr char kAsNobody[] = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

#ifdef VELORN_OPEN_PROBE
/// The first line velorn_open_probe prints for COM @p com when another user
/// (nobody, when we are root) opens it: what a second opener meets.
inline std::string openProbeLine(int com) {
  const std::string cmd = std::string(::geteuid() == 0 ? kAsNobody : "") + VELORN_OPEN_PROBE + " " +
                          std::to_string(com);
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  char buf[128] = {};
  const bool got = std::fgets(buf, sizeof buf, p) != nullptr;
  ::pclose(p);
  return got ? buf : "";
}
#endif

/// Whether the terminal at @p ptyPath still refuses other openers (TIOCEXCL
/// outlives the descriptor while the instrument holds the master); nothing when
/// it could not be opened (root passes TIOCEXCL) or asked.
inline std::optional<bool> leftExclusive(const std::string& ptyPath) {
  const int fd = ::open(ptyPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  int excl = 0;
  const bool ok = ::ioctl(fd, TIOCGEXCL, &excl) == 0;
  ::close(fd);
  if (!ok) return std::nullopt;
  return excl != 0;
}

}  // namespace velorn::testing
