/*
 * Supplies the Windows wording of the help sections that depend on the platform. parseCommandLine
 * joins the texts into the help footer and puts the blank lines between them, so none of them
 * begins or ends with one. Const arrays have internal linkage unless an earlier declaration says
 * extern, so this include must stay for other sources to link to them.
 */
#include "cli/help.h"

namespace velorn::cli {

// The delimiter word after R" is needed here: the text itself contains a closing parenthesis
// followed by a quote, which would end a plain raw string early.
const char kPortsHelp[] =
    R"help(Ports are probed in ascending order, each once; output is in that order
whatever --jobs is. Ports are the COM ports Windows lists (the serial
device map, HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, as Device Manager shows
them under "Ports (COM & LPT)"); other numbers are absent.

--device COMn (or \.\COMn, repeatable) probes that port even when Windows
does not list it. Without --ports only the named ports are probed; with it,
both.)help";

// Both options share a section because the parser refuses --check without --list.
const char kListHelp[] =
    R"help(--list: the COM ports Windows lists, with what it knows of them (the
friendly name, and for USB adapters vendor and product id, manufacturer,
serial number), without opening any: status present. --list --check also
opens and closes each port to see whether it is free (opens, busy: held by
another program, ...); nothing is sent, but an open may toggle DTR, which
resets some boards.)help";

// The parser lets a run have one of the three options. The 32 ports and the quick identification
// told for --verify are set in parseCommandLine and must change together with this text.
const char kRackHelp[] =
    R"help(A rack's baseline: --save FILE scans as asked (output as usual) and writes
the instruments found to FILE, replacing it whole (a file beside it, then
renamed): {"velorn_rack": 1, "instruments": [...]}, each with com, port,
path, device, baud, terminator, identification, identity, query, and for a
USB adapter usb (vid, pid, serial). --hint takes it too. A scan that did
not finish writes nothing.
--verify FILE scans (quick identification, 32 ports at once unless --jobs,
the rack's rates first) and tells per instrument: unchanged, updated (same
instrument and port, other firmware), moved (from port to port), silent
(with why: no answer, port gone, busy, ...), changed identity (another
instrument answers at its place) or new. Instruments are matched by maker,
model and serial (the firmware may differ); without a serial number by
their USB adapter's serial or their COM port. json: rack, changed,
instruments (status, saved, found, reason), completed.
--udev-rules FILE prints the udev rules a Linux machine would use for the
rack (text for Linux; Windows has no udev): each instrument's link
/dev/instruments/MAKER-MODEL-SERIAL by its USB adapter's serial number. A
rack saved on Windows has no USB locations, so an adapter without a serial
number gets a comment instead of a rule. Nothing is probed.)help";
// Exit status 0 on Ctrl-C differs from a plain scan, which ends with 128 plus the signal.
const char kWatchHelp[] =
    R"help(--watch: after the scan, each COM port that appears is probed at once
(only the new ones, up to --jobs at once), and a port that goes is told;
one that comes back is probed again. Windows' device-change notifications
for COM ports say when, and the list is also read once a second (where
notifications do not come). Stops on Ctrl-C with exit status 0. Text: each
new port's list lines on stdout; "COM7 (\Device\VCP0) appeared" and
"... went" on stderr. JSON: one object per line per event: "start", "port"
(the scan's port object under "port"), "scanned" after each batch,
"appeared" and "went" (com, device).)help";

// Shown in the help as the placeholder for the value of --device; nothing is checked against it.
const char kDeviceTypeName[] = "COMn";

}  // namespace velorn::cli
