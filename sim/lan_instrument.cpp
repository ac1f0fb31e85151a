/*
 * Simulates a LAN instrument that answers *IDN? over a raw TCP socket or over VXI-11, with
 * optional faults and an optional mDNS responder. parseLanArg turns an argument into a LanConfig;
 * the LanInstrument constructor opens the sockets it calls for and starts one thread. That
 * thread's poll loop owns the connections: bytes read go to serveSocket or serveRpc, which queue
 * replies in Connection::out for the loop to send. config, port and corePort are set before the
 * thread starts and do not change afterwards, so the accessors read them without a lock. The
 * destructor wakes the loop through a pipe, then joins.
 */
#include "sim/lan_instrument.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <list>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "lan/dns.h"
#include "lan/rpc.h"
#include "lan/vxi11.h"

namespace velorn::sim {
namespace {

[[noreturn]] void fail(const std::string& why) {
  throw std::invalid_argument(why);
}

// Port 0 is accepted: bound() then lets the kernel choose a port and reports which one it got.
int parsePort(std::string_view text, const std::string& context) {
  int v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars takes a leading minus and stops at the first non-digit, so the sign and the end
  // position are both tested: "-1" fails on v < 0, and "80x" fails because end stops at the 'x'.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || v < 0 || v > 65535)
    fail(context + ": port must be 0..65535, got '" + std::string(text) + "'");
  return v;
}

// Applies one name=value item to cfg. A repeated option overwrites the earlier one. term is
// matched only for a raw socket, so with VXI-11 it falls through to the unknown-option error.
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
    else if (value == "late")
      cfg.fault = LanFault::Late;
    else
      fail(context + ": fault must be silent, flood, reset or late, got '" + std::string(value) +
           "'");
  } else if (name == "mdns") {
    // A DNS label holds at most 63 bytes. Dots and backslashes are refused because they have a
    // meaning of their own in a dotted name.
    if (value.empty() || value.size() > 63 || value.find_first_of(".\\") != std::string_view::npos)
      fail(context + ": mdns needs an instance name of 1-63 bytes without '.' or '\\'");
    cfg.mdnsName = std::string(value);
  } else if (name == "announce") {
    if (value == "lxi")
      cfg.announce = LanAnnounce::Lxi;
    else if (value == "hislip")
      cfg.announce = LanAnnounce::Hislip;
    else
      fail(context + ": announce must be lxi or hislip, got '" + std::string(value) + "'");
  } else {
    fail(context + ": unknown option '" + std::string(name) + "' (known: " +
         (cfg.kind == LanKind::Socket ? "term, fault, mdns, announce)" : "fault, mdns, announce)"));
  }
}

// Tells an options field from the tail of an IDN that contains colons. Each comma-separated item
// must be lower-case letters followed by '='; the value is not looked at. "term=cr,fault=late"
// passes, while "B" or "SN=4" does not and stays part of the IDN.
bool looksLikeOptions(std::string_view field) {
  if (field.empty()) return false;
  // The <= lets a trailing comma yield one last empty item, which is rejected: "term=lf," is not
  // an options field. Without a trailing comma, start ends at size + 1 and the loop stops.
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
  // The source is left at -1, so exactly one Fd closes the descriptor.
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

// Opens a non-blocking IPv4 socket at address:port, listening if it is a stream. Each failure
// throws, and the Fd closes the socket on the way out.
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
  // Reads the address back, because with port 0 the real number is known only after bind.
  socklen_t len = sizeof a;
  ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&a), &len);
  boundPort = ntohs(a.sin_port);
  return s;
}

