#include "sim/instrument.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <system_error>

#include "sim/line_speed.h"

namespace velorn::sim {

InstrumentConfig answering(int com, std::string idn, std::vector<int> bauds) {
  InstrumentConfig cfg;
  cfg.com = com;
  cfg.idn = std::move(idn);
  cfg.bauds = std::move(bauds);
  return cfg;
}

InstrumentConfig silentAt(int com) {
  InstrumentConfig cfg;
  cfg.com = com;
  cfg.silent = true;
  return cfg;
}

InstrumentConfig garbageAt(int com) {
  InstrumentConfig cfg;
  cfg.com = com;
  cfg.garbage = true;
  return cfg;
}

InstrumentConfig chattyAt(int com, int intervalMs) {
  InstrumentConfig cfg = silentAt(com);
  cfg.chattyIntervalMs = intervalMs;
  return cfg;
}

InstrumentConfig hugeReplyAt(int com, std::size_t bytes) {
  InstrumentConfig cfg;
  cfg.com = com;
  cfg.hugeReplyBytes = bytes;
  return cfg;
}

InstrumentConfig floodAt(int com) {
  InstrumentConfig cfg;
  cfg.com = com;
  cfg.flood = true;
  return cfg;
}

InstrumentConfig echoAt(int com) {
  InstrumentConfig cfg = silentAt(com);
  cfg.echo = true;
  return cfg;
}

namespace {

using namespace std::chrono_literals;

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// A line longer than this is not a query; cutting it keeps memory bounded
// when a client sends endless bytes without a line end.
constexpr size_t kMaxLine = 4096;
// Unprompted output (chatty lines) is dropped rather than queued beyond this
// while the client is not reading.
constexpr size_t kMaxQueuedChatter = 4096;
constexpr size_t kFloodChunk = 512;
// While output waits for room, poll at least this often: a missed POLLOUT
// wake-up then costs a little latency instead of a stall.
constexpr auto kWriteRetry = 100ms;
// While no client has the slave open the master reports hang-up, and the
// master's poll does not wake when a client opens it again: a watch on the
// slave's opens does, and the master is looked at again this often anyway.
// Without a watch (the system's limit of them reached) the look comes soon,
// so that a query is seen promptly after the client's open.
constexpr auto kHangupBackoff = 50ms;
constexpr auto kHangupBackoffUnwatched = 2ms;

// A new pty pair, its slave opened as a client opens a port and readable by
// anyone: grantpt leaves it 0620 for its owner, and a client running as another
// user (exclusive-access tests drop to uid 65534) must be refused for a lock or
// not at all, never for permissions.
// @return the step that failed (errno tells why), empty when all went well.
std::string openPtyPair(UniqueFd& master, UniqueFd& slave, std::string& slavePath) {
  master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return "posix_openpt";
  if (::grantpt(master.get()) != 0) return "grantpt";
  if (::unlockpt(master.get()) != 0) return "unlockpt";
  char name[128];
  if (::ptsname_r(master.get(), name, sizeof name) != 0) return "ptsname_r";
  slavePath = name;
  slave.reset(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!slave) return "open " + slavePath;
  if (::fchmod(slave.get(), 0666) != 0) return "fchmod " + slavePath;
  return {};
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

bool isQuery(std::string_view line, std::string_view kQuery) {
  while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
  while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
  return std::equal(line.begin(), line.end(), kQuery.begin(), kQuery.end(), [](char a, char b) {
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    return upper(a) == upper(b);
  });
}

std::string garbageBytes() {
  // NUL, C1 controls, 0xFF and a broken UTF-8 sequence (C3 28): the bytes
  // that trip up text handling in a client.
  static constexpr unsigned char kBytes[] = {0x00, 0x80, 0x9F, 0xFF, 0xC3, 0x28,
                                             0xFE, 0x01, 0x1B, 0xA0, 0x00, 0xE2};
  return std::string(reinterpret_cast<const char*>(kBytes), sizeof kBytes);
}

std::string printableBytes(size_t n) {
  std::string s(n, ' ');
  for (size_t i = 0; i < s.size(); ++i) s[i] = char('!' + i % ('~' - '!' + 1));
  return s;
}

}  // namespace

std::string misframed(std::string_view bytes, const SimFrame& frame) {
  std::string out;
  out.reserve(bytes.size());
  const unsigned dataMask = (1u << frame.dataBits) - 1;
  for (const char c : bytes) {
    const unsigned b = static_cast<unsigned char>(c) & dataMask;
    const bool oddOnes = __builtin_popcount(b) % 2 != 0;
    // The bit after the data: parity as the frame sends it, else a stop bit
    // (high); either way read where the other side expects data or a stop.
    const bool next = frame.parity == 'E'   ? oddOnes
                      : frame.parity == 'O' ? !oddOnes
                                            : frame.parity != 'S';
    out += static_cast<char>(b | (next ? 0x80u : 0u));
  }
  return out;
}

std::string_view terminatorBytes(Terminator t) {
  switch (t) {
    case Terminator::Cr:
      return "\r";
    case Terminator::Lf:
      return "\n";
    case Terminator::CrLf:
      return "\r\n";
  }
  return "\r";
}

Instrument::Instrument(const std::string& dir, InstrumentConfig cfg) : m_cfg(std::move(cfg)) {
  if (m_cfg.com < 0) throw std::invalid_argument("COM number must not be negative");
  m_linkPath = dir + "/com" + std::to_string(m_cfg.com);

  // The slave is not kept open: a client must find no other program holding
  // its port. The tty lives while the master does, so the client's settings
  // and bytes queued for it persist between its opens, as on a real UART.
  if (const std::string failed = openPtyPair(m_master, m_heldSlave, m_slavePath); !failed.empty())
    throwErrno(failed);

  // Non-blocking so a client that stops reading can never stall this thread.
  const int flags = ::fcntl(m_master.get(), F_GETFL);
  if (flags < 0 || ::fcntl(m_master.get(), F_SETFL, flags | O_NONBLOCK) < 0) throwErrno("fcntl");

  // Termios calls on the master act on the slave: raw mode there means no
  // echo of our replies back to us and no CR/LF translation before the
  // client has configured anything.
  termios t{};
  if (::tcgetattr(m_master.get(), &t) != 0) throwErrno("tcgetattr");
  ::cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  if (::tcsetattr(m_master.get(), TCSANOW, &t) != 0) throwErrno("tcsetattr");

  // Held by "another program": our own descriptor takes the lock the client
  // needs. Otherwise the slave is the client's alone.
  if (m_cfg.busy) {
    if (::flock(m_heldSlave.get(), LOCK_EX | LOCK_NB) != 0) throwErrno("flock");
  } else {
    m_heldSlave.reset();
  }

  m_openWatch.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (m_openWatch && ::inotify_add_watch(m_openWatch.get(), m_slavePath.c_str(), IN_OPEN) < 0)
    m_openWatch.reset();

  m_wakeFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!m_wakeFd) throwErrno("eventfd");

