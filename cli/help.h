// The parts of velorn-scan's help that differ per OS: where COM ports come
// from and what --list reads (help_posix.cpp, help_win.cpp).
#pragma once

namespace velorn::cli {

extern const char kPortsHelp[];
extern const char kListHelp[];
extern const char kRackHelp[];        // --save, --verify, --udev-rules
extern const char kWatchHelp[];       // --watch: what it watches on this OS
extern const char kDeviceTypeName[];  // what --device takes: PATH, or COMn on Windows

}  // namespace velorn::cli
