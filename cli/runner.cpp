#include "cli/runner.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "net/netline.h"
#include "platform/failure.h"
#include "platform/ports.h"
#include "serial/vxcomport.h"

namespace velorn::cli {
namespace {

const VxComPort* findPort(const std::vector<VxComPort>& known, int number) {
  const auto it = std::find_if(known.begin(), known.end(),
                               [number](const VxComPort& p) { return p.number == number; });
  return it == known.end() ? nullptr : &*it;
}

PortRecord recordFor(PortResult result, const std::vector<VxComPort>& known) {
  PortRecord record;
  if (const VxComPort* port = findPort(known, result.port)) {
    record.listed = true;
    record.port = *port;
  }
  record.result = std::move(result);
  return record;
}

// Puts the ports' lines and records into port order. With @p stream the
// earliest unfinished port streams straight through; otherwise (and for later
// ones) a port's lines wait in its slot until it and every port before it are
// done, so that a port can still be probed again from the start. Also
// serialises the sink and the progress line.
class Collator {
 public:
  Collator(const std::vector<int>& ports, ScanSink& sink, Progress* progress, bool stream)
      : m_slots(ports.size()), m_sink(sink), m_progress(progress), m_stream(stream) {}

  void plainLine(const std::u16string& text) {
    std::lock_guard lock(m_mutex);
    m_sink.line(text);
  }
  void started(int port) {
    std::lock_guard lock(m_mutex);
    m_started.insert(port);
    if (m_progress) m_progress->portStarted(port);
  }
  void line(std::size_t index, const std::u16string& text) {
    std::lock_guard lock(m_mutex);
    if (m_stream && index == m_head)
      m_sink.line(text);
    else
      m_slots[index].lines.push_back(text);
    if (m_progress) m_progress->rateDone();
  }
  void finished(std::size_t index, PortRecord record) {
    std::lock_guard lock(m_mutex);
    if (record.result.answered()) m_answered = true;
    if (m_progress) m_progress->portFinished(record.result);
    m_slots[index].record = std::move(record);
    m_slots[index].done = true;
    while (m_head < m_slots.size() && m_slots[m_head].done) {
      Slot& s = m_slots[m_head];
      for (const auto& l : s.lines) m_sink.line(l);
      m_sink.port(s.record);
      s = Slot{};
      s.done = true;
      ++m_head;
    }
    if (m_stream && m_head < m_slots.size()) {
      for (const auto& l : m_slots[m_head].lines) m_sink.line(l);
      m_slots[m_head].lines.clear();
    }
  }
  /// Forgets what a port said so far: it will be probed again.
  void discard(std::size_t index) {
    std::lock_guard lock(m_mutex);
    m_slots[index].lines.clear();
  }
  bool allDone() const { return m_head == m_slots.size(); }
  // After a stop: every port no job reached is told as not probed, in port
  // order with the rest.
  void finishUnstarted(const std::vector<int>& ports, const std::vector<VxComPort>& known) {
    for (std::size_t i = 0; i < ports.size(); ++i) {
      bool started;
      {
        std::lock_guard lock(m_mutex);
        started = m_slots[i].done || m_started.count(ports[i]);
      }
      if (started) continue;
      PortResult result;
      result.port = ports[i];
      result.interrupted = true;
      finished(i, recordFor(std::move(result), known));
    }
  }
  bool answered() const { return m_answered; }

