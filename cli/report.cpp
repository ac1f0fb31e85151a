#include "cli/report.h"

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>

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
  return Json{{"vid", u.vid},         {"pid", u.pid},       {"manufacturer", u.manufacturer},
              {"product", u.product}, {"serial", u.serial}, {"byId", u.byId}};
}

Json nullable(const std::optional<std::string>& s) {
  return s ? Json(*s) : Json(nullptr);
}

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

std::string csvRow(const std::vector<std::string>& fields) {
  std::string row;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) row += ',';
    row += csvField(fields[i]);
  }
  return row + "\n";
}

std::vector<std::string> usbFields(const std::optional<UsbInfo>& u) {
  if (!u) return {"", "", "", "", "", ""};
  return {u->vid, u->pid, u->manufacturer, u->product, u->serial, u->byId};
}

std::string fixed1(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// Which ports a data format reports: absent numbers only when asked for by name.
bool reported(const PortRecord& r, const CliOptions& o) {
  return o.portsGiven || r.device;
}

class TextSink : public ScanSink {
 public:
  TextSink(Output& out, bool escape, bool quiet) : m_out(out), m_escape(escape), m_quiet(quiet) {}
  void line(const std::u16string& text) override {
    if (!m_quiet) emit(text);
  }
  void port(const PortRecord& record) override {
    if (!m_quiet) return;
    for (const auto& rate : record.result.rates)
      if (!rate.reply.empty()) emit(rateLine(record.result.port, rate));
  }
  void finish(bool) override {}

 private:
  void emit(const std::u16string& text) {
    m_out.write((m_escape ? terminalSafe(text) : utf8(text)) + "\n");
  }
  Output& m_out;
  bool m_escape;
  bool m_quiet;
};

class CsvSink : public ScanSink {
 public:
  CsvSink(Output& out, const CliOptions& options) : m_out(out), m_options(options) {
    m_out.write(csvRow({"com", "device", "status", "error", "reason", "usb_vid", "usb_pid",
                        "usb_manufacturer", "usb_product", "usb_serial", "usb_by_id", "baud",
                        "reply", "timed_out", "elapsed_ms", "raw_hex"}));
  }
  void line(const std::u16string&) override {}
  void port(const PortRecord& record) override {
    if (!reported(record, m_options)) return;
    const PortResult& r = record.result;
    std::vector<std::string> head{std::to_string(r.port), record.device.value_or(""), statusName(r),
                                  r.opened ? "" : std::to_string(r.error),
                                  r.opened ? "" : r.reason};
    for (auto& f : usbFields(record.usb)) head.push_back(std::move(f));
    std::string rows;
    for (const auto& rate : r.rates) {
      auto row = head;
      row.insert(row.end(),
                 {std::to_string(rate.baud), utf8(rate.reply), rate.timedOut ? "true" : "false",
                  fixed1(rate.elapsedMs), hexBytes(rate.raw)});
      rows += csvRow(row);
    }
    if (r.rates.empty()) {
      head.resize(head.size() + 5);
      rows += csvRow(head);
    }
    m_out.write(rows);
  }
  void finish(bool) override {}

 private:
  Output& m_out;
  const CliOptions& m_options;
};

class JsonSink : public ScanSink {
 public:
  JsonSink(Output& out, const CliOptions& options) : m_out(out), m_options(options) {}
  void line(const std::u16string&) override {}
  void port(const PortRecord& record) override {
    if (!reported(record, m_options)) return;
    const PortResult& r = record.result;
    Json p{{"com", r.port}, {"device", nullable(record.device)}};
    if (record.usb) p["usb"] = usbJson(*record.usb);
    if (!record.friendlyName.empty()) p["friendlyName"] = record.friendlyName;
    p["status"] = statusName(r);
    p["error"] = r.opened ? Json(nullptr) : Json(r.error);
    p["reason"] = r.opened ? Json(nullptr) : Json(r.reason);
    Json rates = Json::array();
    for (const auto& rate : r.rates)
      rates.push_back({{"baud", rate.baud},
                       {"reply", utf8(rate.reply)},
                       {"timedOut", rate.timedOut},
                       {"elapsedMs", roundedMs(rate.elapsedMs)},
                       {"rawHex", hexBytes(rate.raw)}});
    p["rates"] = std::move(rates);
    if (r.answered()) ++m_answered;
    m_ports.push_back(std::move(p));
  }
  void finish(bool completed) override {
    const ScanOptions& s = m_options.scan;
    Json doc{{"program", "velorn-scan"},
             {"version", VELORN_CLI_VERSION},
             {"query", utf8(ansiToText(s.query + "?"))},
             {"terminator", m_options.terminatorNotation},
             {"timeoutMs", s.responseTime},
             {"bauds", s.bauds},
             {"completed", completed},
             {"answered", m_answered},
             {"ports", std::move(m_ports)}};
    m_out.write(dumpJson(doc));
  }

 private:
  Output& m_out;
  const CliOptions& m_options;
  Json m_ports = Json::array();
  int m_answered = 0;
};

}  // namespace

