// A scan within a descriptor limit that leaves little room: ports are probed
// later or by fewer jobs, never reported failed for a limit the scanner met.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "cli/runner.h"
#include "pty_fixture.h"
#include "run_scan.h"

using namespace velorn;
namespace vt = velorn::testing;
using nlohmann::json;

namespace {

using DescriptorTest = vt::BenchTest;

int openDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n - 1;  // the listing's own
}

class Records : public cli::ScanSink {
 public:
  void line(const std::u16string&) override {}
  void port(const cli::PortRecord& record) override { results.push_back(record.result); }
  void finish(bool) override {}
  std::vector<PortResult> results;
};

// In this process, with the headless UI services the scanner runs with (the
// fixture's scripted ones are for one thread).
TEST(Descriptors, PortsThatMeetTheLimitAreProbedAgainByFewerJobs) {
  if (vt::ubsanChecksDynamicTypes())
    GTEST_SKIP() << "UBSan's vptr check needs descriptors this limit does not leave";
  constexpr int kPorts = 8;
  sim::Bench bench;
  bench.setEnv();
  for (int com = 1; com <= kPorts; ++com) bench.add(vt::answering(com, "ACME", {9600}));
  cli::CliOptions options;
  options.scan.ports = {1, 2, 3, 4, 5, 6, 7, 8};
  options.scan.bauds = {9600};
  options.jobs = kPorts;  // more than the limit allows
  const auto known = VxListComPorts();
  Records records;
  std::atomic<bool> stop{false};

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Room for two ports at a time, with a lock file and a look at their holders.
  rlimit tight = saved;
  tight.rlim_cur = rlim_t(openDescriptors() + 6);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  const auto result = cli::runScan(options, known, records, nullptr, stop);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ::unsetenv("VELORN_COM_DIR");

  EXPECT_TRUE(result.completed);
  ASSERT_EQ(records.results.size(), std::size_t(kPorts));
  for (const auto& r : records.results) {
    EXPECT_TRUE(r.opened) << "COM" << r.port << ": " << r.failure.reason;
    EXPECT_TRUE(r.answered()) << "COM" << r.port;
  }
}

TEST_F(DescriptorTest, InheritedDescriptorsShrinkTheJobsInsteadOfFailingPorts) {
  constexpr int kPorts = 12;
  for (int com = 1; com <= kPorts; ++com) m_bench.add(vt::answering(com, "ACME", {9600}));
  // Descriptors the scanner inherits, as from a shell or a service manager.
  std::vector<int> inherited;
  for (int i = 0; i < 50; ++i) inherited.push_back(::open("/dev/null", O_RDONLY));
  vt::RunControl control;
  control.wrapper = {"prlimit", "--nofile=64:64", "--"};
  const auto run =
      vt::runScan({"--baud", "9600", "--jobs", std::to_string(kPorts), "--format", "json"},
                  vt::Sink::Pipe, vt::Sink::Pipe, control);
  for (int fd : inherited) ::close(fd);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err.find("Too many open files"), std::string::npos) << run.err;
  const json doc = json::parse(run.out);
  ASSERT_EQ(doc["ports"].size(), std::size_t(kPorts));
  for (const auto& p : doc["ports"]) EXPECT_EQ(p["status"], "answered") << p.dump();
  EXPECT_NE(run.err.find("probing one port at a time, not 12"), std::string::npos) << run.err;
}

}  // namespace