// A UDP socket that shares its port with others of this host (each instrument's
// responder, python3-zeroconf): multicasts and broadcasts reach every one.
Fd sharedUdp(std::uint32_t address, int port) {
  Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (s.fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  const int one = 1;
  ::setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(s.fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(std::uint16_t(port));
  a.sin_addr.s_addr = htonl(address);
  if (::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
    throw std::runtime_error("cannot bind UDP port " + std::to_string(port) + ": " +
                             std::strerror(errno));
  return s;
}

// The broadcast address of the interface that holds @p address, if it has one.
std::optional<std::uint32_t> broadcastOf(const std::string& address) {
  in_addr want{};
  if (::inet_pton(AF_INET, address.c_str(), &want) != 1) return std::nullopt;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::uint32_t> found;
  for (const ifaddrs* i = list; i && !found; i = i->ifa_next)
    if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_BROADCAST) &&
        i->ifa_broadaddr &&
        reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == want.s_addr)
      found = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr);
  ::freeifaddrs(list);
  return found;
}

constexpr std::uint32_t kMdnsGroup = 0xE00000FB;  // 224.0.0.251
constexpr int kMdnsPort = 5353;

// Resets rather than closes: the peer reads ECONNRESET.
void resetClose(Fd& fd) {
  // Linger switched on with a time of zero makes close discard unsent data and send RST instead of
  // FIN. The loop therefore calls this only once out is empty.
  const linger l{1, 0};
  ::setsockopt(fd.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  fd = Fd();
}

// Upper-cases ASCII letters only and independently of the locale, so "*idn?" compares equal to
// "*IDN?".
std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return u;
}

// Which listener a connection came from. It decides how input is framed (lines or RPC records) and
// which RPC program is answered.
enum class Role : std::uint8_t { Socket, PortmapTcp, Core };

using Clock = std::chrono::steady_clock;

struct Connection {
  Fd fd;
  Role role;
  // in gathers bytes of raw-socket lines not yet complete; RPC input goes to records instead. out
  // holds bytes still to be sent, for either kind.
  std::string in, out;
  Clock::time_point holdUntil{};  // fault=late: out waits until then
  rpc::RecordReader records;
  bool reset = false;   // to be reset once its output is out
  std::string pending;  // VXI-11: the reply a device_read gives
};

}  // namespace

// Accepts only a network namespace with exactly the interfaces lo, lab0 and lab1 and no default
// route listed, so that multicasts stay inside it. On refusal, why tells the reason.
bool insideNetnsLab(std::string& why) {
  std::set<std::string> names;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    why = "cannot list the interfaces";
    return false;
  }
  // getifaddrs lists an interface once for each of its addresses; the set folds these duplicates.
  for (const ifaddrs* i = list; i; i = i->ifa_next) names.insert(i->ifa_name);
  ::freeifaddrs(list);
  if (names != std::set<std::string>{"lo", "lab0", "lab1"}) {
    std::string all;
    for (const auto& n : names) all += (all.empty() ? "" : " ") + n;
    why = "the interfaces are " + all + ", not netns-lab's lo lab0 lab1";
    return false;
  }
  std::ifstream routes("/proc/net/route");
  std::string line;
  std::getline(routes, line);  // the heading
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string iface, destination;
    fields >> iface >> destination;
    // The table gives destinations in hexadecimal, and all zeros is the default route.
    if (destination == "00000000") {
      why = "there is a default route (via " + iface + ")";
      return false;
    }
  }
  return true;
}

// Parses [ADDR:]PORT:IDN[:OPTS] and throws invalid_argument on bad input. For "5025:A:B:term=cr"
// the port is 5025, the rest is "A:B:term=cr", its last field looks like options, and the IDN left
// over is "A:B".
LanConfig parseLanArg(LanKind kind, std::string_view arg) {
  const std::string context =
      std::string(kind == LanKind::Socket ? "--lan-socket" : "--lan-vxi11") + " '" +
      std::string(arg) + "'";
  LanConfig cfg;
  cfg.kind = kind;
  auto colon = arg.find(':');
  if (colon == std::string_view::npos) fail(context + ": expected [ADDR:]PORT:IDN[:OPTS]");
  // A dot in the first field marks it as an address, since a port has none. Whether it is a valid
  // IPv4 address is found out only when bound() uses it.
  if (arg.substr(0, colon).find('.') != std::string_view::npos) {
    cfg.address = std::string(arg.substr(0, colon));
    arg.remove_prefix(colon + 1);
    colon = arg.find(':');
    if (colon == std::string_view::npos) fail(context + ": expected [ADDR:]PORT:IDN[:OPTS]");
  }
  cfg.port = parsePort(arg.substr(0, colon), context);
  std::string_view idn = arg.substr(colon + 1);
  const auto last = idn.rfind(':');
  // Once the last field has the shape of options, it is held to be options: "x=1" then fails as an
  // unknown option and is not taken back into the IDN.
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
  // The IDN is sent as one line, so a line end inside it would split the reply in two.
  if (idn.find_first_of("\r\n") != std::string_view::npos)
    fail(context + ": IDN must not contain CR or LF");
  cfg.idn = std::string(idn);
  return cfg;
}

