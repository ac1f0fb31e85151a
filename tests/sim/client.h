#pragma once

#include <string>
#include <string_view>

#include "sim/unique_fd.h"

namespace velorn::sim::test {

// A minimal serial client as the scanner would be one: non-blocking open of
// the com<N> link, raw mode, one rate; no locking.
class Client {
 public:
  // Throws std::system_error when the open or the setup fails.
  explicit Client(const std::string& path, unsigned baud = 9600);

  int fd() const { return m_fd.get(); }
  void setBaud(unsigned baud);  // Bxxx for standard rates, termios2 otherwise
  void send(std::string_view bytes);
  void flushInput();

  // Reads until the data ends with `end`, the timeout passes or the line hangs up.
  std::string readUntil(std::string_view end, int timeoutMs);
  // Reads until `count` bytes arrived (or timeout / hang-up).
  std::string readBytes(size_t count, int timeoutMs);
  // Everything that arrives within the window.
  std::string readFor(int ms);
  // Flush, "*IDN?\r\n", read up to CR.
  std::string query(int timeoutMs = 2000);

  bool hungUp() const { return m_hungUp; }

 private:
  template <typename Done>
  std::string readWhile(int timeoutMs, Done done);

  UniqueFd m_fd;
  bool m_hungUp = false;
};

}  // namespace velorn::sim::test
