// Waiting for input on Windows: a read that the driver itself ends when the
// first byte arrives or the time-out passes, instead of polling a clock.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/comm.h"

namespace {

// Kernel timers, the comm time-outs among them, fire on the clock interrupt,
// 15.6 ms apart by default: a 100 ms wait would end up to a tick late. A 1 ms
// period for the process keeps silent reads at their response time.
void useFineTimer() {
  static std::once_flag once;
  std::call_once(once, [] {
    using SetPeriod = UINT(WINAPI*)(UINT);
    if (HMODULE winmm = LoadLibraryW(L"winmm.dll"))
      if (auto begin = reinterpret_cast<SetPeriod>(
              reinterpret_cast<void*>(GetProcAddress(winmm, "timeBeginPeriod"))))
        begin(1);
  });
}

}  // namespace

namespace {

std::atomic<bool> g_cancelled{false};

// A synchronous read cannot be woken from another thread, so a wait goes in
// slices short enough that a stop request ends it promptly.
constexpr DWORD kSliceMs = 50;

// Waits out @p deadline in slices, ending early when waits are cancelled.
void waitUntil(const velorn::Deadline& deadline) {
  if (deadline.isNever()) return;  // nothing may hang on it
  while (!g_cancelled.load() && !deadline.expired())
    Sleep(std::min<DWORD>(static_cast<DWORD>(deadline.msLeft(0, MAXDWORD - 1)), kSliceMs));
}

bool readWith(HANDLE h, COMMTIMEOUTS set, void* buffer, DWORD size, DWORD& got) {
  got = 0;
  return SetCommTimeouts(h, &set) && ReadFile(h, buffer, size, &got, nullptr);
}

}  // namespace

bool VxReadCommByte(HANDLE hFile, char& byte, const velorn::Deadline& deadline) {
  useFineTimer();
  COMMTIMEOUTS saved{};
  if (!GetCommTimeouts(hFile, &saved)) {
    waitUntil(deadline);
    return false;
  }
  DWORD got = 0;
  bool ok = true;
  while (!g_cancelled.load()) {
    // The queued byte at once, else the first to come within the slice (its ms
    // rounded up: never early). One byte is asked for, as Wine waits out the
    // slice for a larger buffer; the caller takes the rest queued.
    const DWORD ms =
        std::min<DWORD>(static_cast<DWORD>(deadline.msLeft(MAXDWORD - 1, MAXDWORD - 1)), kSliceMs);
    ok = readWith(hFile, VxWithReadMode(saved, VxReadMode::firstWithin(ms)), &byte, 1, got);
    if (!ok || got > 0 || deadline.expired()) break;
  }
  const DWORD error = GetLastError();
  SetCommTimeouts(hFile, &saved);
  if (!ok && got == 0) {
    // A port that fails (unplugged) fails at once, every time: wait out the
    // deadline so the caller does not spin.
    waitUntil(deadline);
  }
  SetLastError(error);
  return got == 1;
}

void VxCancelWaits() {
  g_cancelled.store(true);
}

bool VxWaitsCancelled() {
  return g_cancelled.load();
}

// Windows itself refuses a port that another program has open.
void VxOpenHeldUnlockedPorts(bool) {}
