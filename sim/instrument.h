#pragma once

#include <termios.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/unique_fd.h"

namespace velorn::sim {

enum class Terminator { Cr, Lf, CrLf };

std::string_view terminatorBytes(Terminator t);

// A character frame: data bits 5-8, parity N, E, O, M or S, stop bits 1, 1.5, 2.
struct SimFrame {
  int dataBits = 8;
  char parity = 'N';
  bool extraStop = false;  // 1.5 or 2 stop bits
  std::string name = "8N1";
};

// What a receiver set to another frame makes of @p bytes sent in @p frame:
// each byte's parity (or stop) bit lands in its top bit, the rest is cut to
// the data bits, so that text and its line end come out as bytes that are not text.
std::string misframed(std::string_view bytes, const SimFrame& frame);

struct InstrumentConfig {
  int com = 0;             // link "com<N>" in the bench dir
  std::string idn;         // answer to "*IDN?", without terminator
  std::vector<int> bauds;  // rates it answers at; empty = any rate
  Terminator terminator = Terminator::Cr;
  int replyDelayMs = 0;       // delay before each reply
  int firstQueryDelayMs = 0;  // extra delay on the first query after a rate change
  bool silent = false;        // reads, never answers
  int chattyIntervalMs = 0;   // >0: sends "MEAS <n>" + terminator unprompted at this interval
  // Answers with bytes that are not text (NUL, 0x80-0xFF, a broken UTF-8
  // sequence) instead of idn; followed by the terminator when garbageTerminated.
  bool garbage = false;
  bool garbageTerminated = true;
  int unplugAfterMs = -1;  // >=0: the device disappears this long after start
  bool flood = false;      // once queried, sends printable bytes without any terminator, forever
  bool echo = false;       // sends back every byte it receives, as a loopback plug does
  // Sent, as they are, in answer to a query at a rate it does not answer at:
  // what a real line shows when the rates differ (e.g. "x\xF8").
  std::string wrongRateReply;
  // >0: answers each query with this many printable bytes and no terminator
  // (a reply a new one replaces if it is still being sent).
  std::size_t hugeReplyBytes = 0;
  // >0: the device disappears as the n-th "*IDN?" arrives, before answering it
  // (1: in the middle of the client's first read).
  int unplugAtQuery = 0;
  // Unplugging removes the link, as the system removes a USB adapter's device
  // node, instead of leaving it dangling.
  bool unplugRemovesLink = false;
  // Another program holds the port exclusively from the start.
  bool busy = false;
  // >0: as the n-th "*IDN?" arrives, another program takes the port: the
  // client's current connection still works, every later open finds it busy.
  int grabAtQuery = 0;
  // The link appears only when appear() is called (a device plugged in later).
  bool hidden = false;
  // >=0: the link is published (by rename, as udev does) this long after start;
  // the instrument starts hidden.
  int appearAfterMs = -1;
  // >=0: the link is removed this long after start, as the node of an adapter
  // pulled out; the pty stays, so the link can come back.
  int vanishAfterMs = -1;
  // The query it answers instead of "*IDN?" (an older instrument's "ID?"),
  // compared without regard to case; any other line gets no answer.
  std::string query = "*IDN?";
  // Only a query ended exactly so is understood (an LF-only, CR-only or CR
  // LF-only parser); unset, a query ended by CR, LF or CR LF is.
  std::optional<Terminator> queryEnd;
  // The frame it runs with: a query from a client set to another frame is
  // answered with its reply misframed. Only what a pty keeps of the client's
  // frame is compared (see VisibleFrame): odd, mark, space parity and the stop
  // bits; data bits and even parity cannot be told apart from 8N1 on a pty.
  std::optional<SimFrame> frame;