 private:
  struct Slot {
    std::vector<std::u16string> lines;
    PortRecord record;
    bool done = false;
  };
  std::mutex m_mutex;
  std::vector<Slot> m_slots;
  std::size_t m_head = 0;
  std::set<int> m_started;
  ScanSink& m_sink;
  Progress* m_progress;
  bool m_stream;
  bool m_answered = false;
};

// The open failed, or a reopen at some rate did, because the process (or the
// system) had no descriptor left.
bool metDescriptorLimit(const PortResult& r) {
  if (!r.opened) return r.failure.code == ERROR_TOO_MANY_OPEN_FILES;
  const RateResult* lost = r.firstLost();
  return lost && lost->failure.code == ERROR_TOO_MANY_OPEN_FILES;
}

// Hands out the ports to the workers. A port that met the descriptor limit
// while other ports were open is no failure of that port: it goes back for a
// later turn and its worker stops, so fewer ports are open at once. A port
// that meets it while no other is open has met it on its own account. A worker
// with nothing left to take waits while others probe, for what they may give back.
class PortQueue {
 public:
  explicit PortQueue(std::size_t count) : m_count(count) {}
  std::optional<std::size_t> take() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_next < m_count || !m_deferred.empty() || m_probing == 0; });
    std::optional<std::size_t> index;
    if (m_next < m_count) {
      index = m_next++;
    } else if (!m_deferred.empty()) {
      index = m_deferred.front();
      m_deferred.pop_front();
    }
    if (index) ++m_probing;
    return index;
  }
  /// The port taken last is done.
  void done() {
    std::lock_guard lock(m_mutex);
    --m_probing;
    m_changed.notify_all();
  }
  /// @return true when @p index went back (and counts as done), and the calling
  /// worker is to stop; false when no other port was open.
  bool deferAndLeave(std::size_t index) {
    std::lock_guard lock(m_mutex);
    if (m_probing <= 1) return false;
    m_deferred.push_back(index);
    --m_probing;
    m_changed.notify_all();
    return true;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::size_t m_count;
  std::size_t m_next = 0;
  std::deque<std::size_t> m_deferred;
  int m_probing = 0;  // workers with a port taken
};

// Feeds one component's scan into the collator. Lines outside any port (the
// header and the done line of scanPorts) pass straight through.
class CollatingObserver : public ScanObserver {
 public:
  CollatingObserver(Collator& collator, const std::vector<int>& ports,
                    const std::vector<VxComPort>& known, const std::atomic<bool>& stop,
                    PortQueue* queue = nullptr)
      : m_collator(collator), m_ports(ports), m_known(known), m_stop(stop), m_queue(queue) {}

  void line(const std::u16string& text) override {
    if (m_index)
      m_collator.line(*m_index, text);
    else
      m_collator.plainLine(text);
  }
  void portStarted(int port) override {
    m_index = indexOf(port);
    m_collator.started(port);
  }
  void portFinished(const PortResult& result) override {
    const std::size_t index = *m_index;
    m_index.reset();
    if (m_queue && metDescriptorLimit(result) && m_queue->deferAndLeave(index)) {
      m_collator.discard(index);
      m_left = true;
      return;
    }
    m_collator.finished(index, recordFor(result, m_known));
  }
  bool stopRequested() override { return m_stop.load(); }
  /// The last port went back to the queue, and this worker is to stop.
  bool left() const { return m_left; }

 private:
  std::size_t indexOf(int port) const {
    return std::size_t(std::lower_bound(m_ports.begin(), m_ports.end(), port) - m_ports.begin());
  }
  Collator& m_collator;
  const std::vector<int>& m_ports;
  const std::vector<VxComPort>& m_known;
  const std::atomic<bool>& m_stop;
  PortQueue* m_queue;
  std::optional<std::size_t> m_index;
  bool m_left = false;
};

}  // namespace

int jobsWithin(int requested, std::size_t freeFiles) {
  constexpr std::size_t kKeptByProcess = 16;  // the device map, sysfs, threads' own, slack
  // The port, and while a busy port's holder is looked up the process list,
  // a process's descriptor list and a file in it.
  constexpr std::size_t kPerJob = 4;
  const std::size_t room = freeFiles > kKeptByProcess ? (freeFiles - kKeptByProcess) / kPerJob : 0;
  return int(std::clamp<std::size_t>(room, 1, std::size_t(std::max(requested, 1))));
}

std::vector<int> presentPorts(const std::vector<int>& ports, const std::vector<VxComPort>& known) {
  std::vector<int> present;
  for (const auto& entry : known)
    if (std::binary_search(ports.begin(), ports.end(), entry.number))
      present.push_back(entry.number);
  // A network port is there to try once it is named.
  for (const int port : ports)
    if (port >= ScanOptions::kFirstNetworkPort) present.push_back(port);
  return present;
}

