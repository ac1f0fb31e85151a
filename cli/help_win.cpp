/*
 * Supplies the Windows wording of the same three constants that help_posix.cpp defines, so a
 * program can link only one of the two files.
 */
#include "cli/help.h"

namespace velorn::cli {

// The help delimiter is needed because the text itself holds a closing parenthesis and quote,
// after LPT, which would end a plain raw literal there.
const char kPortsHelp[] =
    R"help(Ports are probed in ascending order, each once; output is in that order
whatever --jobs is. Ports are the COM ports Windows lists (the serial
device map, HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, as Device Manager shows
them under "Ports (COM & LPT)"); other numbers are absent.

--device COMn (or \.\COMn, repeatable) probes that port even when Windows
does not list it. Without --ports only the named ports are probed; with it,
both.)help";

const char kListHelp[] =
    R"help(--list: the COM ports Windows lists, with what it knows of them (the
friendly name, and for USB adapters vendor and product id, manufacturer,
serial number), without opening any: status present. --list --check also
opens and closes each port to see whether it is free (opens, busy: held by
another program, ...); nothing is sent, but an open may toggle DTR, which
resets some boards.)help";

const char kDeviceTypeName[] = "COMn";

}  // namespace velorn::cli
