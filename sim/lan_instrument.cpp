#include "sim/lan_instrument.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <list>
#include <thread>
#include <utility>
#include <vector>

#include "lan/rpc.h"
#include "lan/vxi11.h"

namespace velorn::sim {
namespace {

[[noreturn]] void fail(const std::string& why) {
  throw std::invalid_argument(why);
}

int parsePort(std::string_view text, const std::string& context) {
  int v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || v < 0 || v > 65535)
    fail(context + ": port must be 0..65535, got '" + std::string(text) + "'");
  return v;
}

void applyLanOption(LanConfig& cfg, std::string_view item, const std::string& context) {
  const auto eq = item.find('=');
  const auto name = item.substr(0, eq), value = item.substr(eq + 1);
  if (name == "term" && cfg.kind == LanKind::Socket) {
    if (value == "lf")
      cfg.terminator = LanTerminator::Lf;
    else if (value == "crlf")
      cfg.terminator = LanTerminator::CrLf;
    else if (value == "cr")
      cfg.terminator = LanTerminator::Cr;
    else if (value == "none")
      cfg.terminator = LanTerminator::None;
    else
      fail(context + ": term must be lf, crlf, cr or none, got '" + std::string(value) + "'");
  } else if (name == "fault") {
    if (value == "silent")
      cfg.fault = LanFault::Silent;
    else if (value == "flood")
      cfg.fault = LanFault::Flood;
    else if (value == "reset")
      cfg.fault = LanFault::Reset;
    else
      fail(context + ": fault must be silent, flood or reset, got '" + std::string(value) + "'");
  } else {
    fail(context + ": unknown option '" + std::string(name) +
         "' (known: " + (cfg.kind == LanKind::Socket ? "term, fault)" : "fault)"));
  }
}

bool looksLikeOptions(std::string_view field) {
  if (field.empty()) return false;
  for (std::size_t start = 0; start <= field.size();) {
    const auto comma = std::min(field.find(',', start), field.size());
    const auto item = field.substr(start, comma - start);
    const auto eq = item.find('=');
    if (eq == 0 || eq == std::string_view::npos) return false;
    for (char c : item.substr(0, eq))
      if (!(c >= 'a' && c <= 'z')) return false;
    start = comma + 1;
  }
  return true;
}

// A descriptor closed when it goes.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd >= 0) ::close(fd);
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Fd bound(const std::string& address, int port, int type, int& boundPort) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(std::uint16_t(port));
  if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1)
    throw std::runtime_error("'" + address + "' is no IPv4 address");
  Fd s(::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (s.fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  const int one = 1;
  ::setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
    throw std::runtime_error("cannot listen at " + address + ":" + std::to_string(port) + ": " +
                             std::strerror(errno));
  if (type == SOCK_STREAM && ::listen(s.fd, 64) < 0)
    throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
  socklen_t len = sizeof a;
  ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&a), &len);
  boundPort = ntohs(a.sin_port);
  return s;
}

// Resets rather than closes: the peer reads ECONNRESET.
void resetClose(Fd& fd) {
  const linger l{1, 0};
  ::setsockopt(fd.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  fd = Fd();
}

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return u;
}

enum class Role : std::uint8_t { Socket, PortmapTcp, Core };

struct Connection {
  Fd fd;
  Role role;
  std::string in, out;
  rpc::RecordReader records;
  bool reset = false;   // to be reset once its output is out
  std::string pending;  // VXI-11: the reply a device_read gives
};

}  // namespace

