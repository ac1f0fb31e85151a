// An RFC 2217 server on 127.0.0.1 with one fault, for every connection, on its
// own thread: it answers each setting and each query as the scan's exchange
// goes, which a fixed script (fake_server.h) cannot follow.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "fake_server.h"

namespace velorn::testing {

enum class Misbehaviour {
  ResetMidReply,  // resets half way through a reply at the third rate, after
                  // answering at the first two
  OtherRate,      // confirms every rate as 9600 and answers every query
};

class FaultServer {
 public:
  static constexpr std::uint32_t kOnlyRate = 9600;
  static constexpr const char* kIdn = "ACME,FAULTY,7,1.0";

  explicit FaultServer(Misbehaviour how) : m_how(how) {
    m_listen = loopbackListener(8, m_port);
    m_thread = std::thread([this] { serve(); });
  }
  ~FaultServer() {
    m_stop = true;
    m_thread.join();
    ::close(m_listen);
  }
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  int port() const { return m_port; }
  std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(m_port); }

 private:
  static constexpr unsigned char IAC = 255, SB = 250, SE = 240, WILL = 251, DO = 253;
  static constexpr unsigned char kComPort = 44, kBinary = 0, kSetBaud = 1;

  // Waits for input on @p fd in short steps so that the destructor is heard.
  bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    while (!m_stop)
      if (::poll(&p, 1, 50) > 0) return true;
    return false;
  }

  void serve() {
    while (readable(m_listen)) {
      const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      talk(fd);
      ::close(fd);
    }
  }

  void send(int fd, const std::string& bytes) { (void)!::write(fd, bytes.data(), bytes.size()); }

  // One connection, until the client goes or the server's fault ends it.
  void talk(int fd) {
    send(fd, std::string{char(IAC), char(DO), char(kComPort), char(IAC), char(WILL), char(kBinary),
                         char(IAC), char(DO), char(kBinary)});
    std::string in, data;
    while (readable(fd)) {
      char buf[512];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return;
      in.append(buf, std::size_t(n));
      if (!consume(fd, in, data)) return;
    }
  }

  // Takes the telnet commands out of @p in, answering the rate; returns
  // false when the connection is to end.
  bool consume(int fd, std::string& in, std::string& data) {
    std::size_t i = 0;
    while (i < in.size()) {
      const auto c = static_cast<unsigned char>(in[i]);
      if (c != IAC) {
        data += in[i++];
        continue;
      }
      if (i + 1 >= in.size()) break;
      const auto cmd = static_cast<unsigned char>(in[i + 1]);
      if (cmd == IAC) {
        data += '\xff';
        i += 2;
      } else if (cmd == SB) {
        const std::size_t end = in.find(std::string{char(IAC), char(SE)}, i);
        if (end == std::string::npos) break;
        subnegotiation(fd, in.substr(i + 2, end - i - 2));
        i = end + 2;
      } else if (cmd >= WILL) {  // WILL, WONT, DO, DONT and their option
        if (i + 2 >= in.size()) break;
        i += 3;
      } else {
        i += 2;
      }
    }
    in.erase(0, i);
    for (std::size_t nl; (nl = data.find('\n')) != std::string::npos; data.erase(0, nl + 1)) {
      if (data.find("*IDN?") == std::string::npos) continue;
      // Two queries per rate: the fifth is the third rate's first.
      if (m_how == Misbehaviour::ResetMidReply && ++m_queries == 5) {
        send(fd, std::string(kIdn).substr(0, 6));
        linger reset{1, 0};  // close with RST, not FIN
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        return false;
      }
      send(fd, std::string(kIdn) + "\r");
    }
    return true;
  }

  // Answers a COM-PORT-OPTION setting with the value it took (the client's
  // code plus 100); the rate as kOnlyRate where the server is to refuse it.
  void subnegotiation(int fd, const std::string& body) {
    if (body.size() < 2 || static_cast<unsigned char>(body[0]) != kComPort) return;
    std::string value = body.substr(2);
    if (body[1] == kSetBaud && m_how == Misbehaviour::OtherRate) {
      value.clear();
      for (int shift = 24; shift >= 0; shift -= 8) value += char((kOnlyRate >> shift) & 0xFF);
    }
    // The value goes back as it came, 0xFF still doubled.
    send(fd, std::string{char(IAC), char(SB), char(kComPort), char(body[1] + 100)} + value +
                 std::string{char(IAC), char(SE)});
  }

  Misbehaviour m_how;
  int m_listen = -1;
  int m_port = 0;
  int m_queries = 0;  // on the server's thread
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace velorn::testing
