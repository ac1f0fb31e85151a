// Verdicts over devices that tempt a scan into naming the wrong rate or the
// wrong kind: instruments answering at 9600 only, from at once to 900 ms late,
// one that sends garbage at every other rate, an echo and a flood. Each is
// scanned as velorn-scan scans (the pass, then the further exchanges that settle
// late text), one port after another and with several ports at once.
// Prints the wrong-rate and wrong-kind counts (target 0 each) and what the
// further exchanges cost against the pass's floor of mandated waits.
//   bench_verdicts          3 repetitions (a few minutes)
//   bench_verdicts --full   20 repetitions
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "scan/scanner.h"
#include "serial/vxcomport.h"
#include "sim/bench.h"

namespace {

using velorn::PortResult;
using velorn::Verdict;
using namespace velorn::bench;

constexpr int kRate = 9600;
constexpr int kDelays[] = {0, 50, 99, 150, 250, 400, 700, 900};
constexpr int kJobs = 8;

struct Device {
  std::string name;
  velorn::sim::InstrumentConfig config;
  Verdict kind;  // what it must be called
  bool hasRate;  // whether 9600 must be named
};

std::vector<Device> devices(const velorn::ScanOptions& options) {
  std::vector<Device> list;
  int com = 1;
  for (int delay : kDelays) {
    auto cfg =
        velorn::sim::answering(com++, "VELORN,DELAY-" + std::to_string(delay) + ",1,1.0", {kRate});
    cfg.replyDelayMs = delay;
    list.push_back({"answers after " + std::to_string(delay) + " ms", cfg,
                    // the last tenth of the response time is slow, with advice
                    delay < 0.9 * options.responseTime ? Verdict::Instrument : Verdict::Slow,
                    true});
  }
  auto garbage = velorn::sim::answering(com++, "VELORN,CLEAN,1,1.0", {kRate});
  garbage.wrongRateReply = "x\xF8";
  list.push_back({"garbage at other rates", garbage, Verdict::Instrument, true});
  list.push_back({"echo", velorn::sim::echoAt(com++), Verdict::Echo, false});
  list.push_back({"flood", velorn::sim::floodAt(com++), Verdict::Streaming, false});
  return list;
}

// The waits the pass cannot avoid: each query's quiet time, and each read up
// to its reply or the response time.
double floorMs(const PortResult& r) {
  double ms = 0;
  for (const auto& rate : r.rates)
    for (const velorn::Exchange* e : {&rate.first, &rate.second})
      ms += kQueryWaitMs + (e->timedOut ? r.responseTimeMs : e->endMs - e->sentMs);
  return ms;
}

// How long the further exchanges took: from the end of the pass to the last one's end.
double extraMs(const PortResult& r) {
  if (r.confirmations.empty() || r.rates.empty()) return 0;
  return r.confirmations.back().exchange.endMs - r.rates.back().second.endMs;
}

struct Tally {
  int runs = 0, wrongRate = 0, wrongKind = 0;
  double floorMs = 0, extraMs = 0;
  std::map<std::string, int> seen;  // verdict and rates, as told
};

std::string told(const velorn::PortClass& c) {
  static const char* kNames[] = {"instrument", "slow",  "echo/loopback",
                                 "streaming",  "noise", "no answer"};
  std::string text = kNames[int(c.verdict)];
  for (std::size_t i = 0; i < c.answers.size(); ++i)
    text += (i ? "," : " at ") + std::to_string(c.answers[i].baud);
  return text;
}

void count(const Device& d, const PortResult& r, Tally& t) {
  const velorn::PortClass c = r.classification();
  ++t.runs;
  const bool otherRate = std::any_of(c.answers.begin(), c.answers.end(),
                                     [](const velorn::Answer& a) { return a.baud != kRate; });
  const bool namesRate = std::any_of(c.answers.begin(), c.answers.end(),
                                     [](const velorn::Answer& a) { return a.baud == kRate; });
  if (otherRate || (!d.hasRate && namesRate)) ++t.wrongRate;
  if (c.verdict != d.kind || (d.hasRate && !namesRate)) ++t.wrongKind;
  t.floorMs += floorMs(r);
  t.extraMs += extraMs(r);
  ++t.seen[told(c)];
}

// Probes @p ports with @p jobs threads, each with its own component.
std::vector<PortResult> scan(const std::vector<int>& ports, const velorn::ScanOptions& options,
                             int jobs) {
  std::vector<PortResult> results(ports.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    TVXComPort com(nullptr);
    velorn::prepareForScan(com, options);
    velorn::bench::CountingObserver ignore;
    for (std::size_t i = next++; i < ports.size(); i = next++)
      results[i] = velorn::probePort(com, ports[i], options, ignore);
  };
  std::vector<std::jthread> threads;
  for (int j = 0; j < jobs; ++j) threads.emplace_back(work);
  threads.clear();
  return results;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const bool full = argc > 1 && std::strcmp(argv[1], "--full") == 0;
    const int repetitions = full ? 20 : 3;
    velorn::ScanOptions options;
    options.confirm = true;  // as velorn-scan scans
    const auto list = devices(options);
    velorn::sim::Bench bench;
    std::vector<int> ports;
    for (const auto& d : list) {
      bench.add(d.config);
      ports.push_back(d.config.com);
    }
    bench.setEnv();

    std::printf("# %zu devices, %d repetitions, one port at a time and %d at once\n", list.size(),
                repetitions, kJobs);
    std::printf("%-24s %5s %6s %6s %9s %8s %7s  %s\n", "device", "runs", "wrong", "wrong",
                "floor ms", "extra ms", "extra", "told");
    std::printf("%-24s %5s %6s %6s %9s %8s %7s\n", "", "", "rate", "kind", "(mean)", "(mean)", "%");
    std::vector<Tally> tallies(list.size());
    for (int rep = 0; rep < repetitions; ++rep)
      for (int jobs : {1, kJobs}) {
        const auto results = scan(ports, options, jobs);
        for (std::size_t i = 0; i < list.size(); ++i) count(list[i], results[i], tallies[i]);
      }
    int wrongRate = 0, wrongKind = 0;
    double ordinaryFloor = 0, ordinaryExtra = 0, slowFloor = 0, slowExtra = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Tally& t = tallies[i];
      std::string seen;
      for (const auto& [text, n] : t.seen)
        seen += (seen.empty() ? "" : "; ") + text + " x" + std::to_string(n);
      std::printf("%-24s %5d %6d %6d %9.0f %8.1f %6.1f%%  %s\n", list[i].name.c_str(), t.runs,
                  t.wrongRate, t.wrongKind, t.floorMs / t.runs, t.extraMs / t.runs,
                  100 * t.extraMs / t.floorMs, seen.c_str());
      wrongRate += t.wrongRate;
      wrongKind += t.wrongKind;
      const bool slow = list[i].kind == Verdict::Slow;
      (slow ? slowFloor : ordinaryFloor) += t.floorMs / t.runs;
      (slow ? slowExtra : ordinaryExtra) += t.extraMs / t.runs;
    }
    figure("verdicts_wrong_rate", wrongRate, "verdicts", 0);
    figure("verdicts_wrong_kind", wrongKind, "verdicts", 0);
    // The eight instruments of the delay table, one port each: the figure the
    // cost target is set for.
    double benchFloor = 0, benchExtra = 0;
    for (std::size_t i = 0; i < std::size(kDelays); ++i) {
      benchFloor += tallies[i].floorMs / tallies[i].runs;
      benchExtra += tallies[i].extraMs / tallies[i].runs;
    }
    figure("verdicts_confirm_extra_8_delay_ports", 100 * benchExtra / benchFloor, "%", 5);
    figure("verdicts_confirm_extra_devices_within_response_time",
           100 * ordinaryExtra / ordinaryFloor, "%", 5);
    figure("verdicts_confirm_extra_slow_devices", 100 * slowExtra / slowFloor, "%");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_verdicts: %s\n", e.what());
    return 1;
  }
}