LanConfig parseLanArg(LanKind kind, std::string_view arg) {
  const std::string context =
      std::string(kind == LanKind::Socket ? "--lan-socket" : "--lan-vxi11") + " '" +
      std::string(arg) + "'";
  LanConfig cfg;
  cfg.kind = kind;
  auto colon = arg.find(':');
  if (colon == std::string_view::npos) fail(context + ": expected [ADDR:]PORT:IDN[:OPTS]");
  if (arg.substr(0, colon).find('.') != std::string_view::npos) {
    cfg.address = std::string(arg.substr(0, colon));
    arg.remove_prefix(colon + 1);
    colon = arg.find(':');
    if (colon == std::string_view::npos) fail(context + ": expected [ADDR:]PORT:IDN[:OPTS]");
  }
  cfg.port = parsePort(arg.substr(0, colon), context);
  std::string_view idn = arg.substr(colon + 1);
  const auto last = idn.rfind(':');
  if (last != std::string_view::npos && looksLikeOptions(idn.substr(last + 1))) {
    const auto opts = idn.substr(last + 1);
    for (std::size_t start = 0; start <= opts.size();) {
      const auto comma = std::min(opts.find(',', start), opts.size());
      applyLanOption(cfg, opts.substr(start, comma - start), context);
      start = comma + 1;
    }
    idn = idn.substr(0, last);
  }
  if (idn.empty()) fail(context + ": IDN must not be empty");
  if (idn.find_first_of("\r\n") != std::string_view::npos)
    fail(context + ": IDN must not contain CR or LF");
  cfg.idn = std::string(idn);
  return cfg;
}

struct LanInstrument::Impl {
  LanConfig config;
  Fd listener;      // the socket's, or the portmapper's TCP
  Fd portmapUdp;    // VXI-11: the portmapper's UDP
  Fd coreListener;  // VXI-11: the core channel's
  int port = 0, corePort = 0;
  Fd wakeRead, wakeWrite;
  std::list<Connection> connections;
  std::int32_t nextLink = 1;
  std::thread thread;

  void run();
  void accept(int listenFd, Role role);
  void readFrom(Connection& c);
  void serveSocket(Connection& c);
  void serveRpc(Connection& c);
  std::string answerCall(std::string_view message, Connection* c, bool& reset);
  std::string portmap(const vxi11::Call& call);
  std::string core(const vxi11::Call& call, Connection& c, bool& reset);
};

LanInstrument::LanInstrument(LanConfig config) : m_impl(std::make_unique<Impl>()) {
  Impl& m = *m_impl;
  m.config = std::move(config);
  m.listener = bound(m.config.address, m.config.port, SOCK_STREAM, m.port);
  if (m.config.kind == LanKind::Vxi11) {
    int udpPort = 0;
    m.portmapUdp = bound(m.config.address, m.port, SOCK_DGRAM, udpPort);
    m.coreListener = bound(m.config.address, 0, SOCK_STREAM, m.corePort);
  }
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) < 0)
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  m.wakeRead = Fd(pipeFds[0]);
  m.wakeWrite = Fd(pipeFds[1]);
  m.thread = std::thread([&m] { m.run(); });
}

LanInstrument::~LanInstrument() {
  (void)!::write(m_impl->wakeWrite.fd, "x", 1);
  m_impl->thread.join();
}

const LanConfig& LanInstrument::config() const {
  return m_impl->config;
}
int LanInstrument::port() const {
  return m_impl->port;
}
int LanInstrument::corePort() const {
  return m_impl->corePort;
}

std::string LanInstrument::describe() const {
  const LanConfig& c = m_impl->config;
  std::string line = "LAN  " + c.address + ":" + std::to_string(port()) + "  ";
  line += c.kind == LanKind::Socket
              ? "scpi-raw"
              : "vxi-11 portmapper, core " + c.address + ":" + std::to_string(corePort());
  line += "  \"" + c.idn + "\"";
  if (c.kind == LanKind::Socket) {
    static const char* const kTerms[] = {"", "  term=crlf", "  term=cr", "  term=none"};
    line += kTerms[int(c.terminator)];
  }
  static const char* const kFaults[] = {"", "  fault=silent", "  fault=flood", "  fault=reset"};
  return line + kFaults[int(c.fault)];
}

