/*
 * Turns the instruments a scan found into a JSON baseline, reads such baselines back, compares
 * them with a fresh scan and writes udev rules from them. RackEntry is the common form: port
 * records, rack documents and scan documents are each converted to it before anything is compared
 * or written. When saving, RackRecorder collects entries while the scan passes through it, and
 * writeRack hands their document to writeFileAtomically. When verifying, verifyRack reads the
 * saved entries first, derives the scan's rates and queries from them, runs the scan into a
 * RecordSink, and passes both lists to compareRack. The resulting RackChange list feeds the text
 * or JSON report and the exit code, so what compareRack fills in for each status is what the
 * report code may dereference.
 */
#include "cli/rack.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "cli/findings.h"
#include "cli/runner.h"
#include "platform/ports.h"
#include "scan/portnotes.h"
#include "velorn_cli_version.h"

namespace velorn::cli {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Folds ASCII letters alone, independent of the locale; other bytes, those of multi-byte UTF-8
// characters included, pass through unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool sameText(std::string_view a, std::string_view b) {
  return lower(a) == lower(b);
}

// ---- the document ----

Json usbJson(const VxUsbInfo& u) {
  // These keys are the ones EntryReader::read and scanPortEntry look up under "usb", so a renamed
  // key would come back as an empty field rather than as an error.
  return Json{{"vid", u.vid},          {"pid", u.pid},       {"manufacturer", u.manufacturer},
              {"product", u.product},  {"serial", u.serial}, {"byId", u.byId},
              {"location", u.location}};
}

// COM number 0 and kFixedRate become null instead of a number, because EntryReader::number refuses
// values below 1 but takes null as "not set" and returns 0 for it.
Json entryJson(const RackEntry& e) {
  Json j{{"com", e.com ? Json(e.com) : Json(nullptr)},
         {"port", e.port},
         {"path", e.path},
         {"device", e.device},
         {"baud", e.baud != kFixedRate ? Json(e.baud) : Json(nullptr)},
         {"terminator", e.terminator},
         {"identification", e.identification},
         {"identity",
          {{"maker", e.identity.maker},
           {"model", e.identity.model},
           {"serial", e.identity.serial},
           {"firmware", e.identity.firmware}}},
         {"query", e.query}};
  // Left out altogether when absent: the reader turns a missing "usb" into an empty optional and a
  // missing "byPath" into an empty string, so the round trip keeps the difference between no USB
  // data and USB data with empty fields.
  if (e.usb) j["usb"] = usbJson(*e.usb);
  if (!e.byPath.empty()) j["byPath"] = e.byPath;
  return j;
}

// Reads one instrument of a rack (or of --find's json) strictly: a field of
// the wrong type is an error, a missing one empty.
class EntryReader {
 public:
  EntryReader(std::string prefix) : m_prefix(std::move(prefix)) {}

  // The index goes into error messages alone: the third element with a numeric port fails as
  // "instruments[2].port is not a string".
  RackEntry read(const Json& j, std::size_t index) const {
    const std::string at = "instruments[" + std::to_string(index) + "]";
    if (!j.is_object()) fail(at + " is not an object");
    RackEntry e;
    e.com = number(j, "com", at, 1, kMaxComNumber);
    e.baud = number(j, "baud", at, 1, kMaxBaud);
    e.port = text(j, "port", at);
    e.device = text(j, "device", at);
    e.path = text(j, "path", at);
    e.byPath = text(j, "byPath", at);
    e.terminator = text(j, "terminator", at);
    e.identification = text(j, "identification", at);
    e.query = text(j, "query", at);
    // A stored identity object is taken as it stands, even where its fields are empty. Without
    // one, or with null, the maker, model, serial and firmware are split from the identification
    // text again.
    if (const auto id = j.find("identity"); id != j.end() && !id->is_null()) {
      if (!id->is_object()) fail(at + ".identity is not an object");
      const std::string in = at + ".identity";
      e.identity = {text(*id, "maker", in), text(*id, "model", in), text(*id, "serial", in),
                    text(*id, "firmware", in)};
    } else {
      e.identity = splitIdentity(e.identification);
    }
    if (const auto usb = j.find("usb"); usb != j.end() && !usb->is_null()) {
      if (!usb->is_object()) fail(at + ".usb is not an object");
      const std::string in = at + ".usb";
      e.usb = VxUsbInfo{text(*usb, "vid", in),          text(*usb, "pid", in),
                        text(*usb, "manufacturer", in), text(*usb, "product", in),
                        text(*usb, "serial", in),       text(*usb, "byId", in),
                        text(*usb, "location", in)};
    }
    // A document may give the number without the name: com 3 with no port becomes "COM3". A port
    // text that is present wins, even if it disagrees with the number.
    if (e.port.empty() && e.com) e.port = "COM" + std::to_string(e.com);
    // Firmware does not count here, since sameIdentity compares maker, model and serial; an entry
    // with those three empty would match any other such entry.
    if (e.identity.maker.empty() && e.identity.model.empty() && e.identity.serial.empty())
      fail(at + " has no identification");
    return e;
  }

