// A rack's baseline: velorn-scan --save, --verify and --udev-rules over
// simulated instruments, and the pure parts that match instruments and name
// their links.
#include "cli/rack.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "pty_fixture.h"
#include "run_scan.h"

using namespace velorn;
using namespace velorn::cli;
using namespace velorn::testing;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as they are on disk. The empty braces make a default-constructed
// iterator, which marks end of stream. A file that cannot be opened yields an empty string, so a
// test that hands the result to json::parse fails there with a parse exception.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Opening truncates, so earlier contents are gone even when the new text is shorter. The stream is
// a temporary and closes at the end of the statement, so a scan started on the next line reads the
// whole text.
void writeAll(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Adds to the bench a place for the rack file and a way to move cables. Tests save a rack, change
// the bench or the file, then run the tool again and compare its exit code, its output and the
// instruments' query counts.
class RackTest : public BenchTest {
 protected:
  std::string rackFile() const { return m_bench.dir() + "/rack.json"; }

  // The instrument behind COM @p from is plugged in as COM @p to, as a user
  // moves a cable; whatever was at @p to is unplugged.
  void replug(int from, int to) {
    // remove reports a missing link by returning false rather than throwing, so the same call
    // serves a free COM number and an occupied one. After the rename, COM from has no link any
    // more and a later scan finds nothing there.
    fs::remove(m_bench.linkPath(to));
    fs::rename(m_bench.linkPath(from), m_bench.linkPath(to));
  }
};

// The configuration is taken by value, so the caller gets an altered copy and can wrap answering()
// directly in the call to add.
sim::InstrumentConfig withTerm(sim::InstrumentConfig cfg, sim::Terminator t) {
  cfg.terminator = t;
  return cfg;
}

// Each of the six saved instruments is set up for one outcome: COM1 stays, COM2 moves to COM5,
// COM3 gets a different instrument, COM4 loses its port, COM8 stops answering and COM9 comes back
// with newer firmware. A seventh at COM11 is new. The first verify runs before any change and must
// report none, so the differences in the second come from the changes made in between.
TEST_F(RackTest, VerifyTellsEachInstrumentMovedSilentChangedUpdatedOrNew) {
  // Two of one model told apart by serial number only.
  m_bench.add(answering(1, "ACME,X1,1001,1.0", {9600}));
  // The rate and terminator differ from the other instruments', so the checks on the saved entry
  // below cannot pass on values taken from a neighbour.
  m_bench.add(withTerm(answering(2, "ACME,X1,1002,1.0", {19200}), sim::Terminator::CrLf));
  m_bench.add(answering(3, "ACME,X2,77,1.1", {9600}));
  // The reference is used again after further instruments were added, so the test relies on add
  // leaving earlier ones where they are.
  sim::Instrument& unplugged = m_bench.add(answering(4, "ACME,X3,9,1.0", {9600}));
  m_bench.add(answering(8, "ACME,X4,10,1.0", {9600}));
  m_bench.add(answering(9, "ACME,X1,1003,1.0", {9600}));

  // The range reaches past the six instruments to COM12, so the numbers used later for moved and
  // new ones are already covered by the save and come out as absent from it.
  const ScanRun save =
      runScan({"--save", rackFile(), "--ports", "1-12", "--first-hit", "--jobs", "12", "-q"});
  ASSERT_EQ(save.exitCode, 0) << save.err;
  EXPECT_NE(save.err.find("saved 6 instruments to '" + rackFile() + "'"), std::string::npos)
      << save.err;
  const json rack = json::parse(readAll(rackFile()));
  EXPECT_EQ(rack["velorn_rack"], 1);
  // An assertion rather than an expectation, because the lines below index into the list.
  ASSERT_EQ(rack["instruments"].size(), 6u);
  // Entries follow the COM number, so index 1 is COM2.
  const json& second = rack["instruments"][1];
  EXPECT_EQ(second["com"], 2);
  EXPECT_EQ(second["baud"], 19200);
  EXPECT_EQ(second["terminator"], "CRLF");
  EXPECT_EQ(second["identity"]["serial"], "1002");
  EXPECT_EQ(second["device"], m_bench.linkPath(2));

  const ScanRun same = runScan({"--verify", rackFile(), "--ports", "1-12"});
  EXPECT_EQ(same.exitCode, 0) << same.err;
  // A find result of 0 means the output starts with the word. The loop after it then rules out
  // every other status anywhere in the text.
  EXPECT_EQ(same.out.find("unchanged: "), 0u) << same.out;
  for (const char* word : {"moved", "silent", "new", "changed identity", "updated"})
    EXPECT_EQ(same.out.find(word), std::string::npos) << same.out;

  // An instrument is added at a spare number and then moved onto its target: 6 onto 3, 7 onto 8,
  // 10 onto 9. The spare numbers are empty again afterwards, so they do not show up as new, and
  // COM11, added in place, is the single new one.
  replug(2, 5);
  m_bench.add(answering(6, "Other,Y,5,0.9", {9600}));
  replug(6, 3);
  // Two kinds of silence are prepared. Here the port itself disappears, reported as "port gone";
  // at COM8 a port is present but its instrument does not reply, reported as "no answer".
  unplugged.unplug();
  m_bench.add(silentAt(7));
  replug(7, 8);
  // Same maker, model and serial number as the instrument saved at COM9, with firmware 1.1 instead
  // of 1.0. That has to count as an update, not as a changed identity.
  m_bench.add(answering(10, "ACME,X1,1003,1.1", {9600}));
  replug(10, 9);
  m_bench.add(answering(11, "Other,Z,1,2.0", {115200}));

  const ScanRun text = runScan({"--verify", rackFile(), "--ports", "1-12"});
  // Exit code 6 says the verify ran and found differences; an unchanged rack gives 0 and a bad
  // file or option gives 2.
  EXPECT_EQ(text.exitCode, 6) << text.err;
  auto at = [&](int com) { return " (" + m_bench.linkPath(com) + ")"; };
  // Lines come in the order of the saved rack, with the new instrument last. The moved one
  // therefore stands in COM2's place although it was found at COM5.
  EXPECT_EQ(text.out, "unchanged: COM1" + at(1) + "  ACME,X1,1001,1.0\n" +
                          "moved: ACME,X1,1002,1.0  from COM2" + at(2) + " to COM5" + at(5) + "\n" +
                          "changed identity: COM3" + at(3) +
                          "  was ACME,X2,77,1.1, now Other,Y,5,0.9\n" + "silent: COM4" + at(4) +
                          "  ACME,X3,9,1.0  port gone\n" + "silent: COM8" + at(8) +
                          "  ACME,X4,10,1.0  no answer\n" + "updated: COM9" + at(9) +
                          "  ACME,X1,1003,1.1  firmware was 1.0\n" + "new: COM11" + at(11) +
                          "  Other,Z,1,2.0\n");
  // Seven is the six saved plus the new one at COM11; all but COM1 differ, which gives six
  // changed.
  EXPECT_NE(text.err.find("6 of 7 instruments changed"), std::string::npos) << text.err;

  const ScanRun js = runScan({"--verify", rackFile(), "--ports", "1-12", "--format", "json"});
  EXPECT_EQ(js.exitCode, 6);
  const json doc = json::parse(js.out);
  EXPECT_EQ(doc["changed"], true);
  EXPECT_EQ(doc["completed"], true);
  std::vector<std::string> statuses;
  for (const auto& i : doc["instruments"]) statuses.push_back(i["status"]);
  EXPECT_EQ(statuses, (std::vector<std::string>{"unchanged", "moved", "changed identity", "silent",
                                                "silent", "updated", "new"}));
  // A moved entry carries both sides, so a reader of the json can tell the old place from the new.
  // The new instrument further down has null for its saved side.
  const json& moved = doc["instruments"][1];
  EXPECT_EQ(moved["saved"]["com"], 2);
  EXPECT_EQ(moved["found"]["com"], 5);
  EXPECT_EQ(moved["found"]["baud"], 19200);
  EXPECT_EQ(doc["instruments"][3]["reason"], "port gone");
  EXPECT_TRUE(doc["instruments"][6]["saved"].is_null());
}

// Covers what a rack file is good for besides verifying: as a hint for a search, in the other json
// forms that are accepted as racks, and when it is overwritten by a second save.
TEST_F(RackTest, TheSavedRackIsAHintAndSavingAgainReplacesItWhole) {
  m_bench.add(answering(1, "ACME,X1,1001,1.0", {9600}));
  m_bench.add(answering(2, "ACME,X1,1002,1.0", {57600}));
  ASSERT_EQ(runScan({"--save", rackFile(), "--ports", "1-2", "--first-hit", "-q"}).exitCode, 0);

  // The hinted port at its saved rate answers at once; no other port is asked.
  const int firstAsked = m_bench.find(1)->queryCount();
  // COM1 is within the range and would be asked in a plain search. Its unchanged query count shows
  // that the hint led straight to COM2.
  const ScanRun hinted = runScan(
      {"--find-serial", "1002", "--hint", rackFile(), "--ports", "1-2", "--timeout", "400"});
  EXPECT_EQ(hinted.exitCode, 0) << hinted.err;
  EXPECT_NE(hinted.out.find("COM2  57600  CR  "), std::string::npos) << hinted.out;
  EXPECT_EQ(m_bench.find(1)->queryCount(), firstAsked);

  // A scan's json and --find's json are racks too.
  const ScanRun scan = runScan({"--ports", "1-2", "--first-hit", "--format", "json"});
  writeAll(m_bench.dir() + "/scan.json", scan.out);
  EXPECT_EQ(runScan({"--verify", m_bench.dir() + "/scan.json", "--ports", "1-2"}).exitCode, 0);
  const ScanRun find = runScan({"--find", "acme", "--format", "json", "--ports", "1-2"});
  writeAll(m_bench.dir() + "/find.json", find.out);
  EXPECT_EQ(runScan({"--verify", m_bench.dir() + "/find.json", "--ports", "1-2"}).exitCode, 0);

  // COM2 is now empty and its instrument sits at COM3. Index 1 of the new file must be COM3; a
  // save that merged with the old file would still hold COM2 there.
  replug(2, 3);
  const ScanRun again = runScan({"--save", rackFile(), "--ports", "1-3", "--first-hit", "-q"});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_NE(again.err.find("(it replaces the file that was there)"), std::string::npos)
      << again.err;
  const json rack = json::parse(readAll(rackFile()));
  EXPECT_EQ(rack["instruments"][1]["com"], 3);
  // The save must not leave its temporary file beside the rack.
  EXPECT_FALSE(fs::exists(rackFile() + ".velorn-tmp"));
}

// The save tries two queries and the COM2 instrument is set to answer ID?. The verify is given no
// --query, so it has to take that query from the rack file to find the instrument unchanged.
TEST_F(RackTest, VerifyAsksEachInstrumentTheQueryItWasSavedAnswering) {
  sim::InstrumentConfig older = answering(2, "Old,Box,42,0.1", {9600});
  older.query = "ID?";
  m_bench.add(answering(1, "ACME,X1,1001,1.0", {9600}));
  m_bench.add(older);
  ASSERT_EQ(runScan({"--save", rackFile(), "--ports", "1-2", "--first-hit", "-q", "--query", "*IDN",
                     "--query", "ID?"})
                .exitCode,
            0);
  const ScanRun run = runScan({"--verify", rackFile(), "--ports", "1-2"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("unchanged: COM2 (" + m_bench.linkPath(2) + ")  Old,Box,42,0.1\n"),
            std::string::npos)
      << run.out;
}

TEST_F(RackTest, ABadRackFileIsAUsageErrorBeforeAnythingIsProbed) {
  sim::Instrument& instrument = m_bench.add(answering(1, "ACME,X1,1001,1.0", {9600}));
  // text is the whole content of the rack file, says a part of the message expected for it.
  struct Case {
    const char* text;
    const char* says;
  };
  // The cases go from faults of the whole document to faults of one entry, and the message names
  // the entry by its index: where the first is good and the second lacks an identification, it
  // says instruments[1]. A list without velorn_rack is not refused for that; its entries are still
  // checked.
  const Case cases[] = {
      {"", "is no document of velorn-scan --save"},
      {"[1, 2]", "is no document of velorn-scan --save"},
      {R"({"velorn_rack": 2, "instruments": []})",
       "written by a newer velorn-scan (rack version 2"},
      {R"({"velorn_rack": "1", "instruments": []})", "velorn_rack is not a version number"},
      {R"({"velorn_rack": 1})", "has no instruments list"},
      {R"({"velorn_rack": 1, "instruments": ["COM1"]})", "instruments[0] is not an object"},
      {R"({"instruments": [{"com": "1", "identification": "A,B,C"}]})",
       "instruments[0].com is not a number 1-255"},
      {R"({"instruments": [{"identification": "A,B"}, {"com": 2}]})",
       "instruments[1] has no identification"},
      {R"({"instruments": [{"identity": {"maker": 7}}]})",
       "instruments[0].identity.maker is not a string"},
      {R"({"instruments": [{"identification": "A,B", "usb": "0403:6001"}]})",
       "instruments[0].usb is not an object"},
  };
  const std::string file = m_bench.dir() + "/bad.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    writeAll(file, c.text);
    // Both options that read a rack must refuse the same documents with the same reason, each
    // naming itself in front of the file. Standard output stays empty, so a redirected result
    // holds no half-written rules or report.
    for (const char* option : {"--verify", "--udev-rules"}) {
      const ScanRun run = runScan({option, file, "--ports", "1"});
      EXPECT_EQ(run.exitCode, 2) << option;
      EXPECT_EQ(run.out, "");
      EXPECT_NE(run.err.find(std::string(option) + ": '" + file + "': " + c.says),
                std::string::npos)
          << run.err;
    }
  }
  const ScanRun missing = runScan({"--verify", m_bench.dir() + "/none.json"});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("--verify: cannot read '"), std::string::npos) << missing.err;

  struct Refused {
    std::vector<std::string> args;
    const char* says;
  };
  // These are refused for their options or the save target. The file still holds the last bad
  // document from the loop above, yet the message must be about the options.
  const std::vector<Refused> refused = {
      {{"--save", m_bench.dir() + "/no/such/dir/rack.json"}, "no directory"},
      {{"--save", m_bench.dir()}, "is no file name"},
      {{"--save", file, "--verify", file}, "excludes"},
      {{"--verify", file, "--format", "csv"}, "--verify writes text or json"},
      {{"--udev-rules", file, "--format", "json"}, "--udev-rules writes text"},
      {{"--save", file, "--find", "acme"}, "--save does not go with --find"},
  };
  for (const auto& r : refused) {
    // The trace reads the first two arguments, so each case needs at least two.
    SCOPED_TRACE(r.args[0] + " " + r.args[1]);
    const ScanRun run = runScan(r.args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(r.says), std::string::npos) << run.err;
  }
  // One count covers every run above, including those that were given port 1, where this
  // instrument would have answered.
  EXPECT_EQ(instrument.queryCount(), 0);
}