  if (!m_cfg.hidden && m_cfg.appearAfterMs < 0) {
    if (::symlink(m_slavePath.c_str(), m_linkPath.c_str()) != 0)
      throwErrno("symlink " + m_linkPath);
    m_linked = true;
  }
  try {
    m_thread = std::thread(&Instrument::run, this);
  } catch (...) {
    ::unlink(m_linkPath.c_str());
    throw;
  }
}

Instrument::~Instrument() {
  m_stopRequested = true;
  wake();
  if (m_thread.joinable()) m_thread.join();
  ::unlink(m_linkPath.c_str());
}

std::string Instrument::received() const {
  std::lock_guard lock(m_mutex);
  return m_received;
}

void Instrument::clearReceived() {
  std::lock_guard lock(m_mutex);
  m_received.clear();
}

bool Instrument::waitForQueries(int n, int timeoutMs) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return m_queries.load() >= n; });
}

bool Instrument::waitForAnswers(int n, int timeoutMs) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return m_answered.load() >= n; });
}

bool Instrument::waitForUnplug(int timeoutMs) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return m_unplugged.load(); });
}

unsigned Instrument::currentBaud() const {
  std::lock_guard lock(m_fdMutex);
  return m_master ? readLineSpeed(m_master.get()) : 0;
}

std::optional<termios> Instrument::clientTermios() const {
  std::lock_guard lock(m_fdMutex);
  termios t{};
  if (!m_master || ::tcgetattr(m_master.get(), &t) != 0) return std::nullopt;
  return t;
}

void Instrument::unplug() {
  if (m_threadDone) {
    if (!m_unplugged) doUnplug();
    return;
  }
  m_unplugRequested = true;
  wake();
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [&] { return m_unplugged.load() || m_threadDone.load(); });
}

