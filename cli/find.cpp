/*
 * Answers where a wanted instrument is plugged in by scanning ports and keeping the records whose
 * identity matches. When a hint file is given, its matching entries become places, each place is
 * resolved to a port known now, and each such port gets a small scan of its own. Only when those
 * give no match does the full scan run. Both ways collect matches in a FindSink and end in the
 * same report step, where the number of matches picks the exit status.
 */
#include "cli/find.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "cli/findings.h"
#include "cli/rack.h"
#include "cli/runner.h"
#include "platform/vcl/sysutils.h"
#include "scan/portnotes.h"
#include "velorn_cli_version.h"

namespace velorn::cli {
namespace {

using Json = nlohmann::ordered_json;

// A found instrument and the search's other outcomes as a script reads them.
Json foundJson(const Found& f) {
  // The zero of a network port and the fixed-rate marker are internal values, so both go out as
  // null and a script cannot take them for a real COM number or rate.
  return Json{{"com", f.com ? Json(f.com) : Json(nullptr)},
              {"port", f.name},
              {"path", f.path},
              {"device", f.device},
              {"baud", f.baud != kFixedRate ? Json(f.baud) : Json(nullptr)},
              {"terminator", terminatorName(f.lineEnd)},
              {"lineEnd", lineEndName(f.lineEnd)},
              {"visa", f.visa},
              {"identification", f.identification},
              {"identity",
               {{"maker", f.identity.maker},
                {"model", f.identity.model},
                {"serial", f.identity.serial},
                {"firmware", f.identity.firmware}}},
              {"query", f.query}};
}

// The VELORN_* assignments of one instrument; @p suffix tells several apart.
std::string envLines(const Found& f, const std::string& suffix) {
  // Text the device or its adapter sent is escaped as everywhere else; the
  // quoting keeps the shell from reading any of it.
  const std::pair<const char*, std::string> values[] = {
      {"VELORN_PORT", f.path},
      {"VELORN_BAUD", f.baud != kFixedRate ? std::to_string(f.baud) : ""},
      {"VELORN_TERMINATOR", terminatorName(f.lineEnd)},
      {"VELORN_COM", f.com ? std::to_string(f.com) : ""},
      {"VELORN_DEVICE", f.device},
      {"VELORN_VISA", f.visa},
      {"VELORN_IDN", escapedUtf8(f.identification)},
      {"VELORN_MAKER", escapedUtf8(f.identity.maker)},
      {"VELORN_MODEL", escapedUtf8(f.identity.model)},
      {"VELORN_SERIAL", escapedUtf8(f.identity.serial)},
      {"VELORN_FIRMWARE", escapedUtf8(f.identity.firmware)}};
  std::string text;
  // With suffix "_2" and path /dev/ttyUSB0 this gives VELORN_PORT_2='/dev/ttyUSB0'. A value that
  // does not apply is still assigned, as '', so evaluating the lines replaces what an earlier run
  // left in the same shell variable.
  for (const auto& [name, value] : values) text += name + suffix + "=" + shellQuoted(value) + "\n";
  return text;
}

// A scan's ports gathered as instruments matching what is looked for.
class FindSink : public ScanSink {
 public:
  // The options are held by reference and must outlive the sink. Their find member must be set,
  // since port() dereferences it without a check.
  explicit FindSink(const CliOptions& options) : m_options(options) {}
  void line(const std::u16string&) override {}
  void port(const PortRecord& record) override {
    if (auto f = foundOf(record, m_options.scan);
        f && identityMatches(*m_options.find, f->identity))
      found.push_back(std::move(*f));
  }
  void finish(bool) override {}
  std::vector<Found> found;