RunResult runScan(const CliOptions& options, const std::vector<VxComPort>& known, ScanSink& sink,
                  Progress* progress, const std::atomic<bool>& stop, bool portsOnly) {
  const ScanOptions& scan = options.scan;
  const bool sequential = options.jobs <= 1 || scan.ports.size() <= 1;
  Collator collator(scan.ports, sink, progress, sequential);
  RunResult result;

  if (sequential && !portsOnly) {
    // The window's own routine, unchanged.
    TVXComPort com(nullptr);
    CollatingObserver observer(collator, scan.ports, known, stop);
    result.completed = scanPorts(com, scan, observer);
  } else {
    if (!portsOnly)
      for (const auto& l : scanHeaderLines(scan)) collator.plainLine(l);
    PortQueue queue(scan.ports.size());
    auto work = [&] {
      TVXComPort com(nullptr);
      prepareForScan(com, scan);
      CollatingObserver observer(collator, scan.ports, known, stop, &queue);
      while (!stop.load()) {
        const auto i = queue.take();
        if (!i) break;
        if (stop.load()) {  // it may have come while this worker waited
          queue.done();
          break;
        }
        probePort(com, scan.ports[*i], scan, observer);
        if (observer.left()) return;
        queue.done();
      }
    };
    const int workers = std::min<int>(options.jobs, int(scan.ports.size()));
    {
      std::vector<std::jthread> threads;
      threads.reserve(std::size_t(workers));
      for (int w = 0; w < workers; ++w) {
        try {
          threads.emplace_back(work);
        } catch (const std::system_error& e) {
          result.notes.push_back(
              "the system refused " + std::to_string(workers - int(threads.size())) + " of " +
              std::to_string(workers) + " parallel jobs (" + e.what() + "); probing with " +
              std::to_string(std::max<std::size_t>(threads.size(), 1)) + " instead");
          break;
        }
      }
      // Not even one: this thread does the work.
      if (threads.empty()) work();
    }
    result.completed = collator.allDone() && !stop.load();
    if (result.completed && !portsOnly) collator.plainLine(kScanDoneLine);
  }
  if (!result.completed) collator.finishUnstarted(scan.ports, known);
  result.answered = collator.answered();
  return result;
}

namespace {

// The system's ports with the --device paths made COM numbers among them.
std::optional<std::vector<VxComPort>> comPortsNamed(CliOptions& options, std::string& why) {
  std::vector<std::pair<int, std::string>> named;
  for (const auto& path : options.devices) {
    const int number = VxNamePort(path, why);
    if (!number) return std::nullopt;
    named.emplace_back(number, path);
  }
  std::vector<VxComPort> known = VxListComPorts();
  if (named.empty()) return known;
  if (!options.portsGiven) options.scan.ports.clear();
  options.portsGiven = true;
  for (const auto& [number, path] : named) {
    options.scan.ports.push_back(number);
    auto it = std::find_if(known.begin(), known.end(),
                           [n = number](const VxComPort& p) { return p.number >= n; });
    // A number the system does not list (Windows) is still worth a try by name.
    if (it == known.end() || it->number != number) {
      VxComPort port;
      port.number = number;
      port.device = path;
      port.openName = VxComOpenName(number);
      it = known.insert(it, std::move(port));
    }
    it->named = path;
  }
  auto& ports = options.scan.ports;
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return known;
}

}  // namespace

std::optional<std::vector<VxComPort>> knownPorts(CliOptions& options, std::string& why) {
  auto known = comPortsNamed(options, why);
  // The network ports come after every COM port, in the order given.
  if (known) options.scan.addNetwork(options.network);
  return known;
}

std::vector<ListEntry> listPorts(const CliOptions& options, std::vector<VxComPort> known) {
  std::vector<ListEntry> entries;
  // Network ports alone: only they are listed, as only they would be scanned.
  const bool onlyNetwork = !options.network.empty() && !options.portsGiven;
  for (auto& port : known) {
    if (onlyNetwork) break;
    if (options.portsGiven &&
        !std::binary_search(options.scan.ports.begin(), options.scan.ports.end(), port.number))
      continue;
    ListEntry e;
    if (options.check) {
      // The bare open the component makes, without its settings: nothing is sent,
      // though opening alone may toggle DTR on some drivers.
      HANDLE h = CreateFileW(port.openName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      e.opens = h != INVALID_HANDLE_VALUE;
      if (*e.opens) {
        CloseHandle(h);
      } else {
        e.failure = VxTakeLastFailure();
      }
    }
    e.port = std::move(port);
    entries.push_back(std::move(e));
  }
  // Each server is asked what it speaks; no data byte goes to its port.
  const NetTimings timings{options.scan.connectTimeout, options.scan.connectTimeout};
  for (const auto& address : options.network) {
    ListEntry e;
    e.network = address;
    e.probe = probeNetTarget(address, timings);
    e.opens = e.probe->connects;
    e.failure = e.probe->failure;
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace velorn::cli