  // Being noreturn lets the callers go on without a return value of their own; the exception
  // leaves parseRack, so one bad field rejects the whole document.
  [[noreturn]] void fail(const std::string& why) const { throw UsageError(m_prefix + why); }

 private:
  std::string text(const Json& j, const char* key, const std::string& at) const {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return {};
    if (!it->is_string()) fail(at + "." + key + " is not a string");
    return it->get<std::string>();
  }
  // Missing and null both give 0, which lies outside the range the callers pass (from 1), so 0 can
  // stand for "not given". A literal 0 in the document is an error.
  int number(const Json& j, const char* key, const std::string& at, long long lo,
             long long hi) const {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return 0;
    // The type is tested first because get() throws the library's own exception on a non-number,
    // which callers catching UsageError would not handle.
    if (!it->is_number_integer() || it->get<long long>() < lo || it->get<long long>() > hi)
      fail(at + "." + key + " is not a number " + std::to_string(lo) + "-" + std::to_string(hi));
    return int(it->get<long long>());
  }
  std::string m_prefix;
};

// The lenient counterpart of EntryReader::text: a missing key and a value of another type both
// give an empty string.
std::string stringOr(const Json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A port of a scan's json document as an instrument, when it answered with
// an identification: its split fields when the scan wrote them, else the reply
// at its first answering rate. Read as leniently as a hint always was.
std::optional<RackEntry> scanPortEntry(const Json& port) {
  // Has to come first: the value() calls below throw when the JSON value is not an object.
  if (!port.is_object()) return std::nullopt;
  // Numbers no scan writes (a COM number outside 1-255, a rate outside what a
  // line runs at) make no instrument: a rack written from it would not read.
  const auto within = [](const Json& v, long long lo, long long hi) {
    return v.is_number_integer() && v.get<long long>() >= lo && v.get<long long>() <= hi;
  };
  // The first answering rate becomes the instrument's rate and also selects the reply below. With
  // answeringBauds [9600, 19200] the entry gets baud 9600 and the reply of the "rates" element
  // whose baud is 9600.
  const auto bauds = port.find("answeringBauds");
  if (bauds == port.end() || !bauds->is_array() || bauds->empty() ||
      !within(bauds->front(), 1, kMaxBaud))
    return std::nullopt;
  // Null, missing or non-integer means no COM number and the port is still used; an integer out of
  // range drops the port, as the strict reader would refuse it later.
  const Json com = port.value("com", Json());
  if (com.is_number_integer() && !within(com, 1, kMaxComNumber)) return std::nullopt;
  RackEntry e;
  e.baud = bauds->front().get<int>();
  const auto rates = port.find("rates");
  if (rates != port.end() && rates->is_array())
    for (const Json& rate : *rates)
      if (rate.is_object() && rate.value("baud", Json()) == bauds->front()) {
        e.identification = stringOr(rate, "reply");
        break;
      }
  // A split identity is preferred to the raw reply. With neither, the port answered something but
  // nothing that identifies an instrument, so it is left out.
  if (const auto id = port.find("identity"); id != port.end() && id->is_object())
    e.identity = Identity{stringOr(*id, "maker"), stringOr(*id, "model"), stringOr(*id, "serial"),
                          stringOr(*id, "firmware")};
  else if (!e.identification.empty())
    e.identity = splitIdentity(e.identification);
  else
    return std::nullopt;
  e.com = com.is_number_integer() ? com.get<int>() : 0;
  // A port without a COM number is named by its device. Since query is not filled in here,
  // verifyRack adds no further query for such an entry.
  e.port = e.com ? "COM" + std::to_string(e.com) : stringOr(port, "device");
  e.device = stringOr(port, "device");
  e.byPath = stringOr(port, "byPath");
  if (const auto usb = port.find("usb"); usb != port.end() && usb->is_object())
    e.usb = VxUsbInfo{stringOr(*usb, "vid"),          stringOr(*usb, "pid"),
                      stringOr(*usb, "manufacturer"), stringOr(*usb, "product"),
                      stringOr(*usb, "serial"),       stringOr(*usb, "byId"),
                      stringOr(*usb, "location")};
  // The by-id link is preferred because it stays with the adapter, while a device name can change
  // with the order of plugging in.
  e.path = e.usb && !e.usb->byId.empty() ? e.usb->byId : e.device;
  // The scan's document spells this line end with a space, the rack without one; the other names
  // are the same in both.
  e.terminator = stringOr(port, "lineEnd") == "CR LF" ? "CRLF" : stringOr(port, "lineEnd");
  return e;
}

// ---- comparing ----

bool sameIdentity(const RackEntry& a, const RackEntry& b) {
  // Firmware is left out so that an upgraded instrument still matches and can be reported as
  // updated. Two empty serials compare equal, which makes two units of one model look identical;
  // compareRack therefore treats entries without a serial separately.
  return sameText(a.identity.maker, b.identity.maker) &&
         sameText(a.identity.model, b.identity.model) &&
         sameText(a.identity.serial, b.identity.serial);
}

// The USB interface of a location ("1-1.4:1.2" -> "2"); adapters with several
// ports give each its own interface under one serial number.
std::string interfaceOf(std::string_view location) {
  const auto colon = location.rfind(':');
  if (colon == std::string_view::npos) return {};
  // Searched from the colon on, because the port path may contain dots too: in "1-1.4:1.2" the
  // colon is at 5, the dot found is at 7, not the one at 3, and "2" remains.
  const auto dot = location.find('.', colon);
  return dot == std::string_view::npos ? std::string() : std::string(location.substr(dot + 1));
}

// Where an instrument is plugged in, strongest evidence first: its adapter's
// serial number (and interface), the USB location, the by-id link, the device.
bool samePlace(const RackEntry& a, const RackEntry& b) {
  // The first kind of evidence that both entries hold decides alone; weaker kinds are not
  // consulted after a mismatch. Differing vendor or product ids skip the serial and location
  // tests, and the comparison goes on with the by-id link.
  if (a.usb && b.usb && sameText(a.usb->vid, b.usb->vid) && sameText(a.usb->pid, b.usb->pid)) {
    // The interface is compared as well, or two ports of one adapter would count as the same
    // place. Serial numbers are compared exactly, unlike the ids above.
    if (!a.usb->serial.empty() && !b.usb->serial.empty())
      return a.usb->serial == b.usb->serial &&
             interfaceOf(a.usb->location) == interfaceOf(b.usb->location);
    if (!a.usb->location.empty() && !b.usb->location.empty())
      return a.usb->location == b.usb->location;
  }
  if (a.usb && b.usb && !a.usb->byId.empty() && !b.usb->byId.empty())
    return a.usb->byId == b.usb->byId;
  if (!a.device.empty() && !b.device.empty()) return a.device == b.device && a.com == b.com;
  return a.com == b.com && a.port == b.port;
}

// The port a user would open it by changed.
bool portMoved(const RackEntry& saved, const RackEntry& found) {
  // Asked after two entries are matched. An adapter recognised by its serial number is the same
  // place to samePlace even if its port went from COM3 to COM5, yet the user has to open another
  // name, so that counts as moved.
  return saved.com != found.com || saved.device != found.device || saved.port != found.port;
}

// Adds the path in parentheses when it tells more than the port name: port "COM3" with path
// "/dev/ttyUSB0" gives "COM3 (/dev/ttyUSB0)", while a path equal to the port gives the name alone.
std::string placeText(const RackEntry& e) {
  const std::string path = e.path.empty() ? e.device : e.path;
  if (path.empty() || path == e.port) return escapedUtf8(e.port);
  return escapedUtf8(e.port) + " (" + escapedUtf8(path) + ")";
}

// ---- udev ----

bool allOf(std::string_view s, std::string_view allowed) {
  // Letters and digits are accepted in any case; the second argument adds further characters.
  // Empty text is refused, which udevRules relies on to notice an unknown interface number.
  return !s.empty() && std::all_of(s.begin(), s.end(), [&](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           allowed.find(c) != std::string_view::npos;
  });
}

bool isHexId(std::string_view s) {
  return s.size() == 4 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// A location udev names a USB interface by: bus-ports:config.interface.
bool isUsbLocation(std::string_view s) {
  // The colon is required because a location without the interface part, such as "1-1.4", names
  // the USB device and not one of its interfaces. The character set leaves out quotes and glob
  // characters, as the text goes into a rule unescaped.
  return !s.empty() && s.find(':') != std::string_view::npos &&
         std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
         });
}

