// Figures for the serial component on pseudo-terminals: how soon a terminated
// read returns after the terminator arrives, what a silent read costs in CPU,
// and what one open/configure/close cycle takes. With --trace FILE (or
// VELORN_TRACE=1) the same figures with every call traced, for what tracing costs.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "platform/trace.h"
#include "platform/vcl/vcl.h"
#include "serial/vxcomport.h"
#include "sim/bench.h"

namespace {

using namespace velorn::bench;

constexpr int kLatencyCom = 1;
constexpr int kSilentCom = 2;
constexpr int kCycleCom = 3;

// A bare pseudo-terminal whose master this program drives by hand, published
// as COM @p com in a device map of its own.
class PtyDevice {
 public:
  explicit PtyDevice(int com) {
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
      throw std::runtime_error("no pseudo-terminal");
    m_slave = ::ptsname(m_master);
    ::chmod(m_slave.c_str(), 0666);
    // The slave stays closed but for the component's opens: a descriptor of
    // ours would be another holder of the port, which the open refuses.
    m_links.addLink(com, m_slave);
    m_links.setEnv();
  }
  ~PtyDevice() { ::close(m_master); }
  PtyDevice(const PtyDevice&) = delete;
  PtyDevice& operator=(const PtyDevice&) = delete;

  void send(const std::string& bytes) {
    if (::write(m_master, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
      throw std::runtime_error("short write to the pty master");
  }

 private:
  int m_master = -1;
  std::string m_slave;
  velorn::sim::Bench m_links;
};

void configure(TVXComPort& com, int port) {
  com.SetShowErrors(false);
  com.SetEndOfResponse("#13");
  com.SetPort(port);
}

// The device thread writes the reply body, pauses so the read is back waiting,
// then notes the time and writes the final CR; the read's return is timed here.
void readLatency() {
  constexpr int kSamples = 300;
  PtyDevice device(kLatencyCom);

  TVXComPort com(nullptr);
  configure(com, kLatencyCom);
  com.SetResponseTime(1000);
  if (!com.Open()) throw std::runtime_error("cannot open the latency port");

  std::mutex mutex;
  std::condition_variable changed;
  int requested = 0;  // samples the reader has asked for
  int written = 0;    // samples whose CR is on the line
  Clock::time_point crSentAt;

  std::thread writer([&] {
    for (int i = 1; i <= kSamples; ++i) {
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return requested >= i; });
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      device.send("VELORN,BENCH,0,1.0");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const Clock::time_point t0 = Clock::now();
      device.send("\r");
      std::lock_guard lock(mutex);
      crSentAt = t0;
      written = i;
      changed.notify_all();
    }
  });

  std::vector<double> samples;
  int bad = 0;
  for (int i = 1; i <= kSamples; ++i) {
    {
      std::lock_guard lock(mutex);
      requested = i;
      changed.notify_all();
    }
    const std::string reply = com.Read();
    const Clock::time_point t1 = Clock::now();
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return written >= i; });
    if (com.TimedOut() || reply.empty() || reply.back() != '\r')
      ++bad;
    else
      samples.push_back(msBetween(crSentAt, t1));
  }
  writer.join();
  com.Close();

  std::sort(samples.begin(), samples.end());
  std::printf("# read latency: CR written by the master -> Read() returns, %zu samples\n",
              samples.size());
  figure("read_latency_median", percentile(samples, 50), "ms", 1.0);
  figure("read_latency_p90", percentile(samples, 90), "ms");
  figure("read_latency_max", samples.empty() ? 0 : samples.back(), "ms");
  if (bad) std::printf("read_latency_bad_reads: %d reads\n", bad);
}

// Terminated reads on a line that never answers: each waits out ResponseTime.
void silentReadCpu(bool allowEvents) {
  constexpr auto kRun = std::chrono::seconds(3);
  PtyDevice device(kSilentCom);

  TVXComPort com(nullptr);
  configure(com, kSilentCom);
  com.SetResponseTime(100);
  com.SetAllowEvents(allowEvents);
  if (!com.Open()) throw std::runtime_error("cannot open the silent port");

  int reads = 0;
  int timedOut = 0;
  const double cpu0 = cpuSeconds();
  const Clock::time_point t0 = Clock::now();
  while (Clock::now() - t0 < kRun) {
    com.Read();
    ++reads;
    if (com.TimedOut()) ++timedOut;
  }
  const double wallS = msBetween(t0, Clock::now()) / 1000.0;
  const double cpuS = cpuSeconds() - cpu0;
  com.Close();

  const char* suffix = allowEvents ? "_allow_events" : "";
  std::printf("# silent 100 ms terminated reads%s: %d reads, %d timed out, %.3f s wall\n",
              allowEvents ? " with AllowEvents" : "", reads, timedOut, wallS);
  const std::string cpuName = std::string("silent_read_cpu_per_wall") + suffix;
  const std::string meanName = std::string("silent_read_mean") + suffix;
  figure(cpuName.c_str(), cpuS / wallS, "s/s", 0.05);
  figure(meanName.c_str(), reads ? wallS * 1000.0 / reads : 0, "ms");
}

void openCloseCycle() {
  constexpr int kCycles = 200;
  PtyDevice device(kCycleCom);

  TVXComPort com(nullptr);
  com.SetShowErrors(false);
  std::vector<double> samples;
  int failed = 0;
  for (int i = 0; i < kCycles; ++i) {
    const Clock::time_point t0 = Clock::now();
    com.SetPort(kCycleCom);
    const bool ok = com.Open();
    com.Close();
    const Clock::time_point t1 = Clock::now();
    if (ok)
      samples.push_back(msBetween(t0, t1));
    else
      ++failed;
  }
  std::sort(samples.begin(), samples.end());
  std::printf("# open + configure + close on a pty, %zu cycles\n", samples.size());
  // Microseconds: a pty open and close is a handful of syscalls.
  figure("open_close_cycle_median", percentile(samples, 50) * 1000.0, "us");
  figure("open_close_cycle_p90", percentile(samples, 90) * 1000.0, "us");
  if (failed) std::printf("open_close_failed_opens: %d opens\n", failed);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--trace") {
    std::string why;
    if (!velorn::traceToFile(argv[2], why)) {
      std::fprintf(stderr, "bench_comport: --trace: cannot write '%s': %s\n", argv[2], why.c_str());
      return 2;
    }
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: bench_comport [--trace FILE]\n");
    return 2;
  }
  std::printf("# tracing %s\n", velorn::traceSink() ? "on" : "off");
  try {
    readLatency();
    silentReadCpu(false);
    silentReadCpu(true);
    openCloseCycle();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_comport: %s\n", e.what());
    return 1;
  }
  ::unsetenv("VELORN_COM_DIR");
  return 0;
}
