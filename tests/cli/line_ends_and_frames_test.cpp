// velorn-scan's --terminators auto and --frame over simulated instruments that
// understand only one query ending, or run with another frame.
#include <termios.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "pty_fixture.h"
#include "run_scan.h"
#include "scan/scanner.h"
#include "sim/command_line.h"

using namespace velorn;
using namespace velorn::testing;
using nlohmann::json;

namespace {

// Sets the ending the instrument needs before it takes a query and, separately, the one it puts
// after its reply. Both parameters have the same type, so a swapped pair would compile.
sim::InstrumentConfig parsing(sim::InstrumentConfig cfg, sim::Terminator queryEnd,
                              sim::Terminator replyEnd) {
  cfg.queryEnd = queryEnd;
  cfg.terminator = replyEnd;
  return cfg;
}

sim::InstrumentConfig framed(sim::InstrumentConfig cfg, const char* frame) {
  cfg.frame = sim::parseSimFrame(frame);
  return cfg;
}

// Reads in binary so that line ends arrive unchanged. A file that cannot be opened gives an empty
// string, which would satisfy a check that some text is absent, so pair such a check with one for
// text that must be there.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Ports 1 to 3 ignore a query ended by CR LF, which is what the ordinary pass sends, so only the
// extra tries can reach them. Port 5 stays silent and shows what a complete but fruitless search
// costs.
class LineEndsTest : public BenchTest {
 protected:
  LineEndsTest() {
    using sim::Terminator;
    m_bench.add(parsing(answering(1, "ACME,LF1,11,1.0", {9600}), Terminator::Lf, Terminator::Lf));
    m_bench.add(parsing(answering(2, "ACME,CR2,22,1.0", {19200}), Terminator::Cr, Terminator::Cr));
    m_bench.add(
        parsing(answering(3, "ACME,LF3,33,1.0", {115200}), Terminator::Lf, Terminator::CrLf));
    // Understood as the pass sends it: nothing further is tried there.
    m_bench.add(
        parsing(answering(4, "ACME,CRLF4,44,1.0", {9600}), Terminator::CrLf, Terminator::CrLf));
    m_bench.add(silentAt(5));
  }
};

TEST_F(LineEndsTest, AutoFindsEachParserAndNamesTheEndingsThatWorked) {
  const ScanRun run =
      runScan({"--terminators", "auto", "--ports", "1-5", "--jobs", "5", "--format", "json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const json doc = json::parse(run.out);
  EXPECT_EQ(doc["terminators"], "auto");
  const json& p = doc["ports"];
  ASSERT_EQ(p.size(), 5u);
  struct Expect {
    int baud;
    const char* queryEnd;
    const char* lineEnd;
    const char* model;
  };
  // Port 3 takes LF but replies with CR LF, so a result that mixed up the two endings, or reported
  // one for both, would fail on its row.
  const Expect expected[] = {{9600, "LF", "LF", "LF1"},
                             {19200, "CR", "CR", "CR2"},
                             {115200, "LF", "CR LF", "LF3"},
                             {9600, "CR LF", "CR LF", "CRLF4"}};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(p[i]["verdict"], "instrument");
    EXPECT_EQ(p[i]["answeringBauds"], json({expected[i].baud}));
    EXPECT_EQ(p[i]["queryEnd"], expected[i].queryEnd);
    EXPECT_EQ(p[i]["lineEnd"], expected[i].lineEnd);
    EXPECT_EQ(p[i]["identity"]["model"], expected[i].model);
    EXPECT_EQ(p[i]["status"], "answered");
  }
  // The pass's own rates stay as they were listed: no reply at any.
  for (const auto& rate : p[0]["rates"]) EXPECT_EQ(rate["reply"], "");
  // The search stops at the try that found it: LF at 4800, CR at 4800, LF at 9600.
  ASSERT_EQ(p[0]["queryEndTries"].size(), 3u);
  // Index 2 is the last of the three tries. The two before it, both at 4800, found nothing.
  EXPECT_EQ(p[0]["queryEndTries"][2]["reply"], "ACME,LF1,11,1.0");
  // With auto the list is present even when it was not needed, and then it is empty. Without auto
  // the key is missing altogether.
  EXPECT_TRUE(p[3]["queryEndTries"].empty());
  // A silent port gets one exchange per rate per ending, and nothing else.
  EXPECT_EQ(p[4]["verdict"], "no answer");
  EXPECT_TRUE(p[4]["queryEnd"].is_null());
  // Six rates times the two endings the pass did not use, LF and CR.
  EXPECT_EQ(p[4]["queryEndTries"].size(), 12u);
  std::string wire;
  // The pass sends its query twice at each of the six rates, which makes these 12. The next loop
  // adds one LF and one CR query per rate, another 12, matching the 12 tries listed. The two parts
  // are joined in this order because the extra tries start only after the pass is over.
  for (int n = 0; n < 12; ++n) wire += "*IDN?\r\n";
  for (int n = 0; n < 6; ++n) wire += "*IDN?\n*IDN?\r";
  EXPECT_EQ(m_bench.find(5)->received(), wire);
}

TEST_F(LineEndsTest, WithoutAutoOnlyThePassCountsAndItsListLinesAreTheSameEitherWay) {
  const ScanRun fixed = runScan({"--ports", "1-5", "--jobs", "5", "--format", "json"});
  const json doc = json::parse(fixed.out);
  EXPECT_FALSE(doc.contains("terminators"));
  // Index 3 is left out because port 4 understands CR LF and answers the ordinary pass.
  for (int i : {0, 1, 2, 4}) {
    EXPECT_EQ(doc["ports"][i]["verdict"], "no answer") << i + 1;
    EXPECT_FALSE(doc["ports"][i].contains("queryEndTries")) << i + 1;
  }
  // The query ending is reported for an answering port without auto as well.
  EXPECT_EQ(doc["ports"][3]["queryEnd"], "CR LF");

  const ScanRun plain = runScan({"--ports", "1-5", "--jobs", "5"});
  const ScanRun automatic = runScan({"--ports", "1-5", "--jobs", "5", "--terminators", "auto"});
  // The plain text list leaves the extra tries out, so the two outputs are equal although the
  // second scan reached three more instruments.
  EXPECT_EQ(automatic.out, plain.out);
  // Here the difference shows in the exit code: ports 1 and 2 take only LF and only CR, so the
  // fixed ending identifies neither and returns 1, while auto returns 0.
  EXPECT_EQ(runScan({"--ports", "1-2", "--jobs", "2"}).exitCode, 1);
  EXPECT_EQ(runScan({"--ports", "1-2", "--jobs", "2", "--terminators", "auto"}).exitCode, 0);
}

TEST_F(LineEndsTest, TheSummaryAndThePyvisaSnippetSayHowToTalkToIt) {
  const ScanRun text =
      runScan({"--terminators", "auto", "--ports", "1-2", "--jobs", "2", "--summary"});
  EXPECT_NE(text.out.find("COM1  " + m_bench.linkPath(1) +
                          "  instrument at 9600, query ended by LF, reply by LF  ACME,LF1,11,1.0"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("instrument at 19200, query ended by CR, reply by CR  ACME,CR2"),
            std::string::npos)
      << text.out;

  const ScanRun py =
      runScan({"--terminators", "auto", "--ports", "1-4", "--jobs", "4", "--format", "pyvisa"});
  // read_termination is the reply's ending and write_termination the query's, which is why port 3
  // has "\r\n" for reading and "\n" for writing. The first entry checks a complete line, the
  // others only the settings.
  for (const std::string& expected :
       {"com1 = rm.open_resource(\"ASRL" + m_bench.linkPath(1) +
            "::INSTR\", baud_rate=9600, read_termination=\"\\n\", write_termination=\"\\n\")",
        std::string("baud_rate=19200, read_termination=\"\\r\", write_termination=\"\\r\")"),
        std::string("baud_rate=115200, read_termination=\"\\r\\n\", write_termination=\"\\n\")"),
        std::string("baud_rate=9600, read_termination=\"\\r\\n\", "
                    "write_termination=\"\\r\\n\")")})
    EXPECT_NE(py.out.find(expected), std::string::npos) << expected << "\n" << py.out;
}

using FramesTest = BenchTest;

// A pty keeps the parity's odd and stick bits and the stop bits of the frame
// set on it, not its data bits nor even parity: the instruments here run with
// frames a pty can tell apart from 8N1.
TEST_F(FramesTest, AnInstrumentAnswersOnlyTheFrameItRunsWith) {
  m_bench.add(framed(answering(1, "ACME,ODD,1,1.0", {9600}), "7O1"));
  m_bench.add(framed(answering(2, "ACME,TWO,2,1.0", {9600}), "8N2"));
  struct Case {
    std::vector<std::string> args;
    const char* verdict1;
    const char* verdict2;
    const char* frame;
    const char* parity;
  };
  // A wrong frame is reported as noise, not as no answer. An option given alone leaves the rest of
  // 8N1 as it is, so --stop-bits 2 means 8N2, and --data-bits 7 with --parity odd means the same
  // as --frame 7O1.
  const Case cases[] = {
      {{}, "noise", "noise", "8N1", "none"},
      {{"--frame", "7O1"}, "instrument", "noise", "7O1", "odd"},
      {{"--data-bits", "7", "--parity", "odd"}, "instrument", "noise", "7O1", "odd"},
      {{"--stop-bits", "2"}, "noise", "instrument", "8N2", "none"},
      {{"--frame", "8n2"}, "noise", "instrument", "8N2", "none"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(),
                {"--ports", "1-2", "--jobs", "2", "--baud", "9600", "--format", "json"});
    std::string shown;
    // Joins the options into a label for failures. It is empty for the first case, which runs with
    // the defaults.
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const ScanRun run = runScan(args);
    const json doc = json::parse(run.out);
    // The document uses one spelling however the frame was given: "8n2" comes back as "8N2".
    EXPECT_EQ(doc["frame"], c.frame);
    EXPECT_EQ(doc["parity"], c.parity);
    EXPECT_EQ(doc["ports"][0]["verdict"], c.verdict1);
    EXPECT_EQ(doc["ports"][1]["verdict"], c.verdict2);
  }
  // What the scan left on the line is what it was asked for.
  runScan({"--frame", "7O2", "--ports", "1", "--baud", "9600"});
  const auto t = m_bench.find(1)->clientTermios();
  // Stops before the dereferences below if there are no settings to look at.
  ASSERT_TRUE(t);
  // 7O2 needs both odd parity and two stop bits, and these two flags survive on a pty. The seven
  // data bits do not, so they are not checked.
  EXPECT_TRUE(t->c_cflag & PARODD);
  EXPECT_TRUE(t->c_cflag & CSTOPB);
}

// Data bits and even parity never reach a pty; the trace shows the scan set them.
TEST_F(FramesTest, A7E1FrameReachesTheLineAsAsked) {
  m_bench.add(answering(1, "ACME,X1,1,1.0", {9600}));
  const std::string trace = std::filesystem::path(m_bench.dir()) / "frame.trace";
  const ScanRun run =
      runScan({"--frame", "7E1", "--ports", "1", "--baud", "9600", "--trace", trace});
  // The instrument identifies itself although it was not set to 7E1, because nothing on the pty
  // shows it the difference. Success here says nothing about the frame; the trace checks below do.
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::string text = readAll(trace);
  EXPECT_NE(text.find("settings 9600 baud 7E1, flow none"), std::string::npos) << text;
  // The default frame must not appear anywhere in the trace, not even as a passing state before
  // the requested one is set.
  EXPECT_EQ(text.find("8N1"), std::string::npos) << text;
}

}  // namespace
