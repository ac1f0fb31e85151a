// examples/identify run as a user runs it, against simulated instruments.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "run_scan.h"
#include "sim/bench.h"

using namespace velorn;
using velorn::testing::runProgram;

namespace {

class IdentifyExample : public ::testing::Test {
 protected:
  IdentifyExample() {
    m_bench.add(sim::answering(3, "ACME,X1,123,1.0", {9600}));
    sim::InstrumentConfig unended = sim::answering(5, "");
    unended.hugeReplyBytes = 12;  // printable bytes, never a CR
    m_bench.add(unended);
    m_bench.setEnv();
  }
  ~IdentifyExample() override { ::unsetenv("VELORN_COM_DIR"); }

  sim::Bench m_bench;
};

TEST_F(IdentifyExample, PrintsTheAnswerOrSaysPlainlyWhyThereIsNone) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out;  // the whole of stdout, or its start when it ends in "..."
    std::string err;  // a part of stderr
  } cases[] = {
      {{"3"}, 0, "ACME,X1,123,1.0\n", ""},
      {{"3", "19200"}, 1, "No answer from COM3 at 19200 baud within 500 ms.\n", ""},
      {{"5"}, 0, "COM5 answered, but without a line end: ...", ""},
      {{"4"}, 1, "COM4 did not open.\n", "Error opening COM4: "},
      {{}, 2, "", "usage: identify COM-NUMBER [BAUD]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args[0] + " " + c.args.back());
    const auto run = runProgram(VELORN_IDENTIFY_EXE, c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    if (c.out.ends_with("...")) {
      EXPECT_EQ(run.out.rfind(c.out.substr(0, c.out.size() - 3), 0), 0u) << run.out;
    } else {
      EXPECT_EQ(run.out, c.out);
    }
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
  // The query goes out as "*IDN?" CR LF.
  EXPECT_EQ(m_bench.find(3)->received().rfind("*IDN?\r\n", 0), 0u);
}

}  // namespace
