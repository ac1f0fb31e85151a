// Devices named by path (--device) beside the COM map.
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli_text.h"
#include "pty_fixture.h"
#include "run_scan.h"

using namespace velorn;
using namespace velorn::testing;
using nlohmann::json;

namespace {

using DeviceCliTest = BenchTest;

TEST_F(DeviceCliTest, NamedDevicesKeepTheirMapNumberOrComeAfterTheMap) {
  auto& mapped = m_bench.add(answering(2, "MAPPED", {9600}));
  m_bench.add(silentAt(5));
  // An instrument the map does not hold: its link goes, its pty stays.
  auto& outside = m_bench.add(answering(9, "OUTSIDE", {9600}));
  std::filesystem::remove(m_bench.linkPath(9));
  // Another name for the mapped one, as a by-id link would be.
  const std::string alias = m_bench.dir() + "/by-id-alias";
  std::filesystem::create_symlink(mapped.ptyPath(), alias);

  const ScanRun run =
      runScan({"--device", outside.ptyPath(), "--device", alias, "--baud", "9600", "--summary"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const auto lines = splitLines(run.out);
  ASSERT_EQ(lines.size(), 3u + 2 + 1 + 2) << run.out;
  // Only the named ones, the list lines as the window's.
  EXPECT_EQ(lines[3], "Port # 2, Baud Rate: 9600, Response: MAPPED");
  EXPECT_EQ(lines[4], "Port # 6, Baud Rate: 9600, Response: OUTSIDE");
  // The summary names each by the path it was given.
  EXPECT_EQ(lines[6], "COM2  " + alias + "  instrument at 9600  MAPPED  ASRL" + mapped.linkPath() +
                          "::INSTR");
  EXPECT_EQ(lines[7], "COM6  " + outside.ptyPath() + "  instrument at 9600  OUTSIDE  ASRL" +
                          outside.ptyPath() + "::INSTR");

  const ScanRun asJson =
      runScan({"--device", outside.ptyPath(), "--ports", "5", "--baud", "9600", "-f", "json"});
  const json ports = json::parse(asJson.out)["ports"];
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0]["com"], 5);
  EXPECT_FALSE(ports[0].contains("named"));
  EXPECT_EQ(ports[1]["com"], 6);
  EXPECT_EQ(ports[1]["named"], outside.ptyPath());
  EXPECT_EQ(ports[1]["verdict"], "instrument");

  const ScanRun listed = runScan({"--list", "--device", alias});
  EXPECT_EQ(listed.out, "COM2  " + mapped.linkPath() + "  present\n      named " + alias + "\n");
}

TEST_F(DeviceCliTest, APathThatNamesNothingIsBadUsage) {
  auto& inst = m_bench.add(answering(1, "ONE", {9600}));
  const std::string missing = m_bench.dir() + "/ttyUSB9";
  const ScanRun run = runScan({"--device", missing, "--baud", "9600"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "velorn-scan: --device " + missing + ": No such file or directory\n");
  EXPECT_EQ(inst.received(), "");
}

}  // namespace
