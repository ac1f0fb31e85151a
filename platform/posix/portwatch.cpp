// inotify on the directories the device map reads: a node made, a link
// published by rename, either removed, or a node's permissions set by udev
// after it appeared.
#include "platform/portwatch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/devicemap.h"
#include "platform/posix/portwatch_p.h"

namespace velorn::posix {

bool watchedNameMatters(WatchedDir dir, std::string_view name) {
  switch (dir) {
    case WatchedDir::Dev:
      return name.substr(0, 3) == "tty";
    case WatchedDir::Serial:
      return name == "by-id" || name == "by-path";
    case WatchedDir::ComDir:
      // A link published by rename passes through a temporary name first: only
      // the name it ends under counts.
      return name.size() > 3 && name.substr(0, 3) == "com" &&
             std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
    case WatchedDir::Links:
      return true;
  }
  return false;
}

}  // namespace velorn::posix

using velorn::posix::WatchedDir;

struct VxPortWatcher::Impl {
  int fd = -1;
  std::map<int, std::pair<WatchedDir, std::string>> watches;  // descriptor -> what it watches
  bool blind = false;  // some directory could not be watched: re-list on every timeout
  std::string byIdDir = "/dev/serial/by-id", byPathDir = "/dev/serial/by-path";

  bool add(const std::string& path, WatchedDir kind) {
    for (const auto& [wd, what] : watches)
      if (what.second == path) return true;
    const int wd = ::inotify_add_watch(
        fd, path.c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ATTRIB);
    if (wd < 0) return false;
    watches[wd] = {kind, path};
    return true;
  }

  // Reads what is queued. @return whether any of it matters to the list.
  bool drain() {
    alignas(inotify_event) char buf[8192];
    bool matters = false;
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t i = 0; i < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + i);
        i += ssize_t(sizeof(inotify_event) + e->len);
        if (e->mask & IN_Q_OVERFLOW) {
          matters = true;
          continue;
        }
        const auto it = watches.find(e->wd);
        if (it == watches.end()) continue;
        if (e->mask & IN_IGNORED) {  // the directory went (by-id with the last adapter)
          // by-id and by-path come back with /dev/serial's events; the map's own
          // directory would not be seen again: from now on the list is read every second.
          const WatchedDir kind = it->second.first;
          if (kind == WatchedDir::ComDir || kind == WatchedDir::Dev) blind = true;
          watches.erase(it);
          matters = true;
          continue;
        }
        const std::string name = e->len ? e->name : "";
        if (!velorn::posix::watchedNameMatters(it->second.first, name)) continue;
        matters = true;
        // /dev/serial and its by-id appear with the first adapter: watch them then.
        if (it->second.first == WatchedDir::Dev && name == "serial") addSerial();
        if (it->second.first == WatchedDir::Serial) addSerial();
      }
    }
    return matters;
  }

  void addSerial() {
    if (add("/dev/serial", WatchedDir::Serial)) {
      add(byIdDir, WatchedDir::Links);
      add(byPathDir, WatchedDir::Links);
    }
  }
};

VxPortWatcher::VxPortWatcher() : m(std::make_unique<Impl>()) {
  m->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (m->fd < 0) {
    m->blind = true;
    return;
  }
  if (const char* dir = velorn::posix::comDirFromEnv()) {
    // Only the map's own directory: a test must never see the machine's ports.
    if (!m->add(dir, WatchedDir::ComDir)) m->blind = true;
    return;
  }
  // udev makes the nodes and links these directories show; its own monitor
  // would say the same a moment sooner, at the price of a library we do not need.
  if (!m->add("/dev", WatchedDir::Dev)) m->blind = true;
  // /dev/serial too, because by-id may not exist until the first adapter comes.
  m->addSerial();
}

VxPortWatcher::~VxPortWatcher() {
  if (m->fd >= 0) ::close(m->fd);
}

bool VxPortWatcher::waitForChange(int timeoutMs, const std::atomic<bool>& stop) {
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) {
    return int(std::chrono::ceil<std::chrono::milliseconds>(d).count());
  };
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // Short slices, so that a stop request is seen soon without a descriptor of its own.
  constexpr int kSliceMs = 100;
  std::optional<Clock::time_point> burstStart;
  bool looked = false;
  while (!stop.load()) {
    const auto now = Clock::now();
    int wait;
    if (burstStart) {
      const int left = ms(*burstStart + std::chrono::milliseconds(kWatchBurstMs) - now);
      if (left <= 0) return true;
      wait = std::min(kWatchQuietMs, left);
    } else {
      // Looked at least once, so that a timeout of 0 asks what is pending.
      if (now >= deadline && looked) return m->blind;
      wait = std::clamp(ms(deadline - now), 0, kSliceMs);
    }
    looked = true;
    if (m->fd < 0) {
      ::usleep(useconds_t(wait) * 1000);
      continue;
    }
    pollfd p{m->fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, wait);
    if (rc < 0 && errno != EINTR) {
      m->blind = true;
      ::usleep(useconds_t(wait) * 1000);
      continue;
    }
    if (rc > 0) {
      if (m->drain() && !burstStart) burstStart = Clock::now();
    } else if (rc == 0 && burstStart) {
      return true;  // quiet for a moment: the burst is over
    }
  }
  return false;
}

std::string VxPortWatcher::description() const {
  std::string text;
  for (const auto& [wd, what] : m->watches) text += (text.empty() ? "" : ", ") + what.second;
  if (text.empty()) return "nothing could be watched: the ports are listed again every second";
  return "inotify on " + text + (m->blind ? " (and listed again every second)" : "");
}