std::string oneLine(std::string_view utf8) {
  return escapedUtf8(utf8);
}

}  // namespace

std::optional<RackEntry> rackEntryOf(const PortRecord& record, const ScanOptions& options) {
  const auto f = foundOf(record, options);
  // A port without a usable answer yields nothing, and the callers skip it; that is how a rack
  // comes to list instruments rather than ports.
  if (!f) return std::nullopt;
  RackEntry e;
  e.com = f->com;
  e.port = f->name;
  e.device = f->device;
  e.path = f->path;
  e.baud = f->baud;
  e.terminator = terminatorName(f->lineEnd);
  e.identification = f->identification;
  e.identity = f->identity;
  e.query = f->query;
  // A network port has no adapter, so its USB fields stay empty; udevRules then writes a comment
  // in place of a rule, and samePlace goes on to compare devices.
  if (!record.result.network) {
    e.usb = record.port.usb;
    e.byPath = record.port.byPath;
  }
  return e;
}

std::string rackDocument(const std::vector<RackEntry>& entries) {
  Json list = Json::array();
  for (const RackEntry& e : entries) list.push_back(entryJson(e));
  const Json doc{{"velorn_rack", kRackVersion},
                 {"program", "velorn-scan"},
                 {"version", VELORN_CLI_VERSION},
                 {"instruments", std::move(list)}};
  // An instrument's reply can hold bytes that are not UTF-8. The replace handler writes a
  // substitution character for them, where the default handler would throw and lose the whole
  // document.
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::vector<RackEntry> parseRack(std::string_view json, std::string_view option,
                                 std::string_view file) {
  const std::string prefix = std::string(option) + ": '" + std::string(file) + "': ";
  // With exceptions turned off, malformed text gives a discarded value that is no object, so
  // broken JSON and a valid array or number end in the same error below.
  const Json doc = Json::parse(json, nullptr, false);
  if (!doc.is_object())
    throw UsageError(prefix +
                     "is no document of velorn-scan --save, --find --format json or "
                     "--format json");
  const EntryReader reader(prefix);
  // The key marks a rack document and makes the checks stricter: the version must be from 1 to
  // kRackVersion and the instruments list must exist. A document without the key may still hold
  // instruments, or ports.
  if (const auto v = doc.find("velorn_rack"); v != doc.end()) {
    if (!v->is_number_integer() || v->get<long long>() < 1)
      reader.fail("velorn_rack is not a version number");
    if (v->get<long long>() > kRackVersion)
      reader.fail("written by a newer velorn-scan (rack version " +
                  std::to_string(v->get<long long>()) + "; this one reads " +
                  std::to_string(kRackVersion) + ")");
    const auto list = doc.find("instruments");
    if (list == doc.end() || !list->is_array()) reader.fail("has no instruments list");
  }
  std::vector<RackEntry> entries;
  if (const auto list = doc.find("instruments"); list != doc.end() && list->is_array()) {
    // Strict reading: the first bad element throws and no partial list is returned. An empty list
    // is accepted and gives an empty rack.
    for (std::size_t i = 0; i < list->size(); ++i) entries.push_back(reader.read((*list)[i], i));
    return entries;
  }
  const auto ports = doc.find("ports");
  if (ports == doc.end() || !ports->is_array())
    throw UsageError(prefix +
                     "is no document of velorn-scan --save, --find --format json or "
                     "--format json");
  // Ports that give no instrument are skipped without an error, so a scan in which nothing was
  // identified yields an empty rack.
  for (const Json& port : *ports)
    if (auto e = scanPortEntry(port)) entries.push_back(std::move(*e));
  return entries;
}

// An empty file opens normally and is refused by parseRack as no known document; a file that does
// not open gets the "cannot read" message here.
std::vector<RackEntry> readRack(const std::string& file, std::string_view option) {
  std::ifstream in(file, std::ios::binary);
  const std::string text = in ? std::string(std::istreambuf_iterator<char>(in), {}) : "";
  if (!in.is_open() || in.bad())
    throw UsageError(std::string(option) + ": cannot read '" + file + "'");
  return parseRack(text, option, file);
}

bool writeFileAtomically(const std::string& file, const std::string& text, std::string& why,
                         bool& replaced) {
  const fs::path target(file);
  std::error_code ec;
  // Looked up before anything is written, since after the rename a file stands there in either
  // case. The error_code overloads keep these queries from throwing.
  replaced = fs::exists(target, ec);
  // Checked up front so that the user gets this plain reason, and no temporary file is created
  // beside the directory.
  if (fs::is_directory(target, ec)) {
    why = "it is a directory";
    return false;
  }
  // Beside it, so that the rename stays on one file system.
  fs::path temp = target;
  // Appends to the name itself, where "/=" would add a path component: "rack.json" becomes
  // "rack.json.velorn-tmp". A leftover of that name is truncated by the open below.
  temp += ".velorn-tmp";
  {
    // The enclosing block closes the stream before the rename; Windows normally refuses to rename
    // a file that is still open.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) {
      why = "cannot create '" + temp.string() + "'";
      return false;
    }
    out << text;
    // Pushes buffered text out so that a full disk shows in the stream's state now, while the old
    // file is still untouched.
    out.flush();
    if (!out) {
      out.close();
      fs::remove(temp, ec);
      why = "cannot write '" + temp.string() + "'";
      return false;
    }
  }
  // Replaces an existing target in one step, so a reader finds either the old document or the new
  // one. On failure the temporary file is removed and the target stays as it was.
  fs::rename(temp, target, ec);
  if (ec) {
    why = ec.message();
    std::error_code ignored;
    fs::remove(temp, ignored);
    return false;
  }
  return true;
}