TEST_F(RackTest, UdevRulesOfASavedRackNameEveryInstrumentAndProbeNothing) {
  sim::Instrument& instrument = m_bench.add(answering(1, "ACME,X1,1001,1.0", {9600}));
  ASSERT_EQ(runScan({"--save", rackFile(), "--ports", "1", "--first-hit", "-q"}).exitCode, 0);
  // Taken after the save, which did query the instrument; the check below is that writing rules
  // adds nothing to it.
  const int queries = instrument.queryCount();
  const ScanRun rules = runScan({"--udev-rules", rackFile()});
  EXPECT_EQ(rules.exitCode, 0) << rules.err;
  // A pty is no USB device: a comment, no rule.
  EXPECT_NE(rules.out.find("# COM1  ACME,X1,1001,1.0\n# no rule: not a USB device (" +
                           m_bench.linkPath(1) + ")"),
            std::string::npos)
      << rules.out;
  EXPECT_EQ(rules.out.find("SYMLINK"), std::string::npos);
  EXPECT_EQ(instrument.queryCount(), queries);

  // The same rack with the USB facts a real adapter has.
  json rack = json::parse(readAll(rackFile()));
  // The json library turns a list of pairs that each start with a string into an object, so this
  // sets four keys and replaces whatever usb held before.
  rack["instruments"][0]["usb"] = {
      {"vid", "0403"}, {"pid", "6001"}, {"serial", "A1B2"}, {"location", "1-1.2:1.0"}};
  writeAll(rackFile(), rack.dump());
  // The link name is built from maker, model and serial number in lower case; the firmware 1.0 is
  // left out, so an update does not rename the link.
  EXPECT_NE(runScan({"--udev-rules", rackFile()})
                .out.find("SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"0403\", "
                          "ATTRS{idProduct}==\"6001\", ATTRS{serial}==\"A1B2\", "
                          "SYMLINK+=\"instruments/acme-x1-1001\"\n"),
            std::string::npos);
}

