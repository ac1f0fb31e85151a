// What a scan tells a user about a port beside its list lines, in one wording
// for the headless scanner and both windows: why a port could not be probed
// (with what would help), what a port that is no instrument looks like, and
// which replies were cut.
#pragma once

#include <string>
#include <string_view>

#include "scan/scanner.h"

namespace velorn {

/// @p utf8 with its control characters written as \xNN (see escapeControls): a
/// device path, a USB string or another program's name may hold anything.
std::string escapedUtf8(std::string_view utf8);

/// "instrument", "slow", "echo/loopback", "streaming device", "noise" or "no answer".
std::string verdictName(Verdict verdict);

/// "slow: answers at 9600 in about 250 ms; try --timeout 300" for a port whose
/// answers come after the response time @p responseTimeMs.
std::string slowNote(const PortClass& c, double responseTimeMs);

/// "answers with replies ended by LF, not by the terminator ..." for an
/// instrument whose replies end on another line end than the one its reads
/// wait for (each read then waits out the response time); empty otherwise.
std::string lineEndNote(const PortClass& c);

/// What is worth knowing of how an instrument answers: that its echo is on
/// (its answers follow the query sent back), and lineEndNote; empty otherwise.
std::string answerNote(const PortClass& c);

/// The reason a port did not open, as a status word ("opens" for one that did):
/// absent, busy, permission denied, not a terminal or error.
std::string openStatusName(bool opened, DWORD error);

/// How a connection to a network port failed, in a word: refused, unreachable,
/// timed out, unknown host, disconnected or error.
std::string connectStatusName(DWORD error);

/// answered, silent, disconnected (the device went away during the probe), lost
/// (the port could not be reopened at some rate), interrupted (the scan stopped
/// during its rates), not probed (the scan stopped before it), vanished (in the system's list
/// of ports, gone when opened) or why it did not open (see openStatusName).
/// @p listed: the system lists the port.
std::string portStatusName(const PortResult& result, bool listed);

/// The port exists (the system lists it) yet could not be probed, or not at
/// every rate (it was lost or disconnected on the way, or the scan was stopped).
bool unprobed(const PortResult& result, bool listed);

/// "COM3 (/dev/ttyUSB0) not probed: permission denied: ..." with the system's
/// reason and what would help; for a port lost on the way, where and why.
std::string unprobedNote(const PortResult& result, std::string_view device);

/// For a port that answered but is no instrument (a streaming device, noise, an
/// echo) or answers only after the response time, what it looks like; empty for
/// any other port.
std::string kindNote(const PortResult& result, std::string_view device);

/// For a network port at whose rates its server did not set the line (it named
/// another rate, or did not answer), which rates and what the server said;
/// empty for any other port.
std::string serverRateNote(const PortResult& result);

/// For a port with replies cut at kReplyKeepBytes, how many bytes each brought;
/// empty when none was cut.
std::string cutNote(const PortResult& result, std::string_view device);

}  // namespace velorn
