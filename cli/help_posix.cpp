/*
 * Holds the help passages worded for POSIX systems, as constants that the shared header declares.
 * Including that header is what makes them visible to other files, since a const at namespace
 * scope is otherwise local to its own file. The long texts are raw strings, so line breaks and
 * quotes appear as typed, and a closing parenthesis directly followed by a double quote would end
 * the string early.
 */
#include "cli/help.h"

namespace velorn::cli {

// By the numbering told here, a system with ttyS0, ttyS1 and ttyUSB0 has them as COM1, COM2 and
// COM3.
const char kPortsHelp[] =
    R"(Ports are probed in ascending order, each once; output is in that order
whatever --jobs is. Ports are COM numbers of the device map: with
VELORN_COM_DIR set, the links com1..com100 in that directory; otherwise
every /dev/ttyS*, /dev/ttyUSB* and /dev/ttyACM* device, the families in
that order and each in numeric order (a gap hides nothing), numbered from
COM1; the same devices always get the same numbers.

--device PATH (repeatable) probes a device by its path: a
/dev/serial/by-id or by-path link, or any tty. A device the map holds keeps
its COM number; any other gets a number after the map's. Without --ports
only the named devices are probed; with it, both.)";

// The two forms are kept apart in the text because only --check opens ports, which can reset a
// board.
const char kListHelp[] =
    R"(--list: the ports of the device map with what the system knows of them
(USB ids, serial number, by-id link, the USB location where it is plugged
as a bus-port path such as 1-1.4.2:1.0, and the by-path link, from sysfs;
adapters without serial numbers differ only in those), without opening any:
status present, missing (a link whose device is gone) or no hardware (an
on-board ttyS the kernel keeps without a UART). --list --check also opens
and closes each port to see whether it is free (opens, busy, permission
denied, ...); nothing is sent, but an open may toggle DTR, which resets
some boards.)";

// The key names quoted here are what users write scripts against, so a change to the rack's format
// has to be repeated in this text.
const char kRackHelp[] =
    R"(A rack's baseline: --save FILE scans as asked (output as usual) and writes
the instruments found to FILE, replacing it whole (a file beside it, then
renamed): {"velorn_rack": 1, "instruments": [...]}, each with com, port,
path, device, baud, terminator, identification, identity, query, and for a
USB adapter usb (vid, pid, serial, byId, location) and byPath. --hint takes
it too. A scan that did not finish writes nothing.
--verify FILE scans (quick identification, 32 ports at once unless --jobs,
the rack's rates first) and tells per instrument: unchanged, updated (same
instrument and port, other firmware), moved (from port to port), silent
(with why: no answer, port gone, busy, ...), changed identity (another
instrument answers at its place) or new. Instruments are matched by maker,
model and serial (the firmware may differ); without a serial number by
their USB adapter's serial, USB location, by-id link or device. json: rack,
changed, instruments (status, saved, found, reason), completed.
--udev-rules FILE prints udev rules that give each instrument of the rack a
link /dev/instruments/MAKER-MODEL-SERIAL, matched by its USB adapter's
serial number (ATTRS{serial}), or by the USB port it is plugged into
(KERNELS) where the adapter has none; names keep only a-z, 0-9, '.', '_'
and '-'. An instrument not on USB gets a comment saying why it has no rule;
a name taken twice gets -2, -3 ... Nothing is probed.)";
// The event names in quotes are part of the output format and must stay equal to what is printed.
const char kWatchHelp[] =
    R"(--watch: after the scan, each port that appears is probed at once (only
the new ones, up to --jobs at once), and a port that goes is told; one that
comes back is probed again. It watches /dev, /dev/serial/by-id and
by-path with inotify (VELORN_COM_DIR alone when set; a link renamed into
place counts), and stops on Ctrl-C or SIGTERM with exit status 0. Text:
each new port's list lines on stdout, as the scan gives them; "COM7
(/dev/ttyUSB3) appeared" and "... went" on stderr. JSON: one object per
line per event on stdout: "start", "port" (the scan's port object under
"port"), "scanned" after each batch, "appeared" and "went" (com, device).)";

// The same word stands after --device in kPortsHelp, so the two change together.
const char kDeviceTypeName[] = "PATH";

}  // namespace velorn::cli