// These words appear in the text report and as "status" in the JSON report, so changing one
// changes what scripts read.
std::string_view rackStatusName(RackStatus status) {
  switch (status) {
    case RackStatus::Unchanged:
      return "unchanged";
    case RackStatus::Updated:
      return "updated";
    case RackStatus::Moved:
      return "moved";
    case RackStatus::Silent:
      return "silent";
    case RackStatus::ChangedIdentity:
      return "changed identity";
    case RackStatus::New:
      return "new";
  }
  return "unchanged";
}

std::vector<RackChange> compareRack(const std::vector<RackEntry>& saved,
                                    const std::vector<RackEntry>& found) {
  // match[i] holds the index in found that belongs to saved[i]; taken[j] is its mirror. pairUp
  // sets both together, so no found entry is given to two saved ones.
  std::vector<std::optional<std::size_t>> match(saved.size());
  std::vector<bool> taken(found.size(), false);
  // Pairs greedily in list order and skips what earlier passes settled. The order of the calls is
  // therefore the order of confidence: a looser rule run sooner could take an entry that a
  // stricter one would have placed elsewhere.
  auto pairUp = [&](auto&& fits) {
    for (std::size_t i = 0; i < saved.size(); ++i) {
      if (match[i]) continue;
      for (std::size_t j = 0; j < found.size(); ++j)
        if (!taken[j] && fits(saved[i], found[j])) {
          match[i] = j;
          taken[j] = true;
          break;
        }
    }
  };
  auto hasSerial = [](const RackEntry& e) { return !e.identity.serial.empty(); };
  // The same instrument where it was, then wherever it is now.
  pairUp([&](const RackEntry& s, const RackEntry& f) {
    return hasSerial(s) && sameIdentity(s, f) && samePlace(s, f);
  });
  pairUp(
      [&](const RackEntry& s, const RackEntry& f) { return hasSerial(s) && sameIdentity(s, f); });
  // Without a serial number only its place tells one of a model from another,
  // unless it is the only one of its model on both sides.
  pairUp([&](const RackEntry& s, const RackEntry& f) {
    return !hasSerial(s) && sameIdentity(s, f) && samePlace(s, f);
  });
  // Counts what is still unpaired at the moment of the call. If two saved units of one model have
  // no serial and one such unit is found at a new place, the counts are 2 and 1: nothing shows
  // which one moved, so both stay unmatched and the found one is new. With 1 and 1 they are
  // paired.
  auto unmatchedLike = [&](const RackEntry& e) {
    std::size_t inSaved = 0, inFound = 0;
    for (std::size_t i = 0; i < saved.size(); ++i)
      inSaved += !match[i] && sameIdentity(saved[i], e);
    for (std::size_t j = 0; j < found.size(); ++j)
      inFound += !taken[j] && sameIdentity(found[j], e);
    return inSaved == 1 && inFound == 1;
  };
  pairUp([&](const RackEntry& s, const RackEntry& f) {
    return !hasSerial(s) && sameIdentity(s, f) && unmatchedLike(s);
  });

  std::vector<RackChange> changes;
  // Kept apart from taken: it marks found entries already reported as another saved one's changed
  // identity, so that they are not used for a second saved entry or listed again as new.
  std::vector<bool> changedAt(found.size(), false);
  for (std::size_t i = 0; i < saved.size(); ++i) {
    RackChange c;
    c.saved = saved[i];
    if (match[i]) {
      const RackEntry& f = found[*match[i]];
      c.found = f;
      // Moved wins over Updated when both the port and the firmware differ; verifyText adds the
      // old firmware to the moved line so that this is not lost.
      c.status = portMoved(saved[i], f)                              ? RackStatus::Moved
                 : saved[i].identity.firmware != f.identity.firmware ? RackStatus::Updated
                                                                     : RackStatus::Unchanged;
    } else {
      // Silent is the default for an unmatched instrument and is replaced when an unclaimed found
      // entry sits at the same place. The found field stays empty for silent ones.
      c.status = RackStatus::Silent;
      // Something else answers where it was.
      for (std::size_t j = 0; j < found.size(); ++j)
        if (!taken[j] && !changedAt[j] && samePlace(saved[i], found[j])) {
          c.status = RackStatus::ChangedIdentity;
          c.found = found[j];
          changedAt[j] = true;
          break;
        }
    }
    changes.push_back(std::move(c));
  }
  for (std::size_t j = 0; j < found.size(); ++j)
    if (!taken[j] && !changedAt[j])
      changes.push_back({RackStatus::New, std::nullopt, found[j], {}});
  return changes;
}