 private:
  const CliOptions& m_options;
};

}  // namespace

std::vector<HintPlace> parseHint(std::string_view json, const Identity& wanted,
                                 std::string_view file) {
  std::vector<HintPlace> places;
  for (const RackEntry& e : parseRack(json, "--hint", file)) {
    // A COM port's rate is needed to try it first; a hand-edited rack may lack one.
    if (!identityMatches(wanted, e.identity) || (e.com && e.baud == kFixedRate)) continue;
    // An entry without USB data gets an empty byId, which makes hintedPort skip that comparison.
    // The order of the file is kept and becomes the order in which the places are tried.
    places.push_back({e.com, e.device, e.usb ? e.usb->byId : std::string(), e.baud});
  }
  return places;
}

// The tests run in order of preference and the first hit wins. A place saved as COM3 whose by-id
// name now belongs to COM5 gives 5, even if some other device is COM3 today.
int hintedPort(const HintPlace& place, const std::vector<VxComPort>& known) {
  // Returns 0 for no match, which lets each if below fall through to the next test; this relies on
  // real COM numbers starting at 1.
  auto firstWhere = [&](auto pred) {
    const auto it = std::find_if(known.begin(), known.end(), pred);
    return it == known.end() ? 0 : it->number;
  };
  // The empty check matters: an adapter without a by-id name would otherwise equal a place without
  // one, and an unrelated port would be returned.
  if (!place.byId.empty())
    if (const int n =
            firstWhere([&](const VxComPort& p) { return p.usb && p.usb->byId == place.byId; }))
      return n;
  if (!place.device.empty())
    if (const int n = firstWhere([&](const VxComPort& p) { return p.device == place.device; }))
      return n;
  // A place with number 0 matches nothing here, so the result is then 0.
  return firstWhere([&](const VxComPort& p) { return place.com && p.number == place.com; });
}

std::string findReport(const std::vector<Found>& found, const CliOptions& options, bool completed) {
  switch (options.format) {
    case Format::Json: {
      const Identity& w = *options.find;
      // Made an array explicitly, because a default Json is null and a find without matches would
      // then print null instead of [].
      Json list = Json::array();
      for (const Found& f : found) list.push_back(foundJson(f));
      const Json doc{{"program", "velorn-scan"},
                     {"version", VELORN_CLI_VERSION},
                     {"find",
                      {{"maker", w.maker},
                       {"model", w.model},
                       {"serial", w.serial},
                       {"firmware", w.firmware}}},
                     {"found", found.size()},
                     {"instruments", std::move(list)},
                     {"completed", completed}};
      // With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the default
      // handler would throw and lose the whole report.
      return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    }
    case Format::Env: {
      // The count is written even when it is 0, and is then the only line, so a script can test it
      // before reading any other name.
      std::string text = "VELORN_FOUND=" + std::to_string(found.size()) + "\n";
      // One: plain names. Several: numbered, so that a script cannot take one
      // of them for the instrument without noticing.
      for (std::size_t i = 0; i < found.size(); ++i)
        text += envLines(found[i], found.size() == 1 ? "" : "_" + std::to_string(i + 1));
      return text;
    }
    case Format::Pyvisa:
      return pyvisaSnippet(found, {});
    default:
      break;
  }
  std::string text;
  for (const Found& f : found)
    text += f.name + "  " + (f.baud != kFixedRate ? std::to_string(f.baud) : std::string("fixed")) +
            "  " + terminatorName(f.lineEnd) + "  " + escapedUtf8(f.path) + "  " +
            escapedUtf8(f.visa) + "  " + escapedUtf8(f.identification) + "\n";
  return text;
}

int findInstrument(const CliOptions& options, const std::vector<VxComPort>& known, Output& out,
                   Output& err, const std::atomic<bool>& stop) {
  // Writes the report to out, the remark on none or several to err, and returns the exit status.
  // Unprobed ports count only when nothing matched: one match gives kExitAnswered even if other
  // ports could not be probed.
  auto report = [&](const std::vector<Found>& found, bool completed, bool unprobed) {
    out.write(findReport(found, options, completed));
    if (found.empty())
      err.write("velorn-scan: no instrument matches '" + escapedUtf8(options.findShown) + "'\n");
    else if (found.size() > 1)
      err.write("velorn-scan: " + std::to_string(found.size()) + " instruments match '" +
                escapedUtf8(options.findShown) + "'\n");
    return found.size() == 1  ? kExitAnswered
           : found.size() > 1 ? kExitFoundMany
           : unprobed         ? kExitUnprobedNoneAnswered
                              : kExitNoneAnswered;
  };

  if (!options.hintFile.empty()) {
    std::ifstream in(options.hintFile, std::ios::binary);
    const std::string text = in ? std::string(std::istreambuf_iterator<char>(in), {}) : "";
    if (!in.is_open() || in.bad()) {
      err.write("velorn-scan: --hint: cannot read '" + escapedUtf8(options.hintFile) + "'\n");
      return kExitUsage;
    }
    std::vector<HintPlace> places;
    // A hint file that is no valid document ends the run as a usage error before any port is
    // tried, rather than falling back to the full scan.
    try {
      places = parseHint(text, *options.find, options.hintFile);
    } catch (const UsageError& e) {
      err.write(std::string("velorn-scan: ") + e.what() + "\n");
      return kExitUsage;
    }
    // Each hinted port alone, its last known rate first.
    std::vector<Found> found;
    // The loop goes on after a match, so two hinted instruments that both answer are reported as
    // several.
    for (const HintPlace& place : places) {
      const int com = hintedPort(place, known);
      const auto& asked = options.scan.ports;
      // A place is skipped when its port is not known now, when a stop was requested, or when the
      // port is not among those this scan was asked for.
      if (!com || stop.load() || std::find(asked.begin(), asked.end(), com) == asked.end())
        continue;
      // Works on a copy, so the full scan below still has all its ports, network targets, rates
      // and jobs.
      CliOptions one = options;
      one.scan.ports = {com};
      one.scan.network.clear();
      one.jobs = 1;
      auto& bauds = one.scan.bauds;
      // Erasing before inserting keeps the rate from being tried twice: 9600, 19200, 115200 with a
      // hint of 115200 becomes 115200, 9600, 19200. A hinted rate missing from the list is added.
      bauds.erase(std::remove(bauds.begin(), bauds.end(), place.baud), bauds.end());
      bauds.insert(bauds.begin(), place.baud);
      FindSink sink(one);
      runScan(one, known, sink, nullptr, stop);
      found.insert(found.end(), sink.found.begin(), sink.found.end());
    }
    // Any match ends the search here, so the other ports are not looked at. Without one, the full
    // scan starts from the unchanged options and covers the hinted ports again.
    if (!found.empty()) return report(found, true, false);
  }

  // Findings passes each port on to the sink and writes notes about unprobed ports to err. Its
  // summary is off, because the report is the only thing meant for out.
  FindSink sink(options);
  Findings findings(sink, out, err, false);
  const RunResult result = runScan(options, known, findings, nullptr, stop);
  for (const auto& text : result.notes) err.write("velorn-scan: " + text + "\n");
  return report(sink.found, result.completed, findings.unprobedCount() > 0);
}

}  // namespace velorn::cli