void LanInstrument::Impl::run() {
  for (;;) {
    std::vector<pollfd> fds{{wakeRead.fd, POLLIN, 0}, {listener.fd, POLLIN, 0}};
    if (portmapUdp.fd >= 0) fds.push_back({portmapUdp.fd, POLLIN, 0});
    if (coreListener.fd >= 0) fds.push_back({coreListener.fd, POLLIN, 0});
    const std::size_t first = fds.size();
    for (auto& c : connections) {
      const bool floods = config.fault == LanFault::Flood && c.role == Role::Socket;
      fds.push_back({c.fd.fd, short(POLLIN | (c.out.empty() && !floods ? 0 : POLLOUT)), 0});
    }
    if (::poll(fds.data(), nfds_t(fds.size()), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;
    if (fds[1].revents)
      accept(listener.fd, config.kind == LanKind::Socket ? Role::Socket : Role::PortmapTcp);
    for (std::size_t i = 2; i < first; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == coreListener.fd) {
        accept(coreListener.fd, Role::Core);
      } else {  // a GETPORT over UDP: one datagram, one answer
        char buffer[2048];
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(portmapUdp.fd, buffer, sizeof buffer, 0,
                                     reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0) continue;
        bool reset = false;
        const std::string reply =
            answerCall(std::string_view(buffer, std::size_t(n)), nullptr, reset);
        if (!reply.empty())
          ::sendto(portmapUdp.fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                   len);
      }
    }
    auto it = connections.begin();
    for (std::size_t i = first; i < fds.size(); ++i, ++it) {
      Connection& c = *it;
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) readFrom(c);
      if (c.fd.fd >= 0 && (fds[i].revents & POLLOUT)) {
        if (config.fault == LanFault::Flood && c.role == Role::Socket && c.out.empty())
          c.out.assign(4096, 'x');
        const ssize_t n = ::send(c.fd.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n > 0)
          c.out.erase(0, std::size_t(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
          c.fd = Fd();
      }
      if (c.fd.fd >= 0 && c.reset && c.out.empty()) resetClose(c.fd);
    }
    connections.remove_if([](const Connection& c) { return c.fd.fd < 0; });
  }
}

void LanInstrument::Impl::accept(int listenFd, Role role) {
  const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  Connection c;
  c.fd = Fd(fd);
  c.role = role;
  connections.push_back(std::move(c));
}

void LanInstrument::Impl::readFrom(Connection& c) {
  char buffer[4096];
  const ssize_t n = ::recv(c.fd.fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    c.fd = Fd();
    return;
  }
  if (n < 0) return;
  if (c.role == Role::Socket) {
    c.in.append(buffer, std::size_t(n));
    serveSocket(c);
  } else {
    if (c.records.feed(std::string_view(buffer, std::size_t(n))) ==
        rpc::RecordReader::State::TooLarge) {
      c.fd = Fd();
      return;
    }
    serveRpc(c);
  }
}

void LanInstrument::Impl::serveSocket(Connection& c) {
  if (config.fault == LanFault::Silent || config.fault == LanFault::Flood) {
    c.in.clear();
    return;
  }
  for (;;) {
    std::string line;
    if (config.terminator == LanTerminator::Cr) {
      const auto end = c.in.find('\r');
      if (end == std::string::npos) return;
      line = c.in.substr(0, end);
      c.in.erase(0, end + 1);
    } else if (config.terminator == LanTerminator::CrLf) {
      const auto end = c.in.find("\r\n");
      if (end == std::string::npos) return;
      line = c.in.substr(0, end);
      c.in.erase(0, end + 2);
    } else {
      const auto end = c.in.find('\n');
      if (end == std::string::npos) return;
      line = c.in.substr(0, end);
      c.in.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    if (config.fault == LanFault::Reset) {
      c.reset = true;
      return;
    }
    // A line with other line-end bytes in it is not a command this instrument knows.
    if (upper(line) == "*IDN?") {
      static const char* const kEnds[] = {"\n", "\r\n", "\r", ""};
      c.out += config.idn + kEnds[int(config.terminator)];
    }
  }
}

void LanInstrument::Impl::serveRpc(Connection& c) {
  while (c.fd.fd >= 0 && c.records.complete()) {
    const std::string message = c.records.take();
    bool reset = false;
    const std::string reply = answerCall(message, &c, reset);
    if (reset) {
      c.reset = true;
      return;
    }
    if (!reply.empty()) c.out += rpc::recordMarked(reply);
  }
  if (c.records.tooLarge()) c.reset = true;
}

std::string LanInstrument::Impl::answerCall(std::string_view message, Connection* c, bool& reset) {
  const auto call = vxi11::parseCall(message);
  if (!call) return {};
  if (call->program == rpc::kPortmapProgram && (!c || c->role == Role::PortmapTcp))
    return portmap(*call);
  if (call->program == vxi11::kDeviceCore && c && c->role == Role::Core)
    return core(*call, *c, reset);
  return vxi11::errorReply(call->xid, 1);  // PROG_UNAVAIL
}

std::string LanInstrument::Impl::portmap(const vxi11::Call& call) {
  // rpcbind's versions 3 and 4 are not served: a client falls back to 2.
  if (call.version != rpc::kPortmapVersion)
    return vxi11::errorReply(call.xid, 2, rpc::kPortmapVersion, rpc::kPortmapVersion);
  if (call.procedure == 0) return vxi11::successReply(call.xid, {});
  if (call.procedure != rpc::kPortmapGetPort) return vxi11::errorReply(call.xid, 3);
  rpc::Reader r(call.args);
  const auto program = r.u32(), version = r.u32(), protocol = r.u32();
  if (!protocol) return vxi11::errorReply(call.xid, 4);
  const bool core = *program == vxi11::kDeviceCore && *version == vxi11::kDeviceCoreVersion &&
                    *protocol == rpc::kProtocolTcp;
  return vxi11::successReply(call.xid,
                             rpc::Writer().u32(core ? std::uint32_t(corePort) : 0).bytes());
}

std::string LanInstrument::Impl::core(const vxi11::Call& call, Connection& c, bool& reset) {
  if (call.version != vxi11::kDeviceCoreVersion)
    return vxi11::errorReply(call.xid, 2, vxi11::kDeviceCoreVersion, vxi11::kDeviceCoreVersion);
  switch (call.procedure) {
    case vxi11::kCreateLink: {
      const auto args = vxi11::decodeCreateLinkArgs(call.args);
      if (!args) return vxi11::errorReply(call.xid, 4);
      vxi11::CreateLinkResult r;
      if (args->device != "inst0") {
        r.error = 3;  // device not accessible
      } else {
        r.link = nextLink++;
        r.abortPort = std::uint32_t(corePort);
        r.maxReceiveSize = 1024 * 1024;
      }
      return vxi11::successReply(call.xid, vxi11::encode(r));
    }
    case vxi11::kDeviceWrite: {
      const auto args = vxi11::decodeWriteArgs(call.args);
      if (!args) return vxi11::errorReply(call.xid, 4);
      if (config.fault == LanFault::Reset) {
        reset = true;
        return {};
      }
      std::string text = args->data;
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (upper(text) == "*IDN?") c.pending = config.idn + "\n";
      vxi11::WriteResult r;
      r.size = std::uint32_t(args->data.size());
      return vxi11::successReply(call.xid, vxi11::encode(r));
    }
    case vxi11::kDeviceRead: {
      const auto args = vxi11::decodeReadArgs(call.args);
      if (!args) return vxi11::errorReply(call.xid, 4);
      vxi11::ReadResult r;
      if (config.fault == LanFault::Flood) {
        r.data.assign(std::min<std::uint32_t>(args->requestSize, 1024), 'x');
        r.reason = vxi11::kReasonRequestCount;
      } else if (config.fault == LanFault::Silent || c.pending.empty()) {
        r.error = 15;  // I/O timeout: nothing to read
      } else {
        const std::size_t n =
            std::min<std::size_t>(args->requestSize ? args->requestSize : 1, c.pending.size());
        r.data = c.pending.substr(0, n);
        c.pending.erase(0, n);
        r.reason = c.pending.empty() ? vxi11::kReasonEnd : vxi11::kReasonRequestCount;
      }
      return vxi11::successReply(call.xid, vxi11::encode(r));
    }
    case vxi11::kDestroyLink:
      return vxi11::successReply(call.xid, vxi11::encodeError(0));
    default:
      // device_clear, device_trigger and the rest: done, nothing to tell.
      return vxi11::successReply(call.xid, vxi11::encodeError(0));
  }
}

}  // namespace velorn::sim
