// Device-change notifications for COM port interfaces on a message-only
// window, and a re-list once a second besides: Wine sends no notification for
// the ports it maps from its registry, and a notification can be missed while
// the ports are being probed.
#include <windows.h>
// clang-format off
#include <dbt.h>
// clang-format on

#include <chrono>
#include <optional>

#include "platform/portwatch.h"

namespace {

// GUID_DEVINTERFACE_COMPORT, spelled out so no header has to define it.
constexpr GUID kComPortInterface = {
    0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

constexpr wchar_t kWindowClass[] = L"VelornPortWatch";

LRESULT CALLBACK watchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DEVICECHANGE &&
      (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE)) {
    if (auto* flag = reinterpret_cast<bool*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
      *flag = true;
    return TRUE;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

struct VxPortWatcher::Impl {
  HWND window = nullptr;
  HDEVNOTIFY notify = nullptr;
  bool changed = false;
  // When a change was last told: without a notification, once a second.
  std::chrono::steady_clock::time_point told = std::chrono::steady_clock::now();

  // Delivers what the watch's own window was sent (in a GUI thread the rest is
  // its message loop's). @return whether a port came or went.
  bool pump() {
    MSG msg;
    if (window)
      while (PeekMessageW(&msg, window, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    const bool was = changed;
    changed = false;
    return was;
  }
};

VxPortWatcher::VxPortWatcher() : m(std::make_unique<Impl>()) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = watchProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kWindowClass;
  RegisterClassExW(&wc);  // fails harmlessly when a second watcher registers it again
  m->window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              wc.hInstance, nullptr);
  if (!m->window) return;
  SetWindowLongPtrW(m->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&m->changed));
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = kComPortInterface;
  m->notify = RegisterDeviceNotificationW(m->window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

VxPortWatcher::~VxPortWatcher() {
  if (m->notify) UnregisterDeviceNotification(m->notify);
  if (m->window) DestroyWindow(m->window);
}

bool VxPortWatcher::waitForChange(int timeoutMs, const std::atomic<bool>& stop) {
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) {
    return DWORD(std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(d).count()));
  };
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  constexpr DWORD kSliceMs = 100;
  std::optional<Clock::time_point> burstStart;
  bool looked = false;
  while (!stop.load()) {
    const auto now = Clock::now();
    DWORD wait;
    if (burstStart) {
      const auto end = *burstStart + std::chrono::milliseconds(kWatchBurstMs);
      if (now >= end) {
        m->told = now;
        return true;
      }
      wait = std::min<DWORD>(kWatchQuietMs, ms(end - now));
    } else {
      // Notifications or not, the list is read again every second.
      if (now >= deadline && looked) {
        if (now - m->told < std::chrono::seconds(1)) return false;
        m->told = now;
        return true;
      }
      wait = std::min<DWORD>(kSliceMs, ms(deadline - now));
    }
    looked = true;
    const DWORD rc = MsgWaitForMultipleObjects(0, nullptr, FALSE, wait, QS_ALLINPUT);
    if (m->pump()) {
      if (!burstStart) burstStart = Clock::now();
    } else if (rc == WAIT_TIMEOUT && burstStart) {
      m->told = Clock::now();
      return true;
    }
  }
  return false;
}

std::string VxPortWatcher::description() const {
  return m->notify ? "device-change notifications for COM ports, and the list read every second"
                   : "the list read every second (no device-change notifications)";
}