  // Called on the instrument's thread with each chunk of bytes the client
  // wrote, as read from the master (e.g. for a verbose log).
  std::function<void(int com, std::string_view bytes)> onReceive;
};

// An instrument answering "*IDN?" with @p idn at @p bauds (any rate when empty).
InstrumentConfig answering(int com, std::string idn, std::vector<int> bauds = {});

// An instrument that never answers, at any rate.
InstrumentConfig silentAt(int com);

// A device that answers every query with bytes that are not text, terminated.
InstrumentConfig garbageAt(int com);

// A device that never answers and sends a line on its own every @p intervalMs.
InstrumentConfig chattyAt(int com, int intervalMs);

// A device that answers every query with @p bytes of text and no terminator.
InstrumentConfig hugeReplyAt(int com, std::size_t bytes);

// A device that, once queried, sends text without a line end for ever.
InstrumentConfig floodAt(int com);

// A loopback plug: every byte sent comes back, nothing else.
InstrumentConfig echoAt(int com);

// One simulated device on a pseudo-terminal, served by its own thread. The
// client side is the slave (ptyPath()), reached through the link
// "<dir>/com<N>".
class Instrument {
 public:
  Instrument(const std::string& dir, InstrumentConfig cfg);
  ~Instrument();
  Instrument(const Instrument&) = delete;
  Instrument& operator=(const Instrument&) = delete;

  int com() const { return m_cfg.com; }
  const InstrumentConfig& config() const { return m_cfg; }
  std::string ptyPath() const { return m_slavePath; }
  std::string linkPath() const { return m_linkPath; }

  std::string received() const;  // every byte the client wrote so far
  void clearReceived();
  int queryCount() const { return m_queries.load(); }      // its query's lines, at any rate
  int answeredCount() const { return m_answered.load(); }  // replies fully written
  bool waitForQueries(int n, int timeoutMs) const;
  bool waitForAnswers(int n, int timeoutMs) const;

  // The rate and settings the client configured on the slave; 0 / nullopt
  // once unplugged.
  unsigned currentBaud() const;
  std::optional<termios> clientTermios() const;

  // The device disappears: the master closes, the client's fd sees hang-up
  // and the link dangles. Idempotent; returns once done.
  void unplug();
  bool unplugged() const { return m_unplugged.load(); }
  // A hidden device is plugged in: its link appears. Idempotent, any thread.
  void appear();
  bool waitForUnplug(int timeoutMs) const;
  // The link is published at once, complete: made under a temporary name and
  // renamed to its own, as udev publishes a node's links. Again after pullOut().
  void plugIn();
  // The link is removed, the pty kept: a device whose node went, that can be
  // plugged in again.
  void pullOut();

 private:
  using Clock = std::chrono::steady_clock;
  struct PendingReply {
    Clock::time_point due;
    std::string bytes;
  };
  // Bytes handed to the writer; an answer counts once its last byte is out.
  struct OutSegment {
    std::string bytes;
    size_t written = 0;
    bool isAnswer = false;
  };

  void run();
  void handleInput(const char* data, size_t n, Clock::time_point now);
  void handleLine(std::string_view line, Terminator end, Clock::time_point now);
  void writePending();
  size_t queuedBytes() const;
  void doUnplug();
  void grab();
  void pointLinkAt(const std::string& target);
  void wake();
  void notifyWaiters();

  InstrumentConfig m_cfg;
  std::string m_linkPath;
  std::string m_slavePath;
  std::string m_hugeReply;  // hugeReplyBytes of text, the same for every query
  UniqueFd m_master;
  UniqueFd m_heldSlave;
  UniqueFd m_wakeFd;
  // Readable when a client has opened the slave (inotify); none when the
  // system has no watch to spare.
  UniqueFd m_openWatch;
  // The other program's side of a grabbed port: its own pty, held locked.
  UniqueFd m_grabMaster;
  UniqueFd m_grabSlave;
  std::once_flag m_appeared;

  // Guards closing the fds against accessor ioctls from other threads.
  mutable std::mutex m_fdMutex;
  std::mutex m_linkMutex;  // plugIn and pullOut from the test and the schedule

  mutable std::mutex m_mutex;  // guards m_received and the waits below
  mutable std::condition_variable m_changed;
  std::string m_received;
  std::atomic<int> m_queries{0};
  std::atomic<int> m_answered{0};
  std::atomic<bool> m_stopRequested{false};
  std::atomic<bool> m_unplugRequested{false};
  std::atomic<bool> m_unplugged{false};
  std::atomic<bool> m_threadDone{false};
  std::atomic<bool> m_linked{false};

  // Only touched by the instrument thread.
  std::string m_line;
  bool m_lastWasCr = false;
  unsigned m_lastQueryBaud = 0;
  bool m_flooding = false;
  std::vector<PendingReply> m_pending;
  std::deque<OutSegment> m_out;

  std::thread m_thread;
};

}  // namespace velorn::sim