// An empty list counts as unchanged, which is the result of comparing an empty rack with a scan
// that identified nothing.
bool rackChanged(const std::vector<RackChange>& changes) {
  return std::any_of(changes.begin(), changes.end(),
                     [](const RackChange& c) { return c.status != RackStatus::Unchanged; });
}

// Dereferences the optionals without a test, relying on compareRack: found is set for each status
// but Silent, and saved for each but New. A list built elsewhere has to keep to that.
std::string verifyText(const std::vector<RackChange>& changes) {
  std::string text;
  for (const RackChange& c : changes) {
    std::string line = std::string(rackStatusName(c.status)) + ": ";
    switch (c.status) {
      case RackStatus::Unchanged:
        line += placeText(*c.found) + "  " + oneLine(c.found->identification);
        break;
      case RackStatus::Updated:
        line += placeText(*c.found) + "  " + oneLine(c.found->identification) + "  firmware was " +
                oneLine(c.saved->identity.firmware);
        break;
      case RackStatus::Moved:
        line += oneLine(c.found->identification) + "  from " + placeText(*c.saved) + " to " +
                placeText(*c.found);
        if (c.saved->identity.firmware != c.found->identity.firmware)
          line += "  firmware was " + oneLine(c.saved->identity.firmware);
        break;
      case RackStatus::Silent:
        line += placeText(*c.saved) + "  " + oneLine(c.saved->identification) + "  " +
                (c.reason.empty() ? std::string("no answer") : c.reason);
        break;
      case RackStatus::ChangedIdentity:
        line += placeText(*c.found) + "  was " + oneLine(c.saved->identification) + ", now " +
                oneLine(c.found->identification);
        break;
      case RackStatus::New:
        line += placeText(*c.found) + "  " + oneLine(c.found->identification);
        break;
    }
    text += line + "\n";
  }
  return text;
}

