#include "cli/help.h"

namespace velorn::cli {

const char kPortsHelp[] =
    R"(Ports are probed in ascending order, each once; output is in that order
whatever --jobs is. Ports are COM numbers of the device map: with
VELORN_COM_DIR set, the links com1..com100 in that directory; otherwise
/dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM* numbered from COM1.)";

const char kListHelp[] =
    R"(--list: the ports of the device map with what the system knows of them
(USB ids, serial number, by-id link, from sysfs), without opening any:
status present, missing (a link whose device is gone) or no hardware (an
on-board ttyS the kernel keeps without a UART). --list --check also opens
and closes each port to see whether it is free (opens, busy, permission
denied, ...); nothing is sent, but an open may toggle DTR, which resets
some boards.)";

}  // namespace velorn::cli
