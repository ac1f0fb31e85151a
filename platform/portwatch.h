// Tells when the system's list of ports may have changed, so that a watch
// re-lists only then. Bodies: posix/portwatch.cpp (inotify) and
// win32/portwatch_win.cpp (device-change notifications and a slow re-list).
#pragma once

#include <atomic>
#include <memory>
#include <string>

class VxPortWatcher {
 public:
  /// Starts watching at once, so that nothing that appears after this call is
  /// missed by a listing made after it.
  VxPortWatcher();
  ~VxPortWatcher();
  VxPortWatcher(const VxPortWatcher&) = delete;
  VxPortWatcher& operator=(const VxPortWatcher&) = delete;

  /// Waits until the list may have changed, @p stop is set or @p timeoutMs pass.
  /// A burst of events (a USB adapter makes several nodes and links) is taken
  /// as one: the call returns once the burst has gone quiet for a moment.
  /// @return true when the list may have changed and is worth reading again;
  /// also after a timeout where events can be lost or never come (a watch that
  /// could not be set; on Windows, at most once a second, since Wine sends no
  /// notifications). With @p timeoutMs 0 it only looks at what is pending.
  bool waitForChange(int timeoutMs, const std::atomic<bool>& stop);

  /// What is watched, for a user ("inotify on /dev, /dev/serial/by-id").
  std::string description() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> m;
};

/// How long a burst of events is gathered before the list is read again: the
/// burst is over once it has been quiet this long...
inline constexpr int kWatchQuietMs = 20;
/// ...or this long after its first event, however busy.
inline constexpr int kWatchBurstMs = 80;