TEST_F(RackTest, OnUsbAdaptersTheRackKeepsTheirFactsAndTheRulesMatchThem) {
  // Two of one model on adapters with serial numbers, one on an adapter without.
  m_bench.add(answering(1, "ACME,X1,1001,1.0", {9600}));
  m_bench.add(answering(2, "ACME,X1,1002,1.0", {9600}));
  m_bench.add(answering(3, "ACME,X2,,1.0", {9600}));
  m_bench.addUsbAdapter(1, {.serial = "A1B2", .location = "1-1.2:1.0"});
  m_bench.addUsbAdapter(2, {.serial = "C3D4", .location = "1-1.3:1.0"});
  // With an empty serial number there is nothing in the adapter itself to match by, so the third
  // rule expected below uses its USB location, 1-1.4:1.0.
  m_bench.addUsbAdapter(3, {"1a86", "7523", "", "USB Serial", "", "1-1.4:1.0"});
  ASSERT_EQ(runScan({"--save", rackFile(), "--ports", "1-3", "--first-hit", "-q"}).exitCode, 0);
  const json rack = json::parse(readAll(rackFile()));
  ASSERT_EQ(rack["instruments"].size(), 3u);
  const json& first = rack["instruments"][0];
  const std::string byId =
      m_bench.usbRoot() + "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2-if00-port0";
  EXPECT_EQ(first["usb"]["serial"], "A1B2");
  EXPECT_EQ(first["usb"]["location"], "1-1.2:1.0");
  EXPECT_EQ(first["usb"]["byId"], byId);
  EXPECT_EQ(first["path"], byId);  // what a program opens: the link that follows the adapter
  EXPECT_EQ(rack["instruments"][2]["usb"]["serial"], "");

  const ScanRun rules = runScan({"--udev-rules", rackFile()});
  EXPECT_EQ(rules.exitCode, 0);
  // Each rule is looked for with its line end, so a link name with something appended, such as a
  // "-2", would not pass.
  for (
      const std::string rule :
      {R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", ATTRS{serial}=="A1B2", SYMLINK+="instruments/acme-x1-1001")",
       R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", ATTRS{serial}=="C3D4", SYMLINK+="instruments/acme-x1-1002")",
       R"(SUBSYSTEM=="tty", KERNELS=="1-1.4:1.0", SYMLINK+="instruments/acme-x2")"})
    EXPECT_NE(rules.out.find(rule + "\n"), std::string::npos) << rule << "\n" << rules.out;

  EXPECT_EQ(runScan({"--verify", rackFile(), "--ports", "1-3"}).exitCode, 0);
  // The two X1 swap COM numbers, their adapters with them: each moved, by-id to by-id.
  fs::rename(m_bench.linkPath(1), m_bench.dir() + "/swap");
  // COM1's link waits under a third name because rename replaces an existing target: moving it
  // straight onto COM2 would lose COM2's link.
  fs::rename(m_bench.linkPath(2), m_bench.linkPath(1));
  fs::rename(m_bench.dir() + "/swap", m_bench.linkPath(2));
  const ScanRun swapped = runScan({"--verify", rackFile(), "--ports", "1-3"});
  EXPECT_EQ(swapped.exitCode, 6);
  // The by-id path is the same on both sides since it belongs to the adapter; the COM numbers
  // alone show the move.
  EXPECT_NE(swapped.out.find("moved: ACME,X1,1001,1.0  from COM1 (" + byId + ") to COM2 (" + byId +
                             ")\n"),
            std::string::npos)
      << swapped.out;
  EXPECT_NE(swapped.out.find("unchanged: COM3"), std::string::npos) << swapped.out;
}

