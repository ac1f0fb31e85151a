// The handle table of the comm calls on Linux: one Port per open device, reached
// by handle from every call (open.cpp, settings.cpp, transfer.cpp).
#pragma once

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/posix/linemap.h"
#include "platform/posix/portlock.h"
#include "platform/win32/winapi.h"

namespace velorn::posix {

// One open port. The descriptor closes with the object, so no error path leaks it.
struct Port {
  int fd = -1;
  COMMTIMEOUTS timeouts{};
  DWORD dtrControl = DTR_CONTROL_ENABLE;  // Linux raises DTR and RTS on open
  DWORD rtsControl = RTS_CONTROL_ENABLE;
  bool exclusive = false;  // we set TIOCEXCL (a refused opener must not clear the holder's)
  UucpLock lock;           // goes after the descriptor closes
  std::optional<DeviceId> checkedFree;  // no other program held it when we opened it

  explicit Port(int f) : fd(f) {}
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
  ~Port() {
    // TIOCEXCL outlives the descriptor while the device lives; clear it, or the
    // next non-root open of the same port fails with EBUSY.
    if (exclusive) ::ioctl(fd, TIOCNXCL);
    ::close(fd);
    if (checkedFree) noteReleased(*checkedFree);
  }
};

// Handles are never reused, so a stale handle fails cleanly instead of reaching
// another port. Shared pointers keep a port alive while a call on it runs.
class HandleTable {
 public:
  HANDLE add(std::shared_ptr<Port> port) {
    std::lock_guard lock(m_mutex);
    const std::uintptr_t id = m_next++;
    m_ports.emplace(id, std::move(port));
    return reinterpret_cast<HANDLE>(id);
  }
  std::shared_ptr<Port> find(HANDLE h) {
    std::lock_guard lock(m_mutex);
    auto it = m_ports.find(reinterpret_cast<std::uintptr_t>(h));
    return it == m_ports.end() ? nullptr : it->second;
  }
  std::shared_ptr<Port> remove(HANDLE h) {
    std::lock_guard lock(m_mutex);
    auto it = m_ports.find(reinterpret_cast<std::uintptr_t>(h));
    if (it == m_ports.end()) return nullptr;
    auto port = std::move(it->second);
    m_ports.erase(it);
    return port;
  }

 private:
  std::mutex m_mutex;
  std::uintptr_t m_next = 0x100;
  std::unordered_map<std::uintptr_t, std::shared_ptr<Port>> m_ports;
};

HandleTable& handles();

/// The port behind @p h; nothing (and ERROR_INVALID_HANDLE) for a stale handle.
std::shared_ptr<Port> portOrFail(HANDLE h);

/// ioctl, retried when a signal interrupts it.
int ioctlRetry(int fd, unsigned long request, void* arg);

bool getTermios(int fd, termios2& tio);

}  // namespace velorn::posix
