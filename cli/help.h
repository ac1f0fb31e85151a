// The parts of velorn-scan's help that differ per OS: where COM ports come
// from and what --list reads (help_posix.cpp, help_win.cpp).
#pragma once

namespace velorn::cli {

extern const char kPortsHelp[];
extern const char kListHelp[];

}  // namespace velorn::cli