// ---- the pure parts ----

TEST(RackLinkName, KeepsOnlyWhatNamesOneFileInsideTheDirectory) {
  // Letters become lower case, digits, '.' and '_' stay, and a run of anything else becomes one
  // '-'; dots and dashes at the ends are dropped, and an empty result becomes "unknown". So
  // "../../etc/passwd" loses its leading dots and slashes and gives "etc-passwd", a single name
  // without a separator. The split literal in the "Gr" case keeps the 'e' from being read as a
  // further hex digit of \x9F.
  const std::pair<const char*, const char*> cases[] = {
      {"ACME", "acme"},
      {"Keysight Technologies", "keysight-technologies"},
      {"../../etc/passwd", "etc-passwd"},
      {"..", "unknown"},
      {"", "unknown"},
      {"a/b\\c", "a-b-c"},
      {"  -.x.-  ", "x"},
      {"MY_DMM v2.1", "my_dmm-v2.1"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e",
       "gr-e"},  // bytes outside ASCII become one '-'
      {"x\n\ty\x1B[2J", "x-y-2j"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(linkNamePart(in), out) << in;
  // A long field is cut: 100 letters leave 64.
  EXPECT_EQ(linkNamePart(std::string(100, 'a')).size(), 64u);
  // An empty serial number is left out of the whole name rather than turned into "unknown", as an
  // empty part alone would be.
  EXPECT_EQ(linkName({"ACME", "X1", "", "1.0"}), "acme-x1");
  EXPECT_EQ(linkName({"ACME", "X1/..", "1001", "1.0"}), "acme-x1-1001");
}

// Builds an entry without a scan. Device numbers start at 0 where COM numbers start at 1, so COM2
// gets /dev/ttyUSB1. The identity is split from the same text, which keeps the two consistent.
RackEntry onUsb(int com, std::string idn, VxUsbInfo usb) {
  RackEntry e;
  e.com = com;
  e.port = "COM" + std::to_string(com);
  e.device = "/dev/ttyUSB" + std::to_string(com - 1);
  e.path = e.device;
  e.identification = idn;
  e.identity = splitIdentity(idn);
  e.usb = std::move(usb);
  return e;
}

// An empty serial or location stands for one the adapter does not have or that is not known.
VxUsbInfo adapter(std::string serial, std::string location) {
  return VxUsbInfo{"0403", "6001", "FTDI", "FT232R", std::move(serial), "", std::move(location)};
}

TEST(RackUdevRules, MatchByAdapterSerialElseByUsbPortAndSayWhyNot) {
  // usb is left unset, which is what marks a port that is not on a USB adapter and leads to the
  // "not a USB device" comment.
  RackEntry onBoard;
  onBoard.com = 1;
  onBoard.port = "COM1";
  onBoard.device = "/dev/ttyS0";
  onBoard.identification = "ACME,X9,1,1.0";
  onBoard.identity = splitIdentity(onBoard.identification);
  // Two ports of one adapter share its serial number, so the serial alone would match both. They
  // differ in the interface at the end of the location: 1-3:1.0 gives "00" and 1-3:1.2 gives "02"
  // in the expected rules.
  VxUsbInfo quad = adapter("FT4X", "1-3:1.2");
  quad.pid = "6011";
  VxUsbInfo quad0 = quad;
  quad0.location = "1-3:1.0";
  // The order matters for names: COM2 comes first and keeps acme-x1-1001, while COM4, which
  // differs in firmware alone, gets "-2". COM8 has neither serial nor location, and the quote and
  // RUN text in its identification may appear in its comment line but not in a rule.
  const std::vector<RackEntry> rack = {
      onUsb(2, "ACME,X1,1001,1.0", adapter("A1B2", "1-1.2:1.0")),
      onUsb(3, "ACME,X2,,1.0", VxUsbInfo{"1a86", "7523", "", "", "", "", "1-1.4:1.0"}),
      onBoard,
      onUsb(4, "ACME,X1,1001,2.0", adapter("C3D4", "1-1.3:1.0")),  // the same name again
      onUsb(5, "ACME,X5,7,1.0", adapter("A*", "1-2:1.0")),         // a glob would match others
      onUsb(6, "ACME,X6,8,1.0", quad0),
      onUsb(7, "ACME,X6,9,1.0", quad),
      onUsb(8, "ACME,X7,\"; RUN+=\"x,1.0", VxUsbInfo{"1a86", "7523", "", "", "", "", ""}),
  };
  const std::string rules = udevRules(rack, "rack.json");
  const std::string expected = R"(
# COM2  ACME,X1,1001,1.0
SUBSYSTEM=="tty", ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", ATTRS{serial}=="A1B2", SYMLINK+="instruments/acme-x1-1001"

# COM3  ACME,X2,,1.0
SUBSYSTEM=="tty", KERNELS=="1-1.4:1.0", SYMLINK+="instruments/acme-x2"

# COM1  ACME,X9,1,1.0
# no rule: not a USB device (/dev/ttyS0), nothing stable to match it by

# COM4  ACME,X1,1001,2.0
# instruments/acme-x1-1001 is COM2's link: this one is instruments/acme-x1-1001-2
SUBSYSTEM=="tty", ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", ATTRS{serial}=="C3D4", SYMLINK+="instruments/acme-x1-1001-2"

# COM5  ACME,X5,7,1.0
# no rule: its USB serial number holds characters a rule cannot match exactly

# COM6  ACME,X6,8,1.0
SUBSYSTEM=="tty", ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6011", ATTRS{serial}=="FT4X", ENV{ID_USB_INTERFACE_NUM}=="00", SYMLINK+="instruments/acme-x6-8"

# COM7  ACME,X6,9,1.0
SUBSYSTEM=="tty", ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6011", ATTRS{serial}=="FT4X", ENV{ID_USB_INTERFACE_NUM}=="02", SYMLINK+="instruments/acme-x6-9"

# COM8  ACME,X7,"; RUN+="x,1.0
# no rule: its adapter has no serial number and its USB location is unknown
)";
  // Cuts the heading off at the first blank line and keeps one newline, because the raw string
  // above begins with one.
  EXPECT_EQ(rules.substr(rules.find("\n\n") + 1), expected) << rules;
  // Searching backwards from position 0 can match just at the start, so this is a test for a
  // prefix.
  EXPECT_EQ(rules.rfind("# udev rules from velorn-scan --udev-rules rack.json", 0), 0u);
  // An identification cannot end the comment line and start a rule of its own.
  const std::string forged = udevRules(
      {onUsb(2, "ACME,X1\nSUBSYSTEM==\"tty\", RUN+=\"/bin/x\",5,1", adapter("", ""))}, "r");
  // Looks at the beginning of each line after the first. The adapter has no serial or location, so
  // no real rule is due and a line starting with SUBSYSTEM could come just from the
  // identification. When the newline is the last character, at + 1 equals the length, which
  // compare accepts.
  for (std::size_t at = 0; (at = forged.find('\n', at)) != std::string::npos; ++at)
    EXPECT_NE(forged.compare(at + 1, 9, "SUBSYSTEM"), 0) << forged;
}

TEST(RackCompare, UsbAdaptersTellInstrumentsApartWhereTheyHaveNoSerialNumber) {
  // Two serial-less X2 on adapters without serials: only the USB port tells
  // them apart, so a swapped pair of cables is two changes of place, not of identity.
  const RackEntry left = onUsb(1, "ACME,X2,,1.0", adapter("", "1-1:1.0"));
  const RackEntry right = onUsb(2, "ACME,X2,,1.0", adapter("", "1-2:1.0"));
  const RackEntry other = onUsb(3, "ACME,X3,,1.0", adapter("S1", "1-3:1.0"));
  // expected lists one status per saved instrument, in the order left, right, other, whatever the
  // order of found.
  struct Case {
    const char* what;
    std::vector<RackEntry> found;
    std::vector<RackStatus> expected;
  };
  RackEntry renumbered = other;  // the kernel gave its adapter another tty
  renumbered.com = 9;
  renumbered.port = "COM9";
  renumbered.device = "/dev/ttyUSB8";
  renumbered.usb->location = "1-4:1.0";
  // Same COM number and same adapter S1, but a different maker and model: one changed identity,
  // not one silent and one new.
  RackEntry swapped = onUsb(3, "Other,Z,,1.0", adapter("S1", "1-3:1.0"));
  // In the "one X2 gone" case the remaining X2 sits at right's location 1-2:1.0. It must be paired
  // with right, leaving left silent, rather than be taken for left moved there.
  const std::vector<Case> cases = {
      {"all in place",
       {left, right, other},
       {RackStatus::Unchanged, RackStatus::Unchanged, RackStatus::Unchanged}},
      {"found in another order",
       {other, right, left},
       {RackStatus::Unchanged, RackStatus::Unchanged, RackStatus::Unchanged}},
      {"the adapter with a serial replugged",
       {left, right, renumbered},
       {RackStatus::Unchanged, RackStatus::Unchanged, RackStatus::Moved}},
      {"one X2 gone",
       {right, other},
       {RackStatus::Silent, RackStatus::Unchanged, RackStatus::Unchanged}},
      {"another instrument on the serial adapter",
       {left, right, swapped},
       {RackStatus::Unchanged, RackStatus::Unchanged, RackStatus::ChangedIdentity}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto changes = compareRack({left, right, other}, c.found);
    // The count must match before the loop indexes expected. It also rules out extra entries for
    // new instruments, since each case expects three.
    ASSERT_EQ(changes.size(), c.expected.size());
    for (std::size_t i = 0; i < changes.size(); ++i) {
      EXPECT_EQ(changes[i].status, c.expected[i]) << i;
      if (changes[i].found && changes[i].status == RackStatus::Unchanged) {
        // The status alone would not show left and right paired crosswise, as both could still
        // read unchanged. Equal locations show that each was matched with itself.
        EXPECT_EQ(changes[i].found->usb->location, changes[i].saved->usb->location) << i;
      }
    }
  }
  // The only X2 left on both sides is the same instrument wherever it went.
  RackEntry lone = right;
  lone.com = 5;
  lone.port = "COM5";
  lone.device = "/dev/ttyUSB4";
  lone.usb->location = "1-5:1.0";
  // Location, COM number and device all differ, and there is no serial number to go by. The result
  // must be one entry that moved, not a silent one plus a new one.
  const auto moved = compareRack({right}, {lone});
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].status, RackStatus::Moved);
  EXPECT_FALSE(rackChanged(compareRack({left}, {left})));
  // A new instrument counts as a change even when nothing saved is missing.
  EXPECT_TRUE(rackChanged(compareRack({}, {left})));
}

}  // namespace