// Everything the thread works on. Descriptors that the configuration does not need stay at -1, and
// run() leaves them out of its poll set.
struct LanInstrument::Impl {
  LanConfig config;
  Fd listener;      // the socket's, or the portmapper's TCP
  Fd portmapUdp;    // VXI-11: the portmapper's UDP
  Fd coreListener;  // VXI-11: the core channel's
  Fd broadcastUdp;  // VXI-11: the portmapper's, at its subnet's broadcast address
  Fd mdns;          // the mDNS responder's, on 224.0.0.251:5353
  int port = 0, corePort = 0;
  Fd wakeRead, wakeWrite;
  std::list<Connection> connections;
  // Shared by all connections, so link ids differ across the whole instrument.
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
  void answerPortmapDatagram(int fd);
  void answerMdns();
  std::string instanceName(const char* type) const;
  std::string hostName() const;
  std::vector<std::pair<const char*, int>> announced() const;
};

LanInstrument::LanInstrument(LanConfig config) : m_impl(std::make_unique<Impl>()) {
  Impl& m = *m_impl;
  m.config = std::move(config);
  m.listener = bound(m.config.address, m.config.port, SOCK_STREAM, m.port);
  if (m.config.kind == LanKind::Vxi11) {
    int udpPort = 0;
    // Binds m.port, not the configured port: with port 0, UDP must use the number TCP was just
    // given. The core channel can take any free port, because clients learn it through GETPORT.
    m.portmapUdp = bound(m.config.address, m.port, SOCK_DGRAM, udpPort);
    m.coreListener = bound(m.config.address, 0, SOCK_STREAM, m.corePort);
    // A socket bound to its own address hears no broadcast: one more at the
    // subnet's broadcast address (none on loopback, which has no broadcast).
    if (const auto b = broadcastOf(m.config.address)) m.broadcastUdp = sharedUdp(*b, m.port);
  }
  if (!m.config.mdnsName.empty()) {
    // Checked before the mDNS socket is opened, so outside the lab namespace nothing joins the
    // group.
    std::string why;
    if (!insideNetnsLab(why))
      throw std::runtime_error("mdns=" + m.config.mdnsName +
                               ": an mDNS responder multicasts, and runs only inside "
                               "netns-lab's private namespace (" +
                               why + ")");
    m.mdns = sharedUdp(INADDR_ANY, kMdnsPort);
    ip_mreq join{};
    join.imr_multiaddr.s_addr = htonl(kMdnsGroup);
    join.imr_interface.s_addr = htonl(INADDR_ANY);
    if (::setsockopt(m.mdns.fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) < 0)
      throw std::runtime_error(std::string("cannot join 224.0.0.251: ") + std::strerror(errno));
  }
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) < 0)
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  m.wakeRead = Fd(pipeFds[0]);
  m.wakeWrite = Fd(pipeFds[1]);
  // Started last: an exception from any step above leaves no running thread behind, and the thread
  // finds every descriptor in place.
  m.thread = std::thread([&m] { m.run(); });
}