void Instrument::appear() {
  std::call_once(m_appeared, [&] {
    if (!m_linked && ::symlink(m_slavePath.c_str(), m_linkPath.c_str()) == 0) m_linked = true;
  });
}

void Instrument::plugIn() {
  std::lock_guard lock(m_linkMutex);
  const std::string tmp = m_linkPath + ".new";
  ::unlink(tmp.c_str());
  if (::symlink(m_slavePath.c_str(), tmp.c_str()) != 0) return;
  if (::rename(tmp.c_str(), m_linkPath.c_str()) == 0)
    m_linked = true;
  else
    ::unlink(tmp.c_str());
}

void Instrument::pullOut() {
  std::lock_guard lock(m_linkMutex);
  ::unlink(m_linkPath.c_str());
  m_linked = false;
}

void Instrument::pointLinkAt(const std::string& target) {
  if (!m_linked) return;
  const std::string tmp = m_linkPath + ".swapping";
  ::unlink(tmp.c_str());
  if (::symlink(target.c_str(), tmp.c_str()) == 0 && ::rename(tmp.c_str(), m_linkPath.c_str()) != 0)
    ::unlink(tmp.c_str());
}

// The client holds the port now, so no lock on this pty could be had until it
// lets go - and it reopens at once. The other program's port is therefore a pty
// of its own, locked before the link is swapped to it: the client's current
// connection stays as it is, and every later open deterministically finds the
// port busy.
void Instrument::grab() {
  UniqueFd master, slave;
  std::string name;
  if (!openPtyPair(master, slave, name).empty() || ::flock(slave.get(), LOCK_EX | LOCK_NB) != 0)
    return;
  ::ioctl(slave.get(), TIOCEXCL);
  m_grabMaster = std::move(master);
  m_grabSlave = std::move(slave);
  pointLinkAt(name);
}