// A scan's port whose numbers no scan writes (found by the rack fuzzer) is no
// instrument: written back as a rack it would not read again.
TEST(RackReader, AScanPortWithNumbersNoScanWritesIsNoInstrument) {
  // The numbers are kept as text and pasted into the document, so a case can hold null or a value
  // too large for an int.
  struct Case {
    const char* com;
    const char* baud;
    std::size_t instruments;
  };
  // A null COM number is accepted, since a port may have none, while -2 and 256 fall outside
  // 1-255. The bauds 0, 4000001 and 9999999999999 are refused, the last being too large for 32
  // bits.
  for (const Case& c : {Case{"3", "9600", 1}, Case{"null", "9600", 1}, Case{"-2", "9600", 0},
                        Case{"256", "9600", 0}, Case{"3", "0", 0}, Case{"3", "4000001", 0},
                        Case{"3", "9999999999999", 0}}) {
    SCOPED_TRACE(std::string("com ") + c.com + ", baud " + c.baud);
    // The baud goes in twice, as the answering rate and as the rate that holds the reply, so the
    // two agree in every case.
    const std::string doc = std::string(R"({"ports":[{"com":)") + c.com +
                            R"(,"device":"/dev/ttyUSB0","answeringBauds":[)" + c.baud +
                            R"(],"rates":[{"baud":)" + c.baud + R"(,"reply":"ACME,X1,7,1.0"}]}]})";
    // A port with such numbers is dropped and the list comes back empty; the call does not throw,
    // unlike a bad com in an instruments list, which is a usage error.
    const auto entries = parseRack(doc, "--verify", "scan.json");
    ASSERT_EQ(entries.size(), c.instruments);
    if (!entries.empty()) {
      // What was accepted has to survive being written as a rack and read again, including the
      // entry with no COM number.
      EXPECT_EQ(parseRack(rackDocument(entries), "--verify", "rack.json").size(), 1u);
    }
  }
}
