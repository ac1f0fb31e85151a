// A rack's baseline: the instruments a scan found, saved to a file (--save),
// compared with a later scan (--verify), and turned into udev rules that give
// each one a stable link (--udev-rules).
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/found.h"
#include "cli/options.h"

namespace velorn::cli {

inline constexpr int kRackVersion = 1;  // "velorn_rack" of the documents written here

/// One instrument of a rack: where it answered and what it said.
struct RackEntry {
  int com = 0;       // 0 for a network port
  std::string port;  // "COM3", or the network port's URL
  std::string device;
  std::string path;    // what a program opens (see Found::path)
  std::string byPath;  // Linux: the /dev/serial/by-path link
  std::optional<VxUsbInfo> usb;
  int baud = 0;            // kFixedRate on a raw network port
  std::string terminator;  // CR, LF, CRLF, none
  std::string identification;
  Identity identity;
  std::string query;
};

/// The port as a rack's instrument; nothing when it gave no identification.
std::optional<RackEntry> rackEntryOf(const PortRecord& record, const ScanOptions& options);

/// The rack document: {"velorn_rack": 1, "program", "version", "instruments": [...]},
/// each instrument with the fields of --find's json and the port's usb and byPath.
std::string rackDocument(const std::vector<RackEntry>& entries);

/// The instruments of @p json: a rack document, a --find json document
/// (instruments) or a scan's json document (ports that gave an identification).
/// Throws UsageError, naming @p option and @p file, for text that is none of them.
std::vector<RackEntry> parseRack(std::string_view json, std::string_view option,
                                 std::string_view file);

/// Reads and parses @p file (see parseRack). Throws UsageError.
std::vector<RackEntry> readRack(const std::string& file, std::string_view option);

/// Writes @p text to @p file whole or not at all: a file beside it, then renamed
/// over it. @return false with @p why when it could not; @p replaced tells
/// whether a file stood there before.
bool writeFileAtomically(const std::string& file, const std::string& text, std::string& why,
                         bool& replaced);

enum class RackStatus { Unchanged, Updated, Moved, Silent, ChangedIdentity, New };

/// "unchanged", "updated" (same instrument and port, other firmware), "moved",
/// "silent", "changed identity", "new".
std::string_view rackStatusName(RackStatus status);

/// One saved instrument, or one found, and what became of it.
struct RackChange {
  RackStatus status = RackStatus::Unchanged;
  std::optional<RackEntry> saved, found;
  std::string reason;  // silent: why ("no answer", "port gone", "busy", ...)
};

/// Matches @p saved against @p found: by maker, model and serial (the firmware
/// may differ), first at the same place, then anywhere; an instrument without
/// a serial number by its place (the USB adapter's serial, its location, its
/// by-id link, its device). What is left at a saved instrument's place with
/// another identity changed identity; the other saved ones are silent, the
/// other found ones new. In the order saved, then the new ones as found.
std::vector<RackChange> compareRack(const std::vector<RackEntry>& saved,
                                    const std::vector<RackEntry>& found);

/// The whole comparison is a change unless every instrument is unchanged.
bool rackChanged(const std::vector<RackChange>& changes);

/// One text line per change.
std::string verifyText(const std::vector<RackChange>& changes);

/// The comparison as one JSON document.
std::string verifyJson(const std::vector<RackChange>& changes, std::string_view file,
                       bool completed);

/// @p text as a udev link name: lowercase letters, digits, '.', '_' and '-';
/// anything else (a '/' included) becomes '-', runs of '-' one, and no '.' or
/// '-' at either end, so that no part can name a directory; "unknown" when
/// nothing is left.
std::string linkNamePart(std::string_view text);

/// maker-model-serial, each part through linkNamePart (no serial: maker-model).
std::string linkName(const Identity& identity);

/// The udev rules that give each of @p entries the link /dev/instruments/NAME:
/// by the USB adapter's serial number, or where it has none by its USB location.
/// A comment says why an instrument gets no rule and which names were taken twice.
std::string udevRules(const std::vector<RackEntry>& entries, std::string_view file);

/// Passes a scan on to @p inner and keeps the instruments it finds, for --save.
class RackRecorder : public ScanSink {
 public:
  RackRecorder(ScanSink& inner, const ScanOptions& options) : m_inner(inner), m_options(options) {}
  void line(const std::u16string& text) override { m_inner.line(text); }
  void port(const PortRecord& record) override;
  void lan(const lan::Result& result) override { m_inner.lan(result); }
  void finish(bool completed) override { m_inner.finish(completed); }
  std::vector<RackEntry> entries;

 private:
  ScanSink& m_inner;
  const ScanOptions& m_options;
};

/// --save: writes @p entries to options.saveFile and says where on @p err; a
/// scan that did not finish writes nothing. @return 0, or kExitWriteError.
int writeRack(const CliOptions& options, const std::vector<RackEntry>& entries, bool completed,
              Output& err);

/// --verify: scans and compares with options.verifyFile. @return 0 when
/// nothing changed, kExitRackChanged otherwise, 2 for a rack file that does not read.
int verifyRack(const CliOptions& options, const std::vector<VxComPort>& known, Output& out,
               Output& err, const std::atomic<bool>& stop);

}  // namespace velorn::cli
