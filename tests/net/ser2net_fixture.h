// Debian's ser2net in front of simulated instruments: one RFC 2217 accepter and
// one raw TCP accepter on 127.0.0.1 per device, started in the foreground and
// stopped by its process id. Tests and bench programs share it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velorn::testing {

/// The ser2net program, or "" when it is not installed.
inline std::string ser2netExecutable() {
  std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin";  // a plain user's PATH may leave out sbin
  std::istringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/ser2net";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

/// @p count consecutive TCP ports on 127.0.0.1 that nobody uses now (a target
/// list's range covers them), or nothing when no such run was found.
inline std::vector<int> freeLoopbackPorts(int count) {
  auto bound = [](int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(std::uint16_t(port));
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      if (fd >= 0) ::close(fd);
      return std::pair{-1, 0};
    }
    return std::pair{fd, int(ntohs(addr.sin_port))};
  };
  for (int attempt = 0; attempt < 50; ++attempt) {
    // The kernel picks the first; the run goes upwards from it while the
    // next ones are free.
    std::vector<int> held;
    std::vector<int> ports;
    auto [fd, first] = bound(0);
    if (fd < 0) return {};
    held.push_back(fd);
    ports.push_back(first);
    while (int(ports.size()) < count && first + int(ports.size()) <= 65535) {
      auto [next, port] = bound(first + int(ports.size()));
      if (next < 0) break;
      held.push_back(next);
      ports.push_back(port);
    }
    for (int h : held) ::close(h);
    if (int(ports.size()) == count) return ports;
  }
  return {};
}

/// The TCP ports listening on 127.0.0.1, as the kernel lists them. Read instead
/// of connecting: ser2net opens the device for every connection it accepts, so
/// a probing connect would hold the instrument for a moment and make the next
/// client find it in use.
inline std::set<int> loopbackListeners() {
  std::set<int> ports;
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the header
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // "0100007F:1B59" is 127.0.0.1:7001; state 0A is LISTEN.
    if (state == "0A" && local.rfind("0100007F:", 0) == 0)
      ports.insert(int(std::stoul(local.substr(9), nullptr, 16)));
  }
  return ports;
}

/// ser2net serving @p devices (pty slaves): device i is at rfc2217Url(i) and
/// rawUrl(i). Check started() (and error()) before use.
class Ser2net {
 public:
  /// @param serial the connector's line settings, the rate a raw port runs at.
  explicit Ser2net(std::vector<std::string> devices, std::string serial = "9600n81")
      : m_devices(std::move(devices)), m_serial(std::move(serial)) {
    m_program = ser2netExecutable();
    if (m_program.empty()) {
      m_error = "ser2net is not installed (Debian package ser2net)";
      return;
    }
    const char* tmp = ::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/velorn-ser2net.XXXXXX";
    if (!::mkdtemp(dir.data())) {
      m_error = "cannot make a directory for ser2net's config";
      return;
    }
    m_dir = dir;
    // A port taken between our choice and ser2net's bind shows as an accepter
    // that never listens: choose again.
    for (int attempt = 0; attempt < 3 && !m_started; ++attempt) {
      stop();
      m_started = start();
    }
  }
  ~Ser2net() {
    stop();
    if (!m_dir.empty()) {
      ::unlink(configPath().c_str());
      ::unlink(logPath().c_str());
      ::rmdir(m_dir.c_str());
    }
  }
  Ser2net(const Ser2net&) = delete;
  Ser2net& operator=(const Ser2net&) = delete;

  bool started() const { return m_started; }
  /// Why it did not start, with ser2net's own output.
  const std::string& error() const { return m_error; }
  pid_t pid() const { return m_pid; }

  // The RFC 2217 ports come first, one per device in order, then the raw ones:
  // each kind is a range of consecutive ports.
  int rfc2217Port(std::size_t i) const { return m_ports.at(i); }
  int rawPort(std::size_t i) const { return m_ports.at(m_devices.size() + i); }
  std::string rfc2217Url(std::size_t i) const {
    return "rfc2217://127.0.0.1:" + std::to_string(rfc2217Port(i));
  }
  std::string rawUrl(std::size_t i) const {
    return "tcp://127.0.0.1:" + std::to_string(rawPort(i));
  }
  std::string configPath() const { return m_dir + "/ser2net.yaml"; }
  std::string logPath() const { return m_dir + "/ser2net.log"; }

  /// SIGTERM, then SIGKILL when it has not ended within the grace period.
  void stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    if (!reaped(std::chrono::seconds(3))) {
      ::kill(m_pid, SIGKILL);
      while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    m_pid = -1;
    m_started = false;
  }

 private:
  bool start() {
    m_ports = freeLoopbackPorts(int(2 * m_devices.size()));
    if (m_ports.empty()) {
      m_error = "no run of free ports on 127.0.0.1";
      return false;
    }
    writeConfig();

    // -n -d: in the foreground, its log on stdout; -u: no UUCP lock files in
    // the system's lock directory (the instruments are ours alone). Under
    // setpriv it ends with this process even when a crash skips stop().
    std::vector<std::string> args = {m_program, "-n", "-d", "-u", "-c", configPath()};
    if (::access("/usr/bin/setpriv", X_OK) == 0)
      args.insert(args.begin(), {"/usr/bin/setpriv", "--pdeathsig", "TERM"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      m_pid = -1;
      m_error = "cannot start " + m_program + ": " + std::strerror(rc);
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (reaped(std::chrono::milliseconds(0))) {
        m_pid = -1;
        m_error = "ser2net ended at start: " + log();
        return false;
      }
      const std::set<int> listening = loopbackListeners();
      bool all = true;
      for (int port : m_ports) all = all && listening.count(port);
      if (all) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_error = "ser2net's ports did not all listen within 10 s: " + log();
    return false;
  }

  void writeConfig() const {
    std::ofstream config(configPath());
    config << "%YAML 1.1\n---\n";
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
      const std::string connector = "serialdev," + m_devices[i] + "," + m_serial + ",local";
      const std::pair<const char*, int> accepters[] = {
          {"telnet(rfc2217),tcp,127.0.0.1,", rfc2217Port(i)}, {"tcp,127.0.0.1,", rawPort(i)}};
      for (const auto& [kind, port] : accepters) {
        // mdns off: nothing may leave the loopback.
        config << "connection: &p" << port << "\n"
               << "    accepter: " << kind << port << "\n"
               << "    connector: " << connector << "\n"
               << "    options:\n      mdns: false\n";
      }
    }
  }

  /// Whether it ended within @p wait (and was reaped).
  bool reaped(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const pid_t r = ::waitpid(m_pid, nullptr, WNOHANG);
      if (r == m_pid || (r < 0 && errno == ECHILD)) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::string log() const {
    std::ifstream in(logPath());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::vector<std::string> m_devices;
  std::string m_serial;
  std::string m_program;
  std::string m_dir;
  std::string m_error;
  std::vector<int> m_ports;
  pid_t m_pid = -1;
  bool m_started = false;
};

}  // namespace velorn::testing