LanInstrument::~LanInstrument() {
  (void)!::write(m_impl->wakeWrite.fd, "x", 1);
  // Must finish before Impl goes, as the thread uses its descriptors and connections until run()
  // returns.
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

// Gives a one-line summary with the real ports, not the configured ones. Defaults are left out:
// the tables hold an empty string at index 0.
std::string LanInstrument::describe() const {
  const LanConfig& c = m_impl->config;
  std::string line = "LAN  " + c.address + ":" + std::to_string(port()) + "  ";
  line += c.kind == LanKind::Socket
              ? "scpi-raw"
              : "vxi-11 portmapper, core " + c.address + ":" + std::to_string(corePort());
  line += "  \"" + c.idn + "\"";
  if (c.kind == LanKind::Socket) {
    // Indexed by the enum's value, as is kFaults below, so the order of the entries must follow
    // the enum's. serveSocket's kEnds depends on the same order.
    static const char* const kTerms[] = {"", "  term=crlf", "  term=cr", "  term=none"};
    line += kTerms[int(c.terminator)];
  }
  static const char* const kFaults[] = {"", "  fault=silent", "  fault=flood", "  fault=reset",
                                        "  fault=late"};
  line += kFaults[int(c.fault)];
  if (!c.mdnsName.empty()) {
    line += "  mdns=" + c.mdnsName;
    for (const auto& [type, port] : m_impl->announced())
      line += " " + std::string(type) + ":" + std::to_string(port);
  }
  return line;
}

void LanInstrument::Impl::run() {
  for (;;) {
    // The set is rebuilt on each pass in a fixed layout: wake pipe, listener, the optional
    // sockets, then from index first on one entry for each connection, in list order.
    std::vector<pollfd> fds{{wakeRead.fd, POLLIN, 0}, {listener.fd, POLLIN, 0}};
    if (portmapUdp.fd >= 0) fds.push_back({portmapUdp.fd, POLLIN, 0});
    if (coreListener.fd >= 0) fds.push_back({coreListener.fd, POLLIN, 0});
    if (broadcastUdp.fd >= 0) fds.push_back({broadcastUdp.fd, POLLIN, 0});
    if (mdns.fd >= 0) fds.push_back({mdns.fd, POLLIN, 0});
    const std::size_t first = fds.size();
    const auto now = Clock::now();
    int timeoutMs = -1;  // until a late reply is due
    for (auto& c : connections) {
      const bool floods = config.fault == LanFault::Flood && c.role == Role::Socket;
      bool write = !c.out.empty() || floods;
      // A held reply does not ask for POLLOUT: the socket is usually writable, so poll would
      // return at once and spin until the reply is due.
      if (write && c.holdUntil > now) {
        write = false;
        // Rounded up, so that poll does not wake early: with 0.4 ms left it waits 1 ms, where
        // rounding down would give 0 and a busy loop.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(c.holdUntil - now).count();
        timeoutMs = timeoutMs < 0 ? int(ms) : std::min(timeoutMs, int(ms));
      }
      fds.push_back({c.fd.fd, short(POLLIN | (write ? POLLOUT : 0)), 0});
    }
    if (::poll(fds.data(), nfds_t(fds.size()), timeoutMs) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;
    if (fds[1].revents)
      accept(listener.fd, config.kind == LanKind::Socket ? Role::Socket : Role::PortmapTcp);
    for (std::size_t i = 2; i < first; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == coreListener.fd)
        accept(coreListener.fd, Role::Core);
      else if (fds[i].fd == mdns.fd)
        answerMdns();
      else
        answerPortmapDatagram(fds[i].fd);
    }
    // Walks list and poll entries in step. Connections accepted in this pass sit at the end of the
    // list without an entry, and the bound on i leaves them for the next pass. Closed ones are
    // only marked by fd -1 here and removed after the loop; erasing them inside would break the
    // pairing.
    auto it = connections.begin();
    for (std::size_t i = first; i < fds.size(); ++i, ++it) {
      Connection& c = *it;
      // A hang-up or error also goes through readFrom, where recv reports it and the connection is
      // closed.
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) readFrom(c);
      if (c.fd.fd >= 0 && (fds[i].revents & POLLOUT)) {
        if (config.fault == LanFault::Flood && c.role == Role::Socket && c.out.empty())
          c.out.assign(4096, 'x');
        // send may take only part of out; the rest stays for the next pass. MSG_NOSIGNAL turns a
        // write to a closed peer into an error instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(c.fd.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n > 0)
          c.out.erase(0, std::size_t(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
          c.fd = Fd();
      }
      // Comes after the send, so replies queued before the reset still go out first.
      if (c.fd.fd >= 0 && c.reset && c.out.empty()) resetClose(c.fd);
    }
    connections.remove_if([](const Connection& c) { return c.fd.fd < 0; });
  }
}

// Takes one client per call. Others waiting keep the listener readable, so the next poll returns
// for them. A client that has already gone makes accept4 fail, which is ignored.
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

// Reads at most 4096 bytes; poll reports again if more is waiting. Closing only sets fd to -1, so
// the caller must test it before using the connection further.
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

// Takes each complete line out of c.in and leaves a partial one for the next read, so commands may
// arrive split or several at once.
void LanInstrument::Impl::serveSocket(Connection& c) {
  if (config.fault == LanFault::Silent || config.fault == LanFault::Flood) {
    c.in.clear();
    return;
  }
  for (;;) {
    std::string line;
    // The terminator also decides how input is cut. With term=cr, "*IDN?\r\n*IDN?\r" gives "*IDN?"
    // and then "\n*IDN?", and only the first is answered.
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
      // Serves both lf and none: none still needs LF on input and only sends its reply without an
      // end. One CR before the LF is dropped, so "*IDN?\r\n" is understood as well.
      const auto end = c.in.find('\n');
      if (end == std::string::npos) return;
      line = c.in.substr(0, end);
      c.in.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    // Any complete line triggers the reset, even an empty one, and nothing is answered.
    if (config.fault == LanFault::Reset) {
      c.reset = true;
      return;
    }
    // A line with other line-end bytes in it is not a command this instrument knows.
    if (upper(line) == "*IDN?") {
      static const char* const kEnds[] = {"\n", "\r\n", "\r", ""};
      c.out += config.idn + kEnds[int(config.terminator)];
      // The hold covers all of out, so a second query that arrives during the wait delays the
      // first reply too.
      if (config.fault == LanFault::Late)
        c.holdUntil = Clock::now() + std::chrono::milliseconds(kLateReplyMs);
    }
  }
}

// One read can complete several records, and each is answered in order. An empty reply means the
// message did not parse as a call, and nothing is sent for it.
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

// Dispatches one RPC message. c is null for a datagram, which can reach only the portmapper. A
// program asked for on the wrong channel, such as the core program on the portmapper's port, gets
// the error reply at the end.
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
  // Testing the last value alone relies on a failed read making the later ones fail as well;
  // program and version are dereferenced on that ground.
  if (!protocol) return vxi11::errorReply(call.xid, 4);
  // Only the core program, in its one version and over TCP, has a port here. Anything else gets 0,
  // the portmapper's way of saying not registered.
  const bool core = *program == vxi11::kDeviceCore && *version == vxi11::kDeviceCoreVersion &&
                    *protocol == rpc::kProtocolTcp;
  return vxi11::successReply(call.xid,
                             rpc::Writer().u32(core ? std::uint32_t(corePort) : 0).bytes());
}

// Serves the VXI-11 core procedures. A query takes two calls: device_write stores the reply in
// c.pending and device_read fetches it, so both must come over the same connection. Arguments that
// do not decode get error 4.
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
      // Only a write triggers the reset, so the client first gets its port and its link. The empty
      // reply is not sent, because serveRpc looks at reset first.
      if (config.fault == LanFault::Reset) {
        reset = true;
        return {};
      }
      std::string text = args->data;
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      // Any other command succeeds without a reply and leaves an earlier unread one in place.
      if (upper(text) == "*IDN?") c.pending = config.idn + "\n";
      vxi11::WriteResult r;
      // Counts the bytes received, including the line ends stripped above, so the client sees its
      // whole write accepted.
      r.size = std::uint32_t(args->data.size());
      return vxi11::successReply(call.xid, vxi11::encode(r));
    }
    case vxi11::kDeviceRead: {
      const auto args = vxi11::decodeReadArgs(call.args);
      if (!args) return vxi11::errorReply(call.xid, 4);
      vxi11::ReadResult r;
      if (config.fault == LanFault::Flood) {
        // Never signals the end of the message, so a client that reads until the end flag goes on
        // receiving data.
        r.data.assign(std::min<std::uint32_t>(args->requestSize, 1024), 'x');
        r.reason = vxi11::kReasonRequestCount;
      } else if (config.fault == LanFault::Silent || c.pending.empty()) {
        r.error = 15;  // I/O timeout: nothing to read
      } else {
        // Hands out pending in pieces. With "A,B,C,D\n" (8 bytes) and a request size of 5, the
        // first read gives "A,B,C" with the request-count reason and the second gives ",D\n" with
        // the end reason. A size of 0 counts as 1, so each read makes progress.
        const std::size_t n =
            std::min<std::size_t>(args->requestSize ? args->requestSize : 1, c.pending.size());
        r.data = c.pending.substr(0, n);
        c.pending.erase(0, n);
        r.reason = c.pending.empty() ? vxi11::kReasonEnd : vxi11::kReasonRequestCount;
        if (config.fault == LanFault::Late)
          c.holdUntil = Clock::now() + std::chrono::milliseconds(kLateReplyMs);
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

void LanInstrument::Impl::answerPortmapDatagram(int fd) {
  // A GETPORT over UDP, to this address or broadcast to its subnet: one
  // datagram, one answer, sent from the instrument's own address.
  char buffer[2048];
  sockaddr_storage from{};
  socklen_t len = sizeof from;
  const ssize_t n =
      ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n <= 0) return;
  bool reset = false;
  // The null connection confines datagrams to the portmapper. Unlike over TCP, neither the call
  // nor the reply carries a record mark.
  const std::string reply = answerCall(std::string_view(buffer, std::size_t(n)), nullptr, reset);
  if (!reply.empty())
    ::sendto(portmapUdp.fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
}

// The service types to advertise, with their ports. Lxi and Hislip replace the instrument's own
// types and give fixed ports, whatever port it listens on. For VXI-11 the port of its own type is
// the portmapper's, not the core channel's.
std::vector<std::pair<const char*, int>> LanInstrument::Impl::announced() const {
  switch (config.announce) {
    case LanAnnounce::Lxi:
      return {{"_lxi._tcp.local", 80}};
    case LanAnnounce::Hislip:
      return {{"_hislip._tcp.local", 4880}};
    case LanAnnounce::Own:
      break;
  }
  if (config.kind == LanKind::Socket) return {{"_scpi-raw._tcp.local", port}};
  return {{"_vxi-11._tcp.local", port}, {"_lxi._tcp.local", 80}};
}

std::string LanInstrument::Impl::instanceName(const char* type) const {
  return dns::joinLabels({config.mdnsName}) + "." + type;
}

std::string LanInstrument::Impl::hostName() const {
  std::string name = "velorn-sim-" + config.address + ".local";
  // Stops before the last six characters, so the dot of ".local" survives:
  // "velorn-sim-a.b.c.d.local" becomes "velorn-sim-a-b-c-d.local", one host label under local.
  for (std::size_t i = 0; i + 6 < name.size(); ++i)
    if (name[i] == '.') name[i] = '-';
  return name;
}

// Answers one mDNS query datagram. It collects the records asked for, adds those the querier is
// likely to need next, and sends the reply to the querier or to the group.
void LanInstrument::Impl::answerMdns() {
  char buffer[9216];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  const ssize_t n =
      ::recvfrom(mdns.fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n <= 0) return;
  std::string why;
  const auto query = dns::parse(std::string_view(buffer, std::size_t(n)), why);
  // Responses of other responders arrive on the same port and must not be answered.
  if (!query || query->response()) return;
  // A querier on another port than 5353 is a one-shot (legacy) one: it gets its
  // answer to its own port with its id and questions, and short TTLs.
  const bool legacy = ntohs(from.sin_port) != kMdnsPort;
  const std::uint32_t ttl = legacy ? 10 : 120;
  const std::string host = hostName();
  dns::Message reply;
  std::vector<dns::Record> answers, additional;
  // Sets no cache-flush bit, unlike the records below: several instruments can have a PTR under
  // the same service name, and one answer must not flush the others from a cache.
  auto ptr = [&](const std::string& name, const std::string& target) {
    dns::Record r;
    r.name = name;
    r.type = dns::kTypePtr;
    r.ttl = legacy ? 10 : 4500;
    r.target = target;
    return r;
  };
  auto srv = [&](const char* type, int port) {
    dns::Record r;
    r.name = instanceName(type);
    r.type = dns::kTypeSrv;
    r.rclass = dns::kClassIn | 0x8000;
    r.ttl = ttl;
    r.target = host;
    r.port = std::uint16_t(port);
    return r;
  };
  auto txt = [&](const char* type) {
    dns::Record r;
    r.name = instanceName(type);
    r.type = dns::kTypeTxt;
    r.rclass = dns::kClassIn | 0x8000;
    r.ttl = legacy ? 10 : 4500;
    // The manufacturer is the IDN up to its first comma: "ACME,M1,0,1.0" gives "ACME". Without a
    // comma, find returns npos and the whole IDN is used.
    r.txt = {"txtvers=1", "Manufacturer=" + config.idn.substr(0, config.idn.find(','))};
    return r;
  };
  dns::Record a;
  a.name = host;
  a.type = dns::kTypeA;
  a.rclass = dns::kClassIn | 0x8000;
  a.ttl = ttl;
  a.address = config.address;
  const auto types = announced();
  bool wantAddress = false, answeredAddress = false;
  for (const auto& q : query->questions) {
    const bool any = q.type == dns::kTypeAny;
    for (const auto& [type, port] : types) {
      // Browsing for a type returns the PTR and adds SRV, TXT and later the address, so the
      // querier can connect without asking again.
      if ((q.type == dns::kTypePtr || any) && dns::sameName(q.name, type)) {
        answers.push_back(ptr(type, instanceName(type)));
        additional.push_back(srv(type, port));
        additional.push_back(txt(type));
        wantAddress = true;
      }
      // Service-type enumeration: one PTR for each announced type, pointing at the type and not at
      // an instance.
      if ((q.type == dns::kTypePtr || any) && dns::sameName(q.name, "_services._dns-sd._udp.local"))
        answers.push_back(ptr("_services._dns-sd._udp.local", type));
      if (dns::sameName(q.name, instanceName(type))) {
        if (q.type == dns::kTypeSrv || any) {
          answers.push_back(srv(type, port));
          wantAddress = true;
        }
        if (q.type == dns::kTypeTxt || any) answers.push_back(txt(type));
      }
    }
    if ((q.type == dns::kTypeA || any) && dns::sameName(q.name, host) && !answeredAddress) {
      answers.push_back(a);
      answeredAddress = true;
    }
  }
  // Silence is the right answer to questions about names this instrument does not hold, since
  // other responders see them too.
  if (answers.empty()) return;
  if (wantAddress && !answeredAddress) additional.push_back(a);
  reply.records = answers;
  // Marks where the answers end and the additional records begin. A PTR query for a single type
  // gives 1 answer followed by SRV, TXT and A, 4 records in all.
  reply.answerCount = answers.size();
  reply.records.insert(reply.records.end(), additional.begin(), additional.end());
  if (legacy) {
    reply.id = query->id;
    reply.questions = query->questions;
    for (auto& r : reply.records) r.rclass &= 0x7FFF;  // no cache-flush bit to a legacy querier
  }
  const auto bytes = dns::encodeResponse(reply);
  if (!bytes) return;
  // A legacy querier is answered directly at the port it asked from; other answers go to the
  // group, where every listener can cache them.
  sockaddr_in to = from;
  if (!legacy) {
    to.sin_addr.s_addr = htonl(kMdnsGroup);
    to.sin_port = htons(kMdnsPort);
  }
  ::sendto(mdns.fd, bytes->data(), bytes->size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

}  // namespace velorn::sim
