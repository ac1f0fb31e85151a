#pragma once

namespace velorn::sim {

// Both go through termios2 so rates without a Bxxx constant work. They live
// in their own translation unit because <asm/termbits.h> and glibc's
// <termios.h> cannot be included together.

// The output rate configured on the terminal behind fd (for a pty master this
// is the slave's setting, i.e. what the client chose). 0 on failure.
unsigned readLineSpeed(int fd);

// Sets both rates to baud via BOTHER; keeps all other settings. Helper for
// test clients that need rates such as 250000. Returns false on failure.
bool writeLineSpeed(int fd, unsigned baud);

}  // namespace velorn::sim
