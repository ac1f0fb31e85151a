/*
 * Supplies the POSIX wording of the help as constant character arrays; the header must come first,
 * since its extern declarations give these const arrays the external linkage other files link
 * against.
 */
#include "cli/help.h"

namespace velorn::cli {

// A raw literal, so line breaks appear as typed; a closing parenthesis directly followed by a
// double quote inside the text would end it early.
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

// Keep this the same word that follows --device in the ports text above.
const char kDeviceTypeName[] = "PATH";

}  // namespace velorn::cli