std::string verifyJson(const std::vector<RackChange>& changes, std::string_view file,
                       bool completed) {
  Json list = Json::array();
  for (const RackChange& c : changes) {
    // Both keys are present for each change, with null for the side that does not exist: "found"
    // for a silent instrument, "saved" for a new one.
    Json j{{"status", rackStatusName(c.status)},
           {"saved", c.saved ? entryJson(*c.saved) : Json(nullptr)},
           {"found", c.found ? entryJson(*c.found) : Json(nullptr)}};
    if (c.status == RackStatus::Silent) j["reason"] = c.reason.empty() ? "no answer" : c.reason;
    list.push_back(std::move(j));
  }
  const Json doc{{"program", "velorn-scan"},       {"version", VELORN_CLI_VERSION},
                 {"rack", std::string(file)},      {"changed", rackChanged(changes)},
                 {"instruments", std::move(list)}, {"completed", completed}};
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// For example "Model 12/A (rev.)" first becomes "model-12-a-rev.-", the space and the bracket
// sharing one '-', and trimming the end leaves "model-12-a-rev". A non-ASCII character is several
// bytes, which collapse into one '-' in the same way.
std::string linkNamePart(std::string_view text) {
  constexpr std::size_t kLongest = 64;
  std::string out;
  for (char c : text) {
    const char l = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    const bool keep = (l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '.' || l == '_';
    const char put = keep ? l : '-';
    if (put == '-' && !out.empty() && out.back() == '-') continue;
    out += put;
  }
  auto edge = [](char c) { return c == '-' || c == '.'; };
  while (!out.empty() && edge(out.back())) out.pop_back();
  std::size_t start = 0;
  while (start < out.size() && edge(out[start])) ++start;
  out.erase(0, start);
  // Cutting can leave a '-' or '.' at the new end, so the end is trimmed again. The limit holds
  // for one part; a name of three parts can reach 194 characters.
  if (out.size() > kLongest) {
    out.resize(kLongest);
    while (!out.empty() && edge(out.back())) out.pop_back();
  }
  return out.empty() ? "unknown" : out;
}

// An empty maker or model becomes "unknown" and keeps its position, while an empty serial is
// dropped, so the name does not claim a serial.
std::string linkName(const Identity& identity) {
  std::string name = linkNamePart(identity.maker) + "-" + linkNamePart(identity.model);
  if (!identity.serial.empty()) name += "-" + linkNamePart(identity.serial);
  return name;
}

std::string udevRules(const std::vector<RackEntry>& entries, std::string_view file) {
  std::string text =
      "# udev rules from velorn-scan --udev-rules " + oneLine(file) +
      ": each instrument gets /dev/instruments/NAME,\n"
      "# matched by its USB adapter's serial number, or by the USB port it is plugged into.\n"
      "# Install as /etc/udev/rules.d/70-velorn-instruments.rules, then:\n"
      "#   udevadm control --reload && udevadm trigger --subsystem-match=tty\n";
  // Adapters with several ports give each one interface under one serial number.
  std::map<std::string, int> perSerial;
  // Counts rack entries per adapter, under the same lowercased key that the rule loop looks up
  // below. Two instruments on one adapter give 2, and their rules then need the interface number
  // to tell them apart.
  for (const RackEntry& e : entries)
    if (e.usb && !e.usb->serial.empty())
      ++perSerial[lower(e.usb->vid + ":" + e.usb->pid + ":" + e.usb->serial)];
  std::map<std::string, std::string> takenBy;  // link name -> the port that has it
  for (const RackEntry& e : entries) {
    // Written for each entry, before any reason for leaving out its rule, so the file accounts for
    // the whole rack. Entries that end in "no rule" reserve no link name.
    const std::string what = oneLine(e.port) + "  " + oneLine(e.identification);
    text += "\n# " + what + "\n";
    if (!e.usb) {
      text += "# no rule: not a USB device (" + oneLine(e.device) +
              "), nothing stable to match it by\n";
      continue;
    }
    const VxUsbInfo& u = *e.usb;
    if (!isHexId(u.vid) || !isHexId(u.pid)) {
      text += "# no rule: its USB vendor and product ids are not 4 hex digits\n";
      continue;
    }
    std::string match;
    if (!u.serial.empty()) {
      // Glob characters or quotes would match other adapters, or end the value.
      if (!allOf(u.serial, "._-:+")) {
        text += "# no rule: its USB serial number holds characters a rule cannot match exactly\n";
        continue;
      }
      // sysfs gives the vendor and product ids in lowercase and udev compares case-sensitively,
      // hence lower() for those two. The serial number keeps its case for the same reason.
      match = "ATTRS{idVendor}==\"" + lower(u.vid) + "\", ATTRS{idProduct}==\"" + lower(u.pid) +
              "\", ATTRS{serial}==\"" + u.serial + "\"";
      if (perSerial[lower(u.vid + ":" + u.pid + ":" + u.serial)] > 1) {
        const std::string ifNumber = interfaceOf(u.location);
        // An unknown interface is empty and fails allOf. The length limit also protects the
        // padding below, where 2 minus a larger unsigned size would wrap around to a huge count.
        if (!allOf(ifNumber, "") || ifNumber.size() > 2) {
          text += "# no rule: its adapter has several ports and its USB interface is unknown\n";
          continue;
        }
        // udev stores this property with two digits, so interface "2" has to be written as "02" to
        // match.
        match += ", ENV{ID_USB_INTERFACE_NUM}==\"" + std::string(2 - ifNumber.size(), '0') +
                 ifNumber + "\"";
      }
    } else if (isUsbLocation(u.location)) {
      // The interface's name is enough: the rule then holds for any adapter
      // plugged into that USB port.
      match = "KERNELS==\"" + u.location + "\"";
    } else {
      text += "# no rule: its adapter has no serial number and its USB location is unknown\n";
      continue;
    }
    std::string name = linkName(e.identity);
    if (const auto it = takenBy.find(name); it != takenBy.end()) {
      std::string base = name;
      // The first entry keeps the plain name and later ones get -2, -3 and so on, skipping a
      // suffixed name that another instrument already holds. The names thus depend on the order of
      // entries in the rack file.
      for (int n = 2; takenBy.count(name); ++n) name = base + "-" + std::to_string(n);
      text += "# instruments/" + base + " is " + it->second + "'s link: this one is instruments/" +
              name + "\n";
    }
    // Recorded after the final name is settled; the comment above still needs the previous
    // holder's port through the iterator.
    takenBy[name] = oneLine(e.port);
    // The += adds this link to those other rules set up, such as the by-id ones, where a plain =
    // would discard them.
    text += "SUBSYSTEM==\"tty\", " + match + ", SYMLINK+=\"instruments/" + name + "\"\n";
  }
  if (entries.empty()) text += "\n# the rack holds no instrument\n";
  return text;
}

namespace {

// Keeps every port's record of a scan that shows no lines.
class RecordSink : public ScanSink {
 public:
  // Text lines are dropped because verifyRack prints a comparison in place of the usual scan
  // output; the records are kept whole since silentReason needs the ports that did not answer too.
  void line(const std::u16string&) override {}
  void port(const PortRecord& record) override { records.push_back(record); }
  void finish(bool) override {}
  std::vector<PortRecord> records;
};

std::vector<RackEntry> entriesOf(const std::vector<PortRecord>& records,
                                 const ScanOptions& options) {
  std::vector<RackEntry> entries;
  for (const PortRecord& r : records)
    if (auto e = rackEntryOf(r, options)) entries.push_back(std::move(*e));
  return entries;
}

// Why a saved instrument no longer answers, from what the scan saw at its port.
std::string silentReason(const RackEntry& saved, const std::vector<PortRecord>& records,
                         const std::vector<VxComPort>& known) {
  for (const PortRecord& r : records) {
    // A bare entry with just the fields samePlace looks at, so that a port without an answer can
    // be compared with the saved instrument by the same rules.
    RackEntry here;
    here.com = r.result.network ? 0 : r.result.port;
    here.port = r.result.name();
    here.device = r.result.network ? r.result.network->url() : r.port.device;
    if (!r.result.network) here.usb = r.port.usb;
    if (!samePlace(saved, here)) continue;
    // The first record at the saved place decides, from the most basic cause on: the port is not
    // there, then it could not be opened or was interrupted, and last it was probed and stayed
    // quiet.
    if (!r.listed || !r.port.exists) return "port gone";
    if (!r.result.opened || r.result.interrupted) return statusName(r);
    return "no answer";
  }
  // No record was at that place. A port still listed under the saved COM number was there but left
  // out of this scan, which is different from one that disappeared.
  const bool stillListed = std::any_of(known.begin(), known.end(), [&](const VxComPort& p) {
    return p.exists && saved.com && p.number == saved.com;
  });
  return stillListed ? "not probed" : "port gone";
}

}  // namespace

void RackRecorder::port(const PortRecord& record) {
  // The inner sink sees the record first, and sees it whether or not the port turns out to hold an
  // instrument.
  m_inner.port(record);
  if (auto e = rackEntryOf(record, m_options)) entries.push_back(std::move(*e));
}

int writeRack(const CliOptions& options, const std::vector<RackEntry>& entries, bool completed,
              Output& err) {
  const std::string shown = escapedUtf8(options.saveFile);
  // Half a rack is no baseline: a later --verify would call the rest silent.
  if (!completed) {
    err.write("velorn-scan: --save: the scan did not finish; '" + shown + "' is left as it was\n");
    return kExitAnswered;
  }
  std::string why;
  bool replaced = false;
  if (!writeFileAtomically(options.saveFile, rackDocument(entries), why, replaced)) {
    err.write("velorn-scan: --save: cannot write '" + shown + "': " + escapedUtf8(why) + "\n");
    return kExitWriteError;
  }
  err.write("velorn-scan: saved " + std::to_string(entries.size()) +
            (entries.size() == 1 ? " instrument" : " instruments") + " to '" + shown + "'" +
            (replaced ? " (it replaces the file that was there)" : "") + "\n");
  return kExitAnswered;
}

int verifyRack(const CliOptions& options, const std::vector<VxComPort>& known, Output& out,
               Output& err, const std::atomic<bool>& stop) {
  std::vector<RackEntry> saved;
  try {
    // Read before the scan starts, so an unreadable or malformed rack file ends the command at
    // once, without touching a port.
    saved = readRack(options.verifyFile, "--verify");
  } catch (const UsageError& e) {
    err.write(std::string("velorn-scan: ") + escapedUtf8(e.what()) + "\n");
    return kExitUsage;
  }
  // A copy, because the rates and queries are adjusted for this rack while the caller's options
  // stay as given.
  CliOptions scan = options;
  // The rates the rack answered at first, unless the user chose them.
  if (!options.baudsGiven) {
    // The saved rates go in front without duplicates and the configured ones follow. With 9600 and
    // 115200 in the rack and 19200, 9600 configured, the order is 9600, 115200, 19200. Fixed-rate
    // entries have no rate to add.
    std::vector<int> first;
    for (const RackEntry& e : saved)
      if (e.baud != kFixedRate && std::find(first.begin(), first.end(), e.baud) == first.end())
        first.push_back(e.baud);
    std::vector<int> bauds = first;
    for (const int b : scan.scan.bauds)
      if (std::find(bauds.begin(), bauds.end(), b) == bauds.end()) bauds.push_back(b);
    scan.scan.bauds = bauds;
  }
  // An instrument saved answering another query (an older one's "ID?") is
  // asked it too, where the first query gets no byte back.
  for (const RackEntry& e : saved) {
    // Nothing to add when the entry recorded no query, or when the user set the text to send.
    if (e.query.empty() || scan.scan.send) continue;
    std::string mnemonic;
    try {
      mnemonic = parseQuery(e.query);
    } catch (const UsageError&) {
      // A saved query that parseQuery refuses is passed over; the instrument is still looked for
      // with the remaining queries.
      continue;
    }
    auto& more = scan.scan.moreQueries;
    if (mnemonic != scan.scan.query && std::find(more.begin(), more.end(), mnemonic) == more.end())
      more.push_back(mnemonic);
  }
  RecordSink records;
  Findings findings(records, out, err, false);
  const RunResult result = runScan(scan, known, findings, nullptr, stop);
  for (const auto& text : result.notes) err.write("velorn-scan: " + text + "\n");
  std::vector<RackChange> changes = compareRack(saved, entriesOf(records.records, scan.scan));
  // Filled in here because compareRack knows entries, not port records. It has to happen before
  // the report is written, or each silent instrument would read "no answer".
  for (RackChange& c : changes)
    if (c.status == RackStatus::Silent) c.reason = silentReason(*c.saved, records.records, known);
  out.write(options.format == Format::Json
                ? verifyJson(changes, options.verifyFile, result.completed)
                : verifyText(changes));
  // Applies the same test as rackChanged but needs the number for the message. The total includes
  // new instruments: three saved and one new make "1 of 4" if the three are unchanged.
  const auto changed = std::count_if(changes.begin(), changes.end(), [](const RackChange& c) {
    return c.status != RackStatus::Unchanged;
  });
  if (changed)
    err.write("velorn-scan: " + escapedUtf8(options.verifyFile) + ": " + std::to_string(changed) +
              " of " + std::to_string(changes.size()) + " instruments changed\n");
  return changed ? kExitRackChanged : kExitAnswered;
}

}  // namespace velorn::cli