void Instrument::wake() {
  const std::uint64_t one = 1;
  // Failure means the counter is already non-zero: the thread wakes anyway.
  while (::write(m_wakeFd.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void Instrument::notifyWaiters() {
  // Taking the lock orders the notify after a waiter's predicate check.
  { std::lock_guard lock(m_mutex); }
  m_changed.notify_all();
}

void Instrument::doUnplug() {
  {
    std::lock_guard lock(m_fdMutex);
    m_master.reset();  // the kernel hangs up the slave: the client sees POLLHUP / EIO
    m_heldSlave.reset();
  }
  // The link must stay dangling even though devpts hands the freed pts
  // number to the next pty anyone creates (parallel tests do). Point it at a
  // name devpts never uses, swapped in atomically.
  if (m_cfg.unplugRemovesLink)
    ::unlink(m_linkPath.c_str());
  else
    pointLinkAt(m_slavePath + "-unplugged");
  m_unplugged = true;
  notifyWaiters();
}

size_t Instrument::queuedBytes() const {
  size_t n = 0;
  for (const auto& s : m_out) n += s.bytes.size() - s.written;
  return n;
}

void Instrument::handleInput(const char* data, size_t n, Clock::time_point now) {
  {
    std::lock_guard lock(m_mutex);
    m_received.append(data, n);
  }
  if (m_cfg.onReceive) m_cfg.onReceive(m_cfg.com, std::string_view(data, n));
  if (m_cfg.echo) m_out.push_back({std::string(data, n), 0, false});
  for (size_t i = 0; i < n; ++i) {
    const char c = data[i];
    if (c == '\r' || c == '\n') {
      // CR LF is one line end, not an end followed by an empty line.
      const bool secondHalf = c == '\n' && m_lastWasCr;
      m_lastWasCr = c == '\r';
      // Whether an LF follows a CR is seen in the same chunk: a client writes
      // its query's line in one write, which the pty hands over whole.
      const Terminator end = c == '\n'                          ? Terminator::Lf
                             : i + 1 < n && data[i + 1] == '\n' ? Terminator::CrLf
                                                                : Terminator::Cr;
      if (!secondHalf) handleLine(m_line, end, now);
      m_line.clear();
      continue;
    }
    m_lastWasCr = false;
    m_line.push_back(c);
    if (m_line.size() >= kMaxLine) m_line.clear();
  }
  notifyWaiters();
}

void Instrument::handleLine(std::string_view line, Terminator end, Clock::time_point now) {
  if (!isQuery(line, m_cfg.query)) return;
  if (m_cfg.queryEnd && end != *m_cfg.queryEnd) return;
  const int query = m_queries + 1;
  if (query == m_cfg.grabAtQuery) grab();
  if (query == m_cfg.unplugAtQuery) {
    // Gone before it could answer; the run loop pulls the plug next.
    m_unplugRequested = true;
    ++m_queries;
    return;
  }
  // The rate is read now, as the query arrives: the client may switch rates
  // (and reopen) between queries.
  const unsigned baud = readLineSpeed(m_master.get());
  const bool firstAtRate = baud != m_lastQueryBaud;
  m_lastQueryBaud = baud;
  const bool rateOk = m_cfg.bauds.empty() || std::find(m_cfg.bauds.begin(), m_cfg.bauds.end(),
                                                       int(baud)) != m_cfg.bauds.end();
  bool frameOk = true;
  if (m_cfg.frame) {
    const auto seen = readVisibleFrame(m_master.get());
    frameOk = seen && *seen == visibleFrameOf(m_cfg.frame->parity, m_cfg.frame->extraStop);
  }
  if (!m_cfg.silent && !rateOk && !m_cfg.wrongRateReply.empty())
    m_pending.push_back({now, m_cfg.wrongRateReply});
  if (!m_cfg.silent && rateOk) {
    if (m_cfg.flood) {
      m_flooding = true;
    } else if (m_cfg.hugeReplyBytes) {
      // The new reply replaces what is left of an earlier one, so an
      // unread device never queues more than one reply.
      m_pending.clear();
      while (m_out.size() > 1) m_out.pop_back();
      // Built once, at the first query: built per query it took a slow
      // (sanitised) build longer than a client waits, and the device fell
      // silent. Not before the first query, so that a client started from
      // the bench's process does not inherit it in its peak memory.
      if (m_hugeReply.empty()) m_hugeReply = printableBytes(m_cfg.hugeReplyBytes);
      m_pending.push_back({now, m_hugeReply});
    } else {
      const auto delay =
          std::chrono::milliseconds(std::max(0, m_cfg.replyDelayMs) +
                                    (firstAtRate ? std::max(0, m_cfg.firstQueryDelayMs) : 0));
      std::string bytes;
      if (m_cfg.garbage) {
        bytes = garbageBytes();
        if (m_cfg.garbageTerminated) bytes += terminatorBytes(m_cfg.terminator);
      } else {
        bytes = m_cfg.idn;
        bytes += terminatorBytes(m_cfg.terminator);
      }
      if (!frameOk) bytes = misframed(bytes, *m_cfg.frame);
      m_pending.push_back({now + delay, std::move(bytes)});
    }
  }
  ++m_queries;
}

void Instrument::writePending() {
  bool answered = false;
  while (!m_out.empty()) {
    OutSegment& seg = m_out.front();
    const ssize_t n =
        ::write(m_master.get(), seg.bytes.data() + seg.written, seg.bytes.size() - seg.written);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // EAGAIN: poll for POLLOUT; anything else: retried on the next round
    }
    seg.written += size_t(n);
    if (seg.written == seg.bytes.size()) {
      if (seg.isAnswer) {
        ++m_answered;
        answered = true;
      }
      m_out.pop_front();
    }
  }
  if (answered) notifyWaiters();
}

void Instrument::run() {
  const auto start = Clock::now();
  std::optional<Clock::time_point> unplugAt;
  if (m_cfg.unplugAfterMs >= 0) unplugAt = start + std::chrono::milliseconds(m_cfg.unplugAfterMs);
  constexpr auto kNever = Clock::time_point::max();
  auto appearAt =
      m_cfg.appearAfterMs >= 0 ? start + std::chrono::milliseconds(m_cfg.appearAfterMs) : kNever;
  auto vanishAt =
      m_cfg.vanishAfterMs >= 0 ? start + std::chrono::milliseconds(m_cfg.vanishAfterMs) : kNever;
  std::optional<Clock::time_point> nextChatter;
  const auto chattyInterval = std::chrono::milliseconds(m_cfg.chattyIntervalMs);
  if (m_cfg.chattyIntervalMs > 0) nextChatter = start + chattyInterval;
  int chatterCount = 0;
  Clock::time_point ignoreMasterUntil{};

  while (!m_stopRequested) {
    auto now = Clock::now();
    if (m_unplugRequested || (unplugAt && now >= *unplugAt)) {
      doUnplug();
      break;
    }
    // Both due at once: in the order they were scheduled for.
    auto due = [&](Clock::time_point& at, void (Instrument::*change)()) {
      if (at == kNever || now < at) return;
      (this->*change)();
      at = kNever;
    };
    if (vanishAt < appearAt) due(vanishAt, &Instrument::pullOut);
    due(appearAt, &Instrument::plugIn);
    due(vanishAt, &Instrument::pullOut);

    // Due replies go out in due order; later ones stay scheduled.
    std::sort(m_pending.begin(), m_pending.end(),
              [](const PendingReply& a, const PendingReply& b) { return a.due < b.due; });
    auto firstLater = std::find_if(m_pending.begin(), m_pending.end(),
                                   [&](const PendingReply& r) { return r.due > now; });
    for (auto it = m_pending.begin(); it != firstLater; ++it)
      m_out.push_back({std::move(it->bytes), 0, true});
    m_pending.erase(m_pending.begin(), firstLater);

    if (nextChatter && now >= *nextChatter) {
      if (queuedBytes() < kMaxQueuedChatter) {
        std::string line = "MEAS " + std::to_string(++chatterCount);
        line += terminatorBytes(m_cfg.terminator);
        m_out.push_back({std::move(line), 0, false});
      }
      *nextChatter += chattyInterval;
      if (*nextChatter <= now) *nextChatter = now + chattyInterval;
    }
    // A flood refills until the pty is full, so it then waits on POLLOUT.
    do {
      if (m_flooding && m_out.empty()) m_out.push_back({printableBytes(kFloodChunk), 0, false});
      writePending();
    } while (m_flooding && m_out.empty() && !m_stopRequested);

    // Sleep until the next scheduled event, input, room for output or a wake.
    std::optional<Clock::time_point> wakeAt = unplugAt;
    auto consider = [&](Clock::time_point t) {
      if (!wakeAt || t < *wakeAt) wakeAt = t;
    };
    for (const auto& r : m_pending) consider(r.due);
    if (nextChatter) consider(*nextChatter);
    if (appearAt != kNever) consider(appearAt);
    if (vanishAt != kNever) consider(vanishAt);
    if (!m_out.empty()) consider(now + kWriteRetry);
    const bool masterIgnored = now < ignoreMasterUntil;
    if (masterIgnored) consider(ignoreMasterUntil);
    int timeoutMs = -1;
    if (wakeAt) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - now).count();
      timeoutMs = int(std::clamp<long long>(left, 0, 60'000));
    }

    pollfd fds[3] = {
        {m_wakeFd.get(), POLLIN, 0},
        {masterIgnored ? -1 : m_master.get(), short(POLLIN | (m_out.empty() ? 0 : POLLOUT)), 0},
        {masterIgnored && m_openWatch ? m_openWatch.get() : -1, POLLIN, 0}};
    const int rc = ::poll(fds, 3, timeoutMs);
    if (rc < 0) {
      if (errno == EINTR) continue;
      break;  // EINVAL/ENOMEM: cannot recover; stop serving rather than spin
    }
    if (fds[0].revents & POLLIN) {
      std::uint64_t count;
      while (::read(m_wakeFd.get(), &count, sizeof count) < 0 && errno == EINTR) {
      }
    }
    if (fds[2].revents & POLLIN) {
      // A client opened the slave: the master is worth a look again.
      char events[1024];
      while (::read(m_openWatch.get(), events, sizeof events) > 0) {
      }
      ignoreMasterUntil = Clock::now();
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      now = Clock::now();
      bool gotData = false;
      char buf[4096];
      for (;;) {
        const ssize_t n = ::read(m_master.get(), buf, sizeof buf);
        if (n > 0) {
          gotData = true;
          handleInput(buf, size_t(n), now);
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN: drained. EIO or 0: no client has the slave open.
        if (n == 0 || errno != EAGAIN) {
          if (!gotData)
            ignoreMasterUntil = now + (m_openWatch ? kHangupBackoff : kHangupBackoffUnwatched);
        }
        break;
      }
    }
  }
  m_threadDone = true;
  notifyWaiters();
}

}  // namespace velorn::sim