std::string openStatusName(bool opened, DWORD error) {
  if (opened) return "opens";
  switch (VxClassifyOpenError(error)) {
    case VxOpenFailure::Absent:
      return "absent";
    case VxOpenFailure::Busy:
      return "busy";
    case VxOpenFailure::PermissionDenied:
      return "permission denied";
    case VxOpenFailure::NotSerial:
      return "not a terminal";
    case VxOpenFailure::Other:
      break;
  }
  return "error";
}

std::string listStatusName(const ListEntry& entry) {
  if (entry.opens) return openStatusName(*entry.opens, entry.error);
  if (!entry.port.exists) return "missing";
  return entry.port.noHardware ? "no hardware" : "present";
}

std::string statusName(const PortResult& result) {
  if (result.opened) return result.answered() ? "answered" : "silent";
  return openStatusName(false, result.error);
}

std::string terminalSafe(std::u16string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::size_t plainFrom = 0;
  auto flushPlain = [&](std::size_t to) {
    out += textToUtf8(text.substr(plainFrom, to - plainFrom));
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const bool control = (c < 0x20 && c != u'\t') || (c >= 0x7F && c <= 0x9F);
    if (!control) continue;
    flushPlain(i);
    // C1 characters come from the five bytes Windows-1252 leaves undefined;
    // show the byte the device sent.
    const auto byte = static_cast<unsigned char>(c < 0x80 ? char(c) : charToAnsi(c));
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
    plainFrom = i + 1;
  }
  flushPlain(text.size());
  return out;
}

std::string hexBytes(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

void Output::write(std::string_view text) {
  if (beforeWrite) beforeWrite();
  std::fwrite(text.data(), 1, text.size(), m_out);
  std::fflush(m_out);
  if (afterWrite) afterWrite();
}

std::unique_ptr<ScanSink> makeSink(const CliOptions& options, Output& out, bool escape) {
  switch (options.format) {
    case Format::Json:
      return std::make_unique<JsonSink>(out, options);
    case Format::Csv:
      return std::make_unique<CsvSink>(out, options);
    case Format::Text:
      break;
  }
  return std::make_unique<TextSink>(out, escape, options.quiet);
}

void writeList(const std::vector<ListEntry>& entries, Format format, Output& out) {
  auto errorOf = [](const ListEntry& e) { return e.opens && !*e.opens; };
  switch (format) {
    case Format::Json: {
      Json ports = Json::array();
      for (const auto& e : entries) {
        Json p{{"com", e.port.number}, {"device", e.port.device}};
        if (e.port.usb) p["usb"] = usbJson(*e.port.usb);
        if (!e.port.friendlyName.empty()) p["friendlyName"] = e.port.friendlyName;
        if (e.opens) p["opens"] = *e.opens;
        p["status"] = listStatusName(e);
        if (e.opens) {
          p["error"] = errorOf(e) ? Json(e.error) : Json(nullptr);
          p["reason"] = errorOf(e) ? Json(e.reason) : Json(nullptr);
        }
        ports.push_back(std::move(p));
      }
      out.write(dumpJson(Json{{"program", "velorn-scan"},
                              {"version", VELORN_CLI_VERSION},
                              {"ports", std::move(ports)}}));
      return;
    }
    case Format::Csv: {
      std::string text =
          csvRow({"com", "device", "status", "error", "reason", "usb_vid", "usb_pid",
                  "usb_manufacturer", "usb_product", "usb_serial", "usb_by_id", "friendly_name"});
      for (const auto& e : entries) {
        std::vector<std::string> row{std::to_string(e.port.number), e.port.device,
                                     listStatusName(e), errorOf(e) ? std::to_string(e.error) : "",
                                     e.reason};
        for (auto& f : usbFields(e.port.usb)) row.push_back(std::move(f));
        row.push_back(e.port.friendlyName);
        text += csvRow(row);
      }
      out.write(text);
      return;
    }
    case Format::Text:
      break;
  }
  // USB strings come from the device itself: no raw controls on the terminal.
  auto safe = [](const std::string& s) { return terminalSafe(utf8ToText(s)); };
  std::string text;
  for (const auto& e : entries) {
    text += "COM" + std::to_string(e.port.number) + "  " + safe(e.port.device) + "  " +
            listStatusName(e);
    if (errorOf(e) && !e.reason.empty()) text += " (" + e.reason + ")";
    if (!e.port.friendlyName.empty()) text += "  " + safe(e.port.friendlyName);
    text += "\n";
    if (e.port.usb) {
      const UsbInfo& u = *e.port.usb;
      text += "      USB " + safe(u.vid) + ":" + safe(u.pid);
      for (const auto* field : {&u.manufacturer, &u.product})
        if (!field->empty()) text += "  " + safe(*field);
      if (!u.serial.empty()) text += "  serial " + safe(u.serial);
      if (!u.byId.empty()) text += "  " + safe(u.byId);
      text += "\n";
    }
  }
  out.write(text);
}

}  // namespace velorn::cli
