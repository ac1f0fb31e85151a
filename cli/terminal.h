// What velorn-scan needs to know of the terminal it writes to.
#pragma once

#include <cstdio>

namespace velorn::cli {

/// The width in columns of the terminal @p stream writes to; 0 when it is no
/// terminal.
int terminalColumns(std::FILE* stream);

}  // namespace velorn::cli
