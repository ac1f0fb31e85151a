#pragma once

#include <optional>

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

// What a pty keeps of the frame its client set: the kernel forces 8 data bits
// and clears PARENB there, but keeps PARODD, CMSPAR and CSTOPB. Data bits and
// even parity (against none) leave no trace on a pty.
struct VisibleFrame {
  bool parOdd = false;     // odd or mark parity
  bool parStick = false;   // mark or space parity (CMSPAR)
  bool extraStop = false;  // 1.5 or 2 stop bits (CSTOPB)
  friend bool operator==(const VisibleFrame&, const VisibleFrame&) = default;
};

// The frame bits of the terminal behind fd; nullopt on failure.
std::optional<VisibleFrame> readVisibleFrame(int fd);

// What a client setting @p parity (N, E, O, M, S) and more than one stop bit
// or not leaves visible on a pty.
VisibleFrame visibleFrameOf(char parity, bool extraStop);

}  // namespace velorn::sim
