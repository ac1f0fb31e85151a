// The watch's pure part, for tests.
#pragma once

#include <string_view>

namespace velorn::posix {

enum class WatchedDir {
  Dev,     // /dev: the tty nodes, and /dev/serial when it appears
  Serial,  // /dev/serial: by-id and by-path when they appear
  Links,   // /dev/serial/by-id, by-path: any link
  ComDir,  // VELORN_COM_DIR: the com<N> links
};

/// Whether an event on @p name in a directory of kind @p dir may change the
/// list of ports.
bool watchedNameMatters(WatchedDir dir, std::string_view name);

}  // namespace velorn::posix
