#include "cli/report.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "cli/found.h"
#include "cli/text.h"
#include "comm/communication.h"
#include "platform/failure.h"
#include "platform/ports.h"
#include "platform/vcl/sysutils.h"
#include "velorn_cli_version.h"

namespace velorn::cli {
namespace {

using Json = nlohmann::ordered_json;

std::string utf8(std::u16string_view text) {
  return textToUtf8(text);
}

// JSON must stay valid whatever a device sent; the text is already UTF-8 from
// the code page, so replacement is only a last line of defence.
std::string dumpJson(const Json& j) {
  return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

double roundedMs(double ms) {
  return std::round(ms * 10.0) / 10.0;
}

Json usbJson(const UsbInfo& u) {
  return Json{{"vid", u.vid},          {"pid", u.pid},       {"manufacturer", u.manufacturer},
              {"product", u.product},  {"serial", u.serial}, {"byId", u.byId},
              {"location", u.location}};
}

// What the system's list says of a port besides its device, where it says
// anything: a USB adapter's facts, its own name for the port, the by-path link,
// and the path --device named it by.
void addListing(Json& p, const VxComPort& port) {
  if (port.usb) p["usb"] = usbJson(*port.usb);
  if (!port.friendlyName.empty()) p["friendlyName"] = port.friendlyName;
  if (!port.byPath.empty()) p["byPath"] = port.byPath;
  if (!port.named.empty()) p["named"] = port.named;
}

// The text of a document of the head's members, then the ports, then the
// tail's members, in pieces, so that the ports can go out as they come. The
// layout is the one a whole document dumped with indent 2 has.
class JsonPortsDocument {
 public:
  /// @p head's members and the start of the port array.
  std::string start(const Json& head) const {
    const std::string text = dumpJson(head);
    // Reopen the object (drop its closing brace) and start the port array.
    return text.substr(0, text.size() - 3) + ",\n  \"ports\": [";
  }
  /// One port, after those before it.
  std::string port(const Json& port) {
    const bool first = std::exchange(m_first, false);
    return (first ? "\n" : ",\n") + indented(dumpJson(port), "    ");
  }
  /// The end of the port array, then @p tail's members, closing the document.
  std::string end(const Json& tail = Json::object()) const {
    const std::string array = m_first ? "]" : "\n  ]";
    // The tail's members without its opening "{\n".
    return array + (tail.empty() ? "\n}\n" : ",\n" + dumpJson(tail).substr(2));
  }

 private:
  // Every line of a dumped value (without its final newline) moved right.
  static std::string indented(const std::string& dumped, const std::string& by) {
    std::string out = by;
    for (std::size_t i = 0; i + 1 < dumped.size(); ++i) {
      out += dumped[i];
      if (dumped[i] == '\n') out += by;
    }
    return out;
  }
  bool m_first = true;
};

// RFC 4180 quoting: fields with a separator, quote or line break are quoted.
std::string csvField(std::string_view s) {
  if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + '"';
}

// Fields are text like every other output: a reply's controls (and a USB
// string's) are escaped, raw_hex keeps the exact bytes.
std::string csvRow(const std::vector<std::string>& fields) {
  std::string row;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) row += ',';
    row += csvField(spreadsheetSafe(escapedUtf8(fields[i])));
  }
  return row + "\n";
}

// The listing's columns: USB, then by-path and the --device path, which any
// port may have.
constexpr std::array kListingColumns{"usb_vid",      "usb_pid",    "usb_manufacturer",
                                     "usb_product",  "usb_serial", "usb_by_id",
                                     "usb_location", "by_path",    "named"};

// The listing columns of @p port added to @p row.
void addListingFields(std::vector<std::string>& row, const VxComPort& port) {
  const UsbInfo u = port.usb.value_or(UsbInfo{});
  const auto fields = std::to_array<std::string>({u.vid, u.pid, u.manufacturer, u.product, u.serial,
                                                  u.byId, u.location, port.byPath, port.named});
  static_assert(fields.size() == kListingColumns.size());
  row.insert(row.end(), fields.begin(), fields.end());
}

std::string fixed1(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// Which ports a data format reports: every port that opened (one whose device
// vanished since included) or is in the map; absent numbers only when asked for
// by name.
bool reported(const PortRecord& r, const CliOptions& o) {
  return o.portsGiven || r.listed || r.result.opened || r.result.network;
}

// How a rate reached a device server's port: "applied", "unconfirmed", "not
// applied" or "fixed"; a COM port's rates are always applied.
const char* rateAppliedName(const RateOutcome& o) {
  switch (o.kind) {
    case RateOutcome::Unconfirmed:
      return "unconfirmed";
    case RateOutcome::NotApplied:
      return "not applied";
    case RateOutcome::Fixed:
      return "fixed";
    case RateOutcome::Applied:
      break;
  }
  return "applied";
}

Json networkJson(const NetAddress& a) {
  return Json{{"protocol", a.protocolName()}, {"host", a.host}, {"port", a.port}, {"url", a.url()}};
}

const char* rateStatus(const RateResult& rate) {
  return rate.lost ? "lost" : rate.probed ? "probed" : "not probed";
}

// The fields JSON and CSV share for one port; nothing where they do not apply.
struct PortFacts {
  std::string status;
  std::optional<long> osError;
  std::optional<std::string> osErrorText;
  std::optional<DWORD> win32Error;
  std::optional<std::string> win32ErrorName;
  std::optional<std::string> reason;
  std::optional<std::string> verdict;
  std::vector<int> answeringBauds;
  std::optional<double> latencyMs;  // how fast it answered at the first of them
  std::optional<std::string> note;  // slow: what to do about it
  std::optional<std::string> visa;
};

PortFacts factsOf(const PortRecord& record) {
  const PortResult& r = record.result;
  PortFacts f;
  f.status = statusName(record);
  if (r.opened) {
    const PortClass c = r.classification();
    f.verdict = verdictName(c.verdict);
    // A raw port's rate is the server's: no rate of ours to name.
    for (const int baud : c.answeringBauds())
      if (baud != kFixedRate) f.answeringBauds.push_back(baud);
    if (!c.answers.empty()) f.latencyMs = roundedMs(c.answers.front().latencyMs);
    if (c.verdict == Verdict::Slow) f.note = slowNote(c, r.responseTimeMs);
    if (const std::string note = answerNote(c); !note.empty()) f.note = note;
    // Lost or disconnected: why, from the rate where it happened.
    if (const RateResult* lost = r.firstLost()) {
      f.win32Error = lost->failure.code;
      f.win32ErrorName = VxErrorName(lost->failure.code);
      f.reason = lost->failure.reason;
    }
  } else {
    f.osError = r.failure.osError;
    f.osErrorText = r.failure.osText;
    f.win32Error = r.failure.code;
    f.win32ErrorName = VxErrorName(r.failure.code);
    f.reason = r.failure.reason;
  }
  if (r.network)
    f.visa = r.network->resourceName();
  else if (record.listed)
    f.visa = VxVisaResourceName(r.port, record.port.device);
  return f;
}

class TextSink : public ScanSink {
 public:
  TextSink(Output& out, const CliOptions& options, int columns)
      : m_out(out), m_raw(options.raw), m_quiet(options.quiet), m_columns(columns) {}
  void line(const std::u16string& text) override {
    if (!m_quiet) emit(text);
  }
  void port(const PortRecord& record) override {
    if (!m_quiet) return;
    for (const auto& rate : record.result.rates)
      if (!rate.reply.empty()) emit(rateLine(record.result, rate));
  }
  void lan(const lan::Result& result) override {
    if (!m_quiet || result.answered()) emit(lanLine(result));
  }
  void finish(bool) override {}

 private:
  // Replies come back as the bytes they were read as: the code page's text goes
  // back to the bytes it came from (a byte it could not read, from its stand-in).
  void emit(const std::u16string& text) {
    m_out.write((m_raw ? textToAnsi(text) : fitToWidth(terminalSafe(text), m_columns)) + "\n");
  }
  Output& m_out;
  bool m_raw;
  bool m_quiet;
  int m_columns;
};

class CsvSink : public ScanSink {
  // The columns each rate adds to its port's, one row per rate; a port without
  // rates has one row with them empty.
  static constexpr std::array kRateColumns{
      "baud",      "reply",      "timed_out",   "elapsed_ms", "raw_hex",      "unsolicited",
      "garbled",   "terminated", "rate_status", "rate_error", "rate_reason",  "bytes",
      "truncated", "echo",       "cut",         "late_from",  "rate_applied", "server_baud"};
  // A network port's facts, after every column a COM port has.
  static constexpr std::array kNetworkColumns{"url", "protocol", "host", "port"};
  // A LAN service's, after those: its protocol and host, port sit in the network columns.
  static constexpr std::array kLanColumns{"found_by", "maker",    "model",
                                          "serial",   "firmware", "lan_terminator"};

 public:
  CsvSink(Output& out, const CliOptions& options) : m_out(out), m_options(options) {
    std::vector<std::string> columns{
        "com",           "device",          "status",           "os_error",
        "os_error_text", "win32_error",     "win32_error_name", "reason",
        "verdict",       "answering_bauds", "latency_ms",       "note",
        "visa"};
    columns.insert(columns.end(), kListingColumns.begin(), kListingColumns.end());
    columns.insert(columns.end(), kRateColumns.begin(), kRateColumns.end());
    columns.insert(columns.end(), kNetworkColumns.begin(), kNetworkColumns.end());
    columns.insert(columns.end(), kLanColumns.begin(), kLanColumns.end());
    m_columns = columns;
    m_out.write(csvRow(columns));
  }
  void lan(const lan::Result& r) override {
    std::vector<std::string> row(m_columns.size());
    auto set = [&](std::string_view column, std::string value) {
      const auto it = std::find(m_columns.begin(), m_columns.end(), column);
      row[std::size_t(it - m_columns.begin())] = std::move(value);
    };
    set("status", lan::statusName(r.status));
    if (r.failure.code) {
      set("os_error", std::to_string(r.failure.osError));
      set("os_error_text", r.failure.osText);
      set("win32_error", std::to_string(r.failure.code));
      set("win32_error_name", VxErrorName(r.failure.code));
    }
    set("reason", r.detail);
    set("verdict",
        r.answered() ? verdictName(Verdict::Instrument) : verdictName(Verdict::NoAnswer));
    set("visa", r.visa());
    set("reply", utf8(ansiToText(r.reply)));
    set("elapsed_ms", fixed1(r.elapsedMs));
    set("raw_hex", hexBytes(r.reply));
    set("bytes", std::to_string(r.reply.size()));
    set("protocol", lan::serviceName(r.service));
    set("host", r.host);
    set("port", r.port ? std::to_string(r.port) : "");
    set("found_by", r.foundBy);
    const Identity id = splitIdentity(r.reply);
    set("maker", id.maker);
    set("model", id.model);
    set("serial", id.serial);
    set("firmware", id.firmware);
    set("lan_terminator", r.terminator);
    m_out.write(csvRow(row));
  }
  void line(const std::u16string&) override {}
  void port(const PortRecord& record) override {
    if (!reported(record, m_options)) return;
    const PortResult& r = record.result;
    const PortFacts f = factsOf(record);
    const std::string bauds = numberList(f.answeringBauds, " ");
    auto text = [](const std::optional<std::string>& v) { return v.value_or(""); };
    std::vector<std::string> head{r.network ? "" : std::to_string(r.port),
                                  record.port.device,
                                  f.status,
                                  f.osError ? std::to_string(*f.osError) : "",
                                  text(f.osErrorText),
                                  f.win32Error ? std::to_string(*f.win32Error) : "",
                                  text(f.win32ErrorName),
                                  text(f.reason),
                                  text(f.verdict),
                                  bauds,
                                  f.latencyMs ? fixed1(*f.latencyMs) : "",
                                  text(f.note),
                                  text(f.visa)};
    addListingFields(head, record.port);
    std::vector<std::string> network(kNetworkColumns.size());
    if (r.network)
      network = {r.network->url(), r.network->protocolName(), r.network->host,
                 std::to_string(r.network->port)};
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    std::string rows;
    for (const auto& rate : r.rates) {
      auto row = head;
      const auto fields = std::to_array<std::string>(
          {rate.baud != kFixedRate ? std::to_string(rate.baud) : "", utf8(rate.reply),
           flag(rate.timedOut()), fixed1(rate.elapsedMs()), hexBytes(rate.raw()),
           flag(rate.unsolicited), flag(rate.garbled), flag(rate.terminated()), rateStatus(rate),
           rate.lost ? std::to_string(rate.failure.code) : "", rate.failure.reason,
           std::to_string(rate.received()), flag(rate.truncated()), flag(rate.echo), flag(rate.cut),
           rate.lateFrom ? std::to_string(rate.lateFrom) : "", rateAppliedName(rate.applied),
           rate.applied.serverBaud ? std::to_string(rate.applied.serverBaud) : ""});
      static_assert(std::tuple_size_v<decltype(fields)> == kRateColumns.size());
      row.insert(row.end(), fields.begin(), fields.end());
      row.insert(row.end(), network.begin(), network.end());
      row.resize(row.size() + kLanColumns.size());
      rows += csvRow(row);
    }
    if (r.rates.empty()) {
      head.resize(head.size() + kRateColumns.size());
      head.insert(head.end(), network.begin(), network.end());
      head.resize(head.size() + kLanColumns.size());
      rows += csvRow(head);
    }
    m_out.write(rows);
  }
  void finish(bool) override {}

 private:
  Output& m_out;
  const CliOptions& m_options;
  std::vector<std::string> m_columns;
};

// What the scan was asked to do: the head of its document.
Json scanHead(const CliOptions& options) {
  const ScanOptions& s = options.scan;
  return Json{{"program", "velorn-scan"},
              {"version", VELORN_CLI_VERSION},
              {"query", utf8(ansiToText(s.query + "?"))},
              {"send", s.send ? Json(options.sendNotation) : Json(nullptr)},
              {"terminator", options.terminatorNotation},
              {"parity", options.parityName},
              {"frame", options.frameName},
              {"handshake", options.handshakeName},
              {"timeoutMs", s.responseTime},
              {"bauds", s.bauds},
              {"replyKeepBytes", kReplyKeepBytes}};
}

// The head, and what the options beyond the window's scan change.
Json documentHead(const CliOptions& options) {
  Json head = scanHead(options);
  const ScanOptions& s = options.scan;
  if (s.queryCount() > 1) {
    Json queries = Json::array();
    for (std::size_t i = 0; i < s.queryCount(); ++i)
      queries.push_back(utf8(ansiToText(s.queryShown(i))));
    head["queries"] = std::move(queries);
  }
  if (s.firstHit) head["firstHit"] = true;
  if (s.otherQueryEnds) head["terminators"] = "auto";
  return head;
}

// One port's object in a JSON document, or a watch's line.
Json portJson(const PortRecord& record, const CliOptions& options) {
  const PortResult& r = record.result;
  Json p{{"com", r.network ? Json(nullptr) : Json(r.port)},
         {"device", record.listed ? Json(record.port.device) : Json(nullptr)}};
  if (r.network) p["network"] = networkJson(*r.network);
  addListing(p, record.port);
  const PortFacts f = factsOf(record);
  auto orNull = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
  p["status"] = f.status;
  p["osError"] = orNull(f.osError);
  p["osErrorText"] = orNull(f.osErrorText);
  p["win32Error"] = orNull(f.win32Error);
  p["win32ErrorName"] = orNull(f.win32ErrorName);
  p["reason"] = orNull(f.reason);
  p["verdict"] = orNull(f.verdict);
  p["answeringBauds"] = f.answeringBauds;
  p["latencyMs"] = orNull(f.latencyMs);
  p["note"] = orNull(f.note);
  p["visa"] = orNull(f.visa);
  // What a script needs to talk to it again.
  const std::optional<Found> found = foundOf(record, options.scan);
  p["identity"] = found ? Json{{"maker", found->identity.maker},
                               {"model", found->identity.model},
                               {"serial", found->identity.serial},
                               {"firmware", found->identity.firmware}}
                        : Json(nullptr);
  p["lineEnd"] = found ? Json(lineEndName(found->lineEnd)) : Json(nullptr);
  p["queryEnd"] = found ? Json(lineEndName(found->writeEnd)) : Json(nullptr);
  const bool severalQueries = options.scan.queryCount() > 1;
  if (severalQueries) p["query"] = found ? Json(utf8(ansiToText(found->query))) : Json(nullptr);
  Json rates = Json::array();
  for (const auto& rate : r.rates)
    rates.push_back(
        {{"baud", rate.baud != kFixedRate ? Json(rate.baud) : Json(nullptr)},
         {"rateApplied", rateAppliedName(rate.applied)},
         {"serverBaud", rate.applied.serverBaud ? Json(rate.applied.serverBaud) : Json(nullptr)},
         {"status", rateStatus(rate)},
         {"win32Error", rate.lost ? Json(rate.failure.code) : Json(nullptr)},
         {"win32ErrorName", rate.lost ? Json(VxErrorName(rate.failure.code)) : Json(nullptr)},
         {"reason", rate.lost ? Json(rate.failure.reason) : Json(nullptr)},
         {"reply", utf8(rate.reply)},
         {"afterEcho", rate.second.afterEcho ? Json(utf8(replyText(rate.second.afterEcho->raw)))
                                             : Json(nullptr)},
         {"timedOut", rate.timedOut()},
         {"elapsedMs", roundedMs(rate.elapsedMs())},
         {"bytes", rate.received()},
         {"truncated", rate.truncated()},
         {"rawHex", hexBytes(rate.raw())},
         {"unsolicited", rate.unsolicited},
         {"unsolicitedBytes", rate.unsolicitedBytes},
         {"garbled", rate.garbled},
         {"echo", rate.echo},
         {"cut", rate.cut},
         {"lateFrom", rate.lateFrom ? Json(rate.lateFrom) : Json(nullptr)},
         {"terminated", rate.terminated()}});
  if (severalQueries)
    for (std::size_t i = 0; i < r.rates.size(); ++i)
      rates[i]["query"] = utf8(ansiToText(options.scan.queryShown(r.rates[i].query)));
  p["rates"] = std::move(rates);
  Json confirmations = Json::array();
  for (const auto& c : r.confirmations)
    confirmations.push_back({{"baud", c.baud},
                             {"deadlineMs", c.deadlineMs},
                             {"reply", utf8(replyText(c.exchange.raw))},
                             {"terminated", c.exchange.terminated},
                             {"elapsedMs", roundedMs(c.exchange.endMs - c.exchange.sentMs)}});
  p["confirmations"] = std::move(confirmations);
  if (options.scan.otherQueryEnds) {
    Json tries = Json::array();
    for (const auto& t : r.endingTries)
      tries.push_back({{"baud", t.baud != kFixedRate ? Json(t.baud) : Json(nullptr)},
                       {"query", utf8(ansiToText(options.scan.queryShown(t.query)))},
                       {"queryEnd", lineEndName(t.queryEnd)},
                       {"reply", utf8(t.reply)},
                       {"bytes", t.received()},
                       {"rawHex", hexBytes(t.raw())},
                       {"timedOut", t.timedOut()},
                       {"terminated", t.terminated()}});
    p["queryEndTries"] = std::move(tries);
  }
  return p;
}

// The document goes out as the ports finish, each in port order.
class JsonSink : public ScanSink {
 public:
  JsonSink(Output& out, const CliOptions& options) : m_out(out), m_options(options) {
    m_out.write(m_document.start(documentHead(options)));
  }
  void line(const std::u16string&) override {}
  void port(const PortRecord& record) override {
    if (!reported(record, m_options)) return;
    const Json p = portJson(record, m_options);
    if (record.result.answered()) ++m_answered;
    m_out.write(m_document.port(p));
  }
  void lan(const lan::Result& r) override {
    auto orNull = [](const std::string& v) { return v.empty() ? Json(nullptr) : Json(v); };
    const Identity id = splitIdentity(r.reply);
    Json j{{"host", r.host},
           {"port", r.port ? Json(r.port) : Json(nullptr)},
           {"service", lan::serviceName(r.service)},
           {"foundBy", r.foundBy},
           {"status", lan::statusName(r.status)},
           {"reason", orNull(r.detail)},
           {"win32Error", r.failure.code ? Json(r.failure.code) : Json(nullptr)},
           {"win32ErrorName", r.failure.code ? Json(VxErrorName(r.failure.code)) : Json(nullptr)},
           {"reply", r.answered() ? Json(utf8(ansiToText(r.reply))) : Json(nullptr)},
           {"rawHex", hexBytes(r.reply)},
           {"identity", r.answered() ? Json{{"maker", id.maker},
                                            {"model", id.model},
                                            {"serial", id.serial},
                                            {"firmware", id.firmware}}
                                     : Json(nullptr)},
           {"terminator", orNull(r.terminator)},
           {"visa", r.visa()},
           {"elapsedMs", roundedMs(r.elapsedMs)}};
    if (r.service == lan::Service::Vxi11) j["portmapperPort"] = r.portmapperPort;
    Json attempts = Json::array();
    for (const auto& a : r.attempts)
      attempts.push_back({{"terminator", a.terminator},
                          {"reply", utf8(ansiToText(a.raw))},
                          {"rawHex", hexBytes(a.raw)},
                          {"terminated", a.terminated},
                          {"paused", a.paused},
                          {"elapsedMs", roundedMs(a.elapsedMs)}});
    if (r.service == lan::Service::ScpiRaw) j["attempts"] = std::move(attempts);
    if (r.answered()) ++m_answered;
    m_lan.push_back(std::move(j));
  }
  void finish(bool completed) override {
    Json tail{{"completed", completed}, {"answered", m_answered}};
    if (m_options.lanAsked())
      tail = Json{{"lan", m_lan}, {"completed", completed}, {"answered", m_answered}};
    m_out.write(m_document.end(tail));
  }

 private:
  Output& m_out;
  const CliOptions& m_options;
  JsonPortsDocument m_document;
  int m_answered = 0;
  Json m_lan = Json::array();
};

// A watch never ends a document: each event is one object on a line of its own.
std::string jsonLine(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

class WatchJsonSink : public ScanSink {
 public:
  WatchJsonSink(Output& out, const CliOptions& options) : m_out(out), m_options(options) {}
  void line(const std::u16string&) override {}
  void port(const PortRecord& record) override {
    if (!reported(record, m_options)) return;
    if (record.result.answered()) ++m_answered;
    m_out.write(jsonLine(Json{{"event", "port"}, {"port", portJson(record, m_options)}}));
  }
  void finish(bool completed) override {
    m_out.write(
        jsonLine(Json{{"event", "scanned"}, {"completed", completed}, {"answered", m_answered}}));
    m_answered = 0;
  }

 private:
  Output& m_out;
  const CliOptions& m_options;
  int m_answered = 0;
};

// Collects what was found and writes the snippet once the scan is over.
class PyvisaSink : public ScanSink {
 public:
  PyvisaSink(Output& out, const CliOptions& options) : m_out(out), m_options(options) {}
  void line(const std::u16string&) override {}
  void port(const PortRecord& record) override {
    if (auto f = foundOf(record, m_options.scan)) m_found.push_back(std::move(*f));
  }
  void lan(const lan::Result& result) override { m_lan.push_back(result); }
  void finish(bool) override { m_out.write(pyvisaSnippet(m_found, m_lan)); }

 private:
  Output& m_out;
  const CliOptions& m_options;
  std::vector<Found> m_found;
  std::vector<lan::Result> m_lan;
};

// Whether a --check open failed: only then does an entry have an error and a reason.
bool refused(const ListEntry& e) {
  return e.opens && !*e.opens;
}

// The list is short and goes out in one write once it is complete, so that a
// reader that stops after the lines it wants (head -1) leaves no broken pipe.
class WholeListSink : public ListSink {
 public:
  explicit WholeListSink(Output& out) : m_out(out) {}
  void finish() override { m_out.write(m_text); }

 protected:
  std::string m_text;

 private:
  Output& m_out;
};

// What a network port's server speaks: "rfc2217", or "raw" for one that sent
// no telnet negotiation; nothing when it did not connect.
// Connected, then the server hung up before it could be of use.
bool hungUp(const ListEntry& e) {
  return e.probe && e.probe->connects && e.failure.code != 0;
}

std::optional<std::string> spokenProtocol(const ListEntry& e) {
  if (!e.probe || !e.probe->connects) return std::nullopt;
  // A server that hung up before it said anything spoke nothing to tell by.
  if (!e.probe->telnet && hungUp(e)) return std::nullopt;
  return e.probe->telnet ? "rfc2217" : "raw";
}

class TextListSink : public WholeListSink {
 public:
  using WholeListSink::WholeListSink;
  // USB strings come from the device itself: no raw controls on the terminal.
  void entry(const ListEntry& e) override {
    if (e.network) return networkEntry(e);
    m_text += "COM" + std::to_string(e.port.number) + "  " + escapedUtf8(e.port.device) + "  " +
              listStatusName(e);
    // The reason may name another program, whose name may hold anything.
    if (refused(e) && !e.failure.reason.empty())
      m_text += " (" + escapedUtf8(e.failure.reason) + ")";
    if (!e.port.friendlyName.empty()) m_text += "  " + escapedUtf8(e.port.friendlyName);
    m_text += "\n";
    if (!e.port.named.empty()) m_text += "      named " + escapedUtf8(e.port.named) + "\n";
    if (e.port.usb) {
      const UsbInfo& u = *e.port.usb;
      m_text += "      USB " + escapedUtf8(u.vid) + ":" + escapedUtf8(u.pid);
      for (const auto* field : {&u.manufacturer, &u.product})
        if (!field->empty()) m_text += "  " + escapedUtf8(*field);
      if (!u.serial.empty()) m_text += "  serial " + escapedUtf8(u.serial);
      if (!u.byId.empty()) m_text += "  " + escapedUtf8(u.byId);
      if (!u.location.empty()) m_text += "  at " + escapedUtf8(u.location);
      m_text += "\n";
    }
    if (!e.port.byPath.empty()) m_text += "      " + escapedUtf8(e.port.byPath) + "\n";
  }

 private:
  // "rfc2217://rack1:7001  connects  rfc2217  ser2net 4.3" and, when the
  // server speaks another protocol than the URL says, what to write instead.
  void networkEntry(const ListEntry& e) {
    m_text += e.network->url() + "  " + listStatusName(e);
    if (refused(e) && !e.failure.reason.empty())
      m_text += " (" + escapedUtf8(e.failure.reason) + ")";
    if (const auto spoken = spokenProtocol(e)) {
      m_text += "  " + *spoken;
      if (!e.probe->signature.empty()) m_text += "  " + escapedUtf8(e.probe->signature);
      if (*spoken != e.network->protocolName()) {
        NetAddress other = *e.network;
        other.protocol = e.probe->telnet ? NetProtocol::Rfc2217 : NetProtocol::Raw;
        m_text += "\n      the server speaks " + *spoken + ": scan it as " + other.url();
      } else if (e.probe->telnet && !e.probe->comPortOption && !hungUp(e)) {
        m_text += "\n      the server refuses COM-PORT-OPTION: it cannot set the rate";
      }
      // A server whose port another client holds negotiates, says so and goes.
      if (hungUp(e))
        m_text += "\n      the server hangs up: " + escapedUtf8(e.failure.reason) +
                  " (another client may hold the port)";
    }
    m_text += "\n";
  }
};

class CsvListSink : public WholeListSink {
 public:
  explicit CsvListSink(Output& out) : WholeListSink(out) {
    std::vector<std::string> columns{"com", "device", "status", "error", "reason"};
    columns.insert(columns.end(), kListingColumns.begin(), kListingColumns.end());
    columns.insert(columns.end(), {"friendly_name", "url", "protocol", "speaks", "signature"});
    // The code as the scan's rows name it; "error" stays for the scripts that read it.
    columns.insert(columns.end(), {"win32_error", "win32_error_name"});
    m_text = csvRow(columns);
  }
  void entry(const ListEntry& e) override {
    std::vector<std::string> row{
        e.network ? "" : std::to_string(e.port.number), e.port.device, listStatusName(e),
        refused(e) ? std::to_string(e.failure.code) : "", e.failure.reason};
    addListingFields(row, e.port);
    row.push_back(e.port.friendlyName);
    if (e.network)
      row.insert(row.end(), {e.network->url(), e.network->protocolName(),
                             spokenProtocol(e).value_or(""), e.probe->signature});
    else
      row.resize(row.size() + 4);
    row.push_back(refused(e) ? std::to_string(e.failure.code) : "");
    row.push_back(refused(e) ? VxErrorName(e.failure.code) : "");
    m_text += csvRow(row);
  }
};

class JsonListSink : public WholeListSink {
 public:
  explicit JsonListSink(Output& out) : WholeListSink(out) {
    m_text = m_document.start(Json{{"program", "velorn-scan"}, {"version", VELORN_CLI_VERSION}});
  }
  void entry(const ListEntry& e) override {
    Json p{{"com", e.network ? Json(nullptr) : Json(e.port.number)},
           {"device", e.network ? Json(nullptr) : Json(e.port.device)}};
    if (e.network) {
      Json n = networkJson(*e.network);
      const auto spoken = spokenProtocol(e);
      n["speaks"] = spoken ? Json(*spoken) : Json(nullptr);
      n["comPortOption"] = e.probe->connects ? Json(e.probe->comPortOption) : Json(nullptr);
      n["signature"] = e.probe->signature.empty() ? Json(nullptr) : Json(e.probe->signature);
      p["network"] = std::move(n);
    }
    addListing(p, e.port);
    if (e.opens) p["opens"] = *e.opens;
    p["status"] = listStatusName(e);
    if (e.opens) {
      // "error" is the older name of win32Error, kept for the scripts that read it.
      p["error"] = refused(e) ? Json(e.failure.code) : Json(nullptr);
      p["win32Error"] = p["error"];
      p["win32ErrorName"] = refused(e) ? Json(VxErrorName(e.failure.code)) : Json(nullptr);
      p["reason"] = refused(e) ? Json(e.failure.reason) : Json(nullptr);
    }
    m_text += m_document.port(p);
  }
  void finish() override {
    m_text += m_document.end();
    WholeListSink::finish();
  }

 private:
  JsonPortsDocument m_document;
};

}  // namespace

std::string listStatusName(const ListEntry& entry) {
  if (entry.network)
    return entry.probe && entry.probe->connects ? "connects"
                                                : connectStatusName(entry.failure.code);
  if (entry.opens) return openStatusName(*entry.opens, entry.failure.code);
  if (!entry.port.exists) return "missing";
  return entry.port.noHardware ? "no hardware" : "present";
}

std::string statusName(const PortRecord& record) {
  return portStatusName(record.result, record.listed);
}

void Output::write(std::string_view text) {
  if (m_error) return;
  if (beforeWrite) beforeWrite();
  errno = 0;
  const bool ok =
      std::fwrite(text.data(), 1, text.size(), m_out) == text.size() && std::fflush(m_out) == 0;
  if (!ok) {
    m_error = errno ? errno : EIO;
    if (onError) onError(m_error);
  }
  if (afterWrite) afterWrite();
}

std::u16string lanLine(const lan::Result& r) {
  std::u16string line = u"LAN # " + utf8ToText(r.visa()) + u", Found by: " + utf8ToText(r.foundBy) +
                        u", Service: " + utf8ToText(lan::serviceName(r.service));
  if (r.service == lan::Service::ScpiRaw && r.answered())
    line += u" (" + utf8ToText(r.terminator) + u")";
  if (!r.answered())
    return line + u", No Response: " + utf8ToText(lan::statusName(r.status)) + u".";
  return line + u", Response: " + ansiToText(r.reply);
}

std::unique_ptr<ScanSink> makeScanSink(const CliOptions& options, Output& out, int columns) {
  switch (options.format) {
    case Format::Json:
      return std::make_unique<JsonSink>(out, options);
    case Format::Csv:
      return std::make_unique<CsvSink>(out, options);
    case Format::Pyvisa:
      return std::make_unique<PyvisaSink>(out, options);
    case Format::Text:
    case Format::Env:
      break;
  }
  return std::make_unique<TextSink>(out, options, columns);
}

std::unique_ptr<ScanSink> makeWatchJsonSink(const CliOptions& options, Output& out) {
  return std::make_unique<WatchJsonSink>(out, options);
}

std::string watchStartJson(const CliOptions& options, const std::string& watching) {
  Json j{{"event", "start"}};
  j.update(documentHead(options));
  j["watching"] = watching;
  return jsonLine(j);
}

std::string watchPortEventJson(std::string_view event, const VxComPort& port) {
  return jsonLine(Json{{"event", event}, {"com", port.number}, {"device", port.device}});
}

std::unique_ptr<ListSink> makeListSink(Format format, Output& out) {
  switch (format) {
    case Format::Json:
      return std::make_unique<JsonListSink>(out);
    case Format::Csv:
      return std::make_unique<CsvListSink>(out);
    default:
      break;
  }
  return std::make_unique<TextListSink>(out);
}

}  // namespace velorn::cli
