// velorn-scan's quick identification, --find and the outputs a script reuses,
// over simulated instruments.
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "pty_fixture.h"
#include "run_scan.h"

using namespace velorn;
using namespace velorn::testing;
using nlohmann::json;

namespace {

using FindTest = BenchTest;

// Takes the configuration by value, so only a copy gets the new reply ending and a call to
// answering() can be wrapped in place.
sim::InstrumentConfig withTerm(sim::InstrumentConfig cfg, sim::Terminator t) {
  cfg.terminator = t;
  return cfg;
}

// Keeps the order of the JSON array, so comparing the result with a list checks the order in which
// the rates were tried as well as which ones they were.
std::vector<int> bauds(const json& rates) {
  std::vector<int> out;
  for (const auto& r : rates) out.push_back(r["baud"].get<int>());
  return out;
}

// With --first-hit a port's "rates" list ends at the rate that identified it, so its length shows
// how far the search went. Ports without a hit run through the whole default list of six.
TEST_F(FindTest, FirstHitStopsEachPortAtItsFirstCleanIdentification) {
  m_bench.add(answering(1, "ACME,X1,1001,1.0", {9600}));
  m_bench.add(answering(2, "ACME,X2,77,1.1", {115200}));
  m_bench.add(withTerm(answering(3, "Other,Y,5,0.9", {19200}), sim::Terminator::CrLf));
  m_bench.add(sim::chattyAt(4, 30));  // its lines are clean text, and no answer
  m_bench.add(silentAt(5));

  const ScanRun run = runScan({"--first-hit", "--jobs", "5", "--ports", "1-5", "--format", "json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const json doc = json::parse(run.out);
  EXPECT_EQ(doc["firstHit"], true);
  const json& p = doc["ports"];
  // Stops the test here on a wrong count, because the checks below index the array up to entry 4.
  ASSERT_EQ(p.size(), 5u);
  struct Expect {
    std::vector<int> tried;
    std::vector<int> answering;
    const char* lineEnd;
  };
  // One row per answering port, in port order. Port 3 answers at 19200, the fourth default rate:
  // 9600, 115200 and 4800 come first without a hit, 19200 ends the list, and the two remaining
  // rates are not tried.
  const std::vector<Expect> expected = {
      {{9600}, {9600}, "CR"},
      {{9600, 115200}, {115200}, "CR"},
      {{9600, 115200, 4800, 19200}, {19200}, "CR LF"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(p[i]["verdict"], "instrument");
    EXPECT_EQ(bauds(p[i]["rates"]), expected[i].tried);
    // The field is compared as a whole array, so a second answering rate would fail here.
    EXPECT_EQ(p[i]["answeringBauds"], json(expected[i].answering));
    EXPECT_EQ(p[i]["lineEnd"], expected[i].lineEnd);
  }
  EXPECT_EQ(p[2]["identity"],
            json({{"maker", "Other"}, {"model", "Y"}, {"serial", "5"}, {"firmware", "0.9"}}));
  // Chatter never counts as a hit: every rate tried, no identification.
  EXPECT_NE(p[3]["verdict"], "instrument");
  // When nothing was identified, the key stays in the document with null as its value.
  EXPECT_TRUE(p[3]["identity"].is_null());
  EXPECT_EQ(p[3]["rates"].size(), 6u);
  EXPECT_EQ(p[4]["verdict"], "no answer");
  EXPECT_EQ(p[4]["rates"].size(), 6u);

  // The text keeps the described lines, only fewer; --baud sets the order.
  const ScanRun text = runScan({"--first-hit", "--ports", "1", "--baud", "19200,9600"});
  // The whole output is compared. 19200 is named first and gets no response, then 9600 answers and
  // the port is done.
  EXPECT_EQ(text.out,
            " \nStarting Scan...\nChecking for unit with \"*IDN?\" \n"
            "Port # 1, Baud Rate: 19200, No Response.\n"
            "Port # 1, Baud Rate: 9600, Response: ACME,X1,1001,1.0\nDone Scanning Ports.\n");
}

// The values are chosen so that each search has a known number of matches: maker and model ACME,X1
// fit ports 1 and 2, Other fits port 3 alone, and port 4 never answers. Each instrument has its
// own rate, so an output line can be traced back to its port.
class FindByIdentityTest : public FindTest {
 protected:
  FindByIdentityTest() {
    // Two of one model, told apart by their serial numbers only.
    m_bench.add(answering(1, "ACME,X1,1001,1.0", {9600}));
    m_bench.add(withTerm(answering(2, "ACME,X1,1002,1.2", {115200}), sim::Terminator::CrLf));
    m_bench.add(answering(3, "Other,Y2,55,2.0", {19200}));
    m_bench.add(silentAt(4));
  }
};

// The exit code carries the number of matches: 0 for exactly one, 1 for none, 5 for several. The
// JSON document is written in all three cases, so it can be parsed whatever the code.
TEST_F(FindByIdentityTest, ExitsByHowManyMatchAndListsEach) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::vector<int> coms;
  };
  // The fields of --find are maker, model, serial and firmware, compared without regard to case,
  // and an empty or omitted field fits anything. So ",,,2.0" leaves the first three open and finds
  // port 3, while "acme,x1" would still leave two candidates until a serial is added.
  const std::vector<Case> cases = {
      {{"--find", "acme,x1,1002"}, 0, {2}},
      {{"--find-serial", "1001"}, 0, {1}},
      {{"--find", "ACME,X1", "--find-serial", "1001"}, 0, {1}},
      {{"--find", ",,,2.0"}, 0, {3}},  // a firmware alone
      {{"--find", "acme"}, 5, {1, 2}},
      {{"--find", "ACME,X1,1003"}, 1, {}},
      {{"--find", "ACM"}, 1, {}},  // a field matches whole
  };
  for (const auto& c : cases) {
    // Every row has at least two words; the second is the value of its first option and labels a
    // failure.
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--ports", "1-4", "--format", "json"});
    const ScanRun run = runScan(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    const json doc = json::parse(run.out);
    std::vector<int> coms;
    for (const auto& i : doc["instruments"]) coms.push_back(i["com"].get<int>());
    EXPECT_EQ(coms, c.coms);
    EXPECT_EQ(doc["found"], c.coms.size());
  }

  const ScanRun text = runScan({"--find", "acme,x1,1002"});
  // The line gives the device path twice, alone and inside the VISA resource name. The reply
  // ending is CRLF in one word here, while the JSON lineEnd has "CR LF".
  EXPECT_EQ(text.out, "COM2  115200  CRLF  " + m_bench.linkPath(2) + "  ASRL" +
                          m_bench.linkPath(2) + "::INSTR  ACME,X1,1002,1.2\n");
  const ScanRun none = runScan({"--find", "nobody"});
  // With no match, standard output stays empty and the message goes to standard error, so a script
  // capturing the output gets nothing.
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("no instrument matches 'nobody'"), std::string::npos) << none.err;
}

TEST_F(FindByIdentityTest, EnvOutputEvaluatesInAShell) {
  const ScanRun run = runScan({"--find-serial", "1002", "--format", "env"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The "sh" after the script text becomes $0 and the scan's output becomes $1, so it reaches eval
  // exactly as written. printf repeats its format for every argument: six variables give six
  // fields, each closed by a bar, and an unset one would show as an empty field.
  const ScanRun shell = runProgram(
      "sh", {"-c",
             "eval \"$1\"; printf '%s|' \"$VELORN_FOUND\" \"$VELORN_PORT\" \"$VELORN_BAUD\" "
             "\"$VELORN_TERMINATOR\" \"$VELORN_SERIAL\" \"$VELORN_IDN\"",
             "sh", run.out});
  EXPECT_EQ(shell.out, "1|" + m_bench.linkPath(2) + "|115200|CRLF|1002|ACME,X1,1002,1.2|");

  // Several: each numbered, none under the plain names.
  const ScanRun many = runScan({"--find", "acme", "--format", "env"});
  EXPECT_EQ(many.exitCode, 5);
  EXPECT_NE(many.out.find("VELORN_FOUND=2\n"), std::string::npos) << many.out;
  EXPECT_NE(many.out.find("VELORN_PORT_2='" + m_bench.linkPath(2) + "'\n"), std::string::npos);
  // The equals sign matters: "VELORN_PORT_2=" does not contain "VELORN_PORT=", so only the
  // unnumbered name is ruled out.
  EXPECT_EQ(many.out.find("VELORN_PORT="), std::string::npos);
}

// Runs --hint against three files in turn: one that is right, one that is out of date and one that
// cannot be parsed.
TEST_F(FindByIdentityTest, AHintTriesTheLastKnownPlaceFirstAndEndsThere) {
  const std::string hint = m_bench.dir() + "/rack.json";
  m_bench.addFile(hint);
  {
    const ScanRun scan = runScan({"--ports", "1-4", "--jobs", "4", "--format", "json"});
    // The hint is simply a saved JSON scan. The stream is a temporary, so the file is flushed and
    // closed before the next scan reads it.
    std::ofstream(hint) << scan.out;
  }
  // Drops what the full scan sent, so the received() checks below see the queries of the hinted
  // search alone.
  for (const auto& instrument : m_bench.instruments()) instrument->clearReceived();
  const ScanRun run = runScan({"--find-serial", "1002", "--hint", hint});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("COM2  115200  CRLF"), std::string::npos) << run.out;
  // Found where the hint said, at its rate first: no other port was asked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(m_bench.find(1)->received(), "");
  EXPECT_EQ(m_bench.find(3)->received(), "");
  // Two queries are what one rate costs. A second rate at this port would have added two more.
  EXPECT_EQ(m_bench.find(2)->received(), "*IDN?\r\n*IDN?\r\n");

  // A hint that no longer holds (the instrument moved): the search goes on
  // over every port.
  std::ofstream(hint) << json{
      {"ports",
       {{{"com", 3},
         {"device", m_bench.linkPath(3)},
         {"identity",
          {{"maker", "ACME"}, {"model", "X1"}, {"serial", "1001"}, {"firmware", "1.0"}}},
         {"answeringBauds",
          {19200}}}}}}.dump();
  // The stale hint places serial 1001 on port 3 at 19200, where serial 55 answers. The result must
  // therefore come from port 1 at its own rate.
  const ScanRun moved = runScan({"--find-serial", "1001", "--hint", hint});
  EXPECT_EQ(moved.exitCode, 0) << moved.err;
  EXPECT_NE(moved.out.find("COM1  9600  CR"), std::string::npos) << moved.out;

  std::ofstream(hint) << "not json";
  // An unreadable hint ends the run with code 2, although a search for "acme" without it would
  // find two instruments.
  EXPECT_EQ(runScan({"--find", "acme", "--hint", hint}).exitCode, 2);
}

TEST_F(FindTest, LaterQueriesAskOnlyWhereTheEarlierGotNothingAndTheAnswerSaysWhich) {
  // The reference is held across the next add(), so the bench has to keep its instruments in place
  // as it grows.
  auto& modern = m_bench.add(answering(1, "ACME,X1,1001,1.0", {9600}));
  auto old = answering(2, "OLD,Z9,7,0.1", {9600});
  old.query = "ID?";
  m_bench.add(old);
  // One query is given without its question mark and one with it. The document shows both with
  // exactly one.
  const ScanRun run = runScan({"--ports", "1-2", "--baud", "9600", "--query", "*IDN", "--query",
                               "ID?", "--format", "json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const json doc = json::parse(run.out);
  EXPECT_EQ(doc["query"], "*IDN?");
  EXPECT_EQ(doc["queries"], json({"*IDN?", "ID?"}));
  EXPECT_EQ(doc["ports"][0]["query"], "*IDN?");
  EXPECT_EQ(doc["ports"][1]["query"], "ID?");
  EXPECT_EQ(doc["ports"][1]["rates"][0]["reply"], "OLD,Z9,7,0.1");
  EXPECT_EQ(doc["ports"][1]["identity"]["model"], "Z9");
  // Leaves time for bytes still on their way to the simulated instrument, since the next check
  // compares everything it received.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Two queries at the single rate and no "ID?" after them: a port that answered the first query
  // is not asked the second.
  EXPECT_EQ(modern.received(), "*IDN?\r\n*IDN?\r\n");

  // One query: the document as it always was.
  const json one = json::parse(runScan({"--ports", "1", "--baud", "9600", "--format", "json"}).out);
  // With a single query these keys are absent rather than null.
  EXPECT_FALSE(one.contains("queries"));
  EXPECT_FALSE(one["ports"][0].contains("query"));
}

TEST_F(FindTest, PyvisaSnippetRunsAndOpensEachInstrumentAsFound) {
  m_bench.add(answering(1, "ACME,X1,1001,1.0", {9600}));
  // The maker contains a double quote and a backslash, to check that such a reply still leaves a
  // snippet Python can run.
  m_bench.add(withTerm(answering(2, "Quote\"Back\\slash,X2,9,1", {115200}), sim::Terminator::Lf));
  m_bench.add(silentAt(3));
  // The scan is told LF, yet port 1 ends its replies with CR. The snippet has to name the ending
  // each instrument really used.
  const ScanRun run = runScan(
      {"--first-hit", "--jobs", "3", "--ports", "1-3", "--terminator", "LF", "--format", "pyvisa"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // pyvisa stood in for by a module that prints what it is asked to open.
  const char* kStub =
      "import sys, types\n"
      "m = types.ModuleType('pyvisa')\n"
      "class RM:\n"
      "    def open_resource(self, *a, **k): print(repr((a, sorted(k.items()))))\n"
      "m.ResourceManager = RM\n"
      "sys.modules['pyvisa'] = m\n"
      "exec(sys.argv[1])\n";
  // With -c, sys.argv[1] is the first word after the code, here the snippet. The stub is in
  // sys.modules before exec, so the snippet's import finds it whether or not pyvisa is installed.
  const ScanRun py = runProgram("python3", {"-c", kStub, run.out});
  ASSERT_EQ(py.exitCode, 0) << py.err << run.out;
  // Rebuilds Python's repr of one call: a one-element tuple with its trailing comma, then the
  // keyword arguments in sorted order. The read ending is passed in already written as a Python
  // literal.
  auto opened = [&](const std::string& visa, int baud, const char* read) {
    return "(('" + visa + "',), [('baud_rate', " + std::to_string(baud) +
           "), ('read_termination', " + read + "), ('write_termination', '\\r\\n')])\n";
  };
  // Only two calls are expected: the silent third port leaves nothing to open.
  EXPECT_EQ(py.out, opened("ASRL" + m_bench.linkPath(1) + "::INSTR", 9600, "'\\r'") +
                        opened("ASRL" + m_bench.linkPath(2) + "::INSTR", 115200, "'\\n'"));
}

TEST_F(FindTest, BadCombinationsExitTwo) {
  // Only the first list names its type. The loop deduces the element type from it, and the bare
  // braces that follow are converted to the same type.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--format", "env"},
                                               {"--hint", "x.json"},
                                               {"--find", ",,,"},
                                               {"--find", "ACME,X1,1", "--find-serial", "2"},
                                               {"--find", "ACME", "--format", "csv"},
                                               {"--list", "--format", "pyvisa"}}) {
    const ScanRun run = runScan(args);
    EXPECT_EQ(run.exitCode, 2) << args[0] << " " << args[1];
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
