// Drives Velorn's Win32 window from outside, as a user would: finds it by its
// title, clicks through the button itself, reads the list through the list box.
//
//   window_driver scan VELORN_EXE OUT_FILE [READY_FILE GO_FILE]
//       clicks Start Scan, clicks again while the scan runs, waits for the done
//       line and writes every list line (UTF-8) to OUT_FILE; prints where the
//       list and the notice below it sit, and each row of the notice after
//       "notice: "; with READY_FILE it then creates it and waits for GO_FILE (a
//       screenshot is taken between); closes the window and expects the program
//       to end.
//   window_driver close-mid-scan VELORN_EXE
//       closes the window while the first port is being probed: the program must
//       end without listing a later port or the done line.
//   window_driver keyboard VELORN_EXE
//       the keyboard alone: the list has the focus at start, Tab moves it to
//       Start Scan, Space scans; after the scan the button has the focus back
//       and Space scans again.
//   window_driver pick PICK_PROBE_EXE START_PORT CHOICE [READY_FILE GO_FILE]
//       the picker of a component at START_PORT: prints its items and the one
//       preselected, chooses COM<CHOICE> (0: Cancel) and prints what Pick returned.
// Exit status 0 when every check held; the reasons otherwise on stderr.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/vcl/sysutils.h"

namespace {

using Clock = std::chrono::steady_clock;

int g_failures = 0;

void fail(const std::string& what) {
  std::fprintf(stderr, "FAIL: %s\n", what.c_str());
  ++g_failures;
}

bool waitFor(const std::function<bool()>& done, int seconds) {
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

struct Process {
  PROCESS_INFORMATION info{};
  explicit Process(std::wstring commandLine) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info))
      fail("cannot start " + velorn::wideToUtf8(commandLine));
  }
  ~Process() {
    if (!info.hProcess) return;
    if (WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info.hProcess, 99);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
  }
  /// @return the exit code, or -1 when it did not end within @p seconds.
  long waitExit(int seconds) const {
    if (WaitForSingleObject(info.hProcess, static_cast<DWORD>(seconds) * 1000) != WAIT_OBJECT_0)
      return -1;
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    return static_cast<long>(code);
  }
};

HWND findTopLevel(const wchar_t* cls, const wchar_t* title) {
  HWND found = nullptr;
  waitFor([&] { return (found = FindWindowW(cls, title)) != nullptr && IsWindowVisible(found); },
          60);
  return found;
}

// Cross-process reads: the window's thread answers between its pumps.
bool sendTimeout(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  DWORD_PTR r = 0;
  if (!SendMessageTimeoutW(hwnd, msg, wp, lp, SMTO_NORMAL, 5000, &r)) return false;
  result = static_cast<LRESULT>(r);
  return true;
}

bool readItems(HWND list, UINT countMsg, UINT lenMsg, UINT textMsg,
               std::vector<std::wstring>& items) {
  LRESULT count = 0;
  if (!sendTimeout(list, countMsg, 0, 0, count) || count < 0) return false;
  items.clear();
  for (LRESULT i = 0; i < count; ++i) {
    LRESULT len = 0;
    if (!sendTimeout(list, lenMsg, static_cast<WPARAM>(i), 0, len) || len < 0) return false;
    std::wstring text(static_cast<std::size_t>(len) + 1, L'\0');
    LRESULT got = 0;
    if (!sendTimeout(list, textMsg, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()),
                     got) ||
        got < 0)
      return false;
    text.resize(static_cast<std::size_t>(got));
    items.push_back(text);
  }
  return true;
}

bool readList(HWND list, std::vector<std::wstring>& items) {
  return readItems(list, LB_GETCOUNT, LB_GETTEXTLEN, LB_GETTEXT, items);
}

void click(HWND button) {
  // Posted, not sent: the click starts a scan that runs inside the window's handler.
  SendNotifyMessageW(button, BM_CLICK, 0, 0);
}

void handshake(int argc, wchar_t** argv, int at) {
  if (argc <= at + 1) return;
  std::ofstream(argv[at]) << "ready\n";
  if (!waitFor([&] { return GetFileAttributesW(argv[at + 1]) != INVALID_FILE_ATTRIBUTES; }, 60))
    fail("no go after ready");
}

struct MainWindow {
  HWND window = nullptr, button = nullptr, list = nullptr, notice = nullptr;
  bool find() {
    window = findTopLevel(L"TMainForm", L"Velorn");
    if (!window) return fail("no window titled Velorn"), false;
    button = FindWindowExW(window, nullptr, L"Button", L"Start Scan");
    list = FindWindowExW(window, nullptr, L"ListBox", nullptr);
    notice = FindWindowExW(window, nullptr, L"Edit", nullptr);
    if (!button || !list) return fail("no Start Scan button or no list box"), false;
    if (!notice) return fail("no notice control"), false;
    RECT client{};
    GetClientRect(window, &client);
    std::printf("client area %ldx%ld\n", client.right, client.bottom);
    return true;
  }
};

// "list at 2,49 383x368": where @p control sits in its parent's client area.
void printPlace(const char* name, HWND parent, HWND control) {
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
  std::printf("%s at %ld,%ld %ldx%ld\n", name, r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// The notice as a user sees it: nothing while hidden, else its rows.
void printNotice(const MainWindow& w) {
  RECT client{};
  GetClientRect(w.window, &client);
  std::printf("client area after the scan %ldx%ld\n", client.right, client.bottom);
  printPlace("list", w.window, w.list);
  if (!IsWindowVisible(w.notice)) return;
  printPlace("notice", w.window, w.notice);
  LRESULT len = 0;
  if (!sendTimeout(w.notice, WM_GETTEXTLENGTH, 0, 0, len) || len < 0)
    return fail("cannot read the notice");
  std::wstring text(static_cast<std::size_t>(len) + 1, L'\0');
  LRESULT got = 0;
  if (!sendTimeout(w.notice, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), got))
    return fail("cannot read the notice");
  text.resize(static_cast<std::size_t>(got));
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find(L"\r\n", start);
    if (end == std::wstring::npos) end = text.size();
    std::printf("notice: %s\n", velorn::wideToUtf8(text.substr(start, end - start)).c_str());
    start = end + 2;
  }
}

int count(const std::vector<std::wstring>& items, const std::wstring& line) {
  int n = 0;
  for (const auto& item : items) n += item == line;
  return n;
}

// The port of the last "Port # n," line of @p items; @p otherwise when none.
int lastPort(const std::vector<std::wstring>& items, int otherwise) {
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    int n = 0;
    if (std::swscanf(it->c_str(), L"Port # %d,", &n) == 1) return n;
  }
  return otherwise;
}

bool hasPortAbove(const std::vector<std::wstring>& items, int port) {
  for (const auto& item : items) {
    int n = 0;
    if (std::swscanf(item.c_str(), L"Port # %d,", &n) == 1 && n > port) return true;
  }
  return false;
}

int scan(int argc, wchar_t** argv) {
  Process velorn(std::wstring(L"\"") + argv[2] + L"\"");
  MainWindow w;
  if (!w.find()) return 1;
  click(w.button);
  if (!waitFor([&] { return !IsWindowEnabled(w.button); }, 30)) fail("Start Scan stays enabled");
  click(w.button);  // during the scan: must start nothing
  std::vector<std::wstring> items;
  if (!waitFor(
          [&] {
            return readList(w.list, items) && !items.empty() &&
                   items.back() == L"Done Scanning Ports.";
          },
          300))
    fail("no done line");
  if (!waitFor([&] { return IsWindowEnabled(w.button) != FALSE; }, 30))
    fail("Start Scan stays disabled after the scan");
  if (count(items, L"Starting Scan...") != 1) fail("a second scan started");
  printNotice(w);
  std::ofstream out(argv[3], std::ios::binary);
  for (const auto& item : items) out << velorn::wideToUtf8(item) << '\n';
  out.close();
  handshake(argc, argv, 4);
  PostMessageW(w.window, WM_CLOSE, 0, 0);
  if (velorn.waitExit(30) != 0) fail("velorn did not end cleanly after its window closed");
  return g_failures ? 1 : 0;
}

int closeMidScan(wchar_t** argv) {
  Process velorn(std::wstring(L"\"") + argv[2] + L"\"");
  MainWindow w;
  if (!w.find()) return 1;
  click(w.button);
  std::vector<std::wstring> items;
  int firstPort = 0;
  if (!waitFor(
          [&] {
            return readList(w.list, items) && !items.empty() &&
                   std::swscanf(items.back().c_str(), L"Port # %d,", &firstPort) == 1;
          },
          60))
    return fail("no port line"), 1;
  const auto asked = Clock::now();
  PostMessageW(w.window, WM_CLOSE, 0, 0);
  // The close is queued from here on, and the scan takes it at its next pump,
  // before another rate or port: the list may still finish the port it shows
  // now, never start a later one. What it showed before the post says less on
  // a busy machine, where the scan can move on between that read and the post.
  std::vector<std::wstring> last = items;
  if (IsWindow(w.list) && readList(w.list, items)) {
    last = items;
    firstPort = lastPort(items, firstPort);
  }
  // Whatever the list still shows until the window goes.
  while (IsWindow(w.list) && readList(w.list, items)) last = items;
  const long code = velorn.waitExit(60);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
  std::printf("closed while probing COM%d; the program ended %lld ms later\n", firstPort,
              static_cast<long long>(ms));
  if (code != 0) fail("velorn did not end cleanly (" + std::to_string(code) + ")");
  if (hasPortAbove(last, firstPort)) fail("the scan went on to a later port after the close");
  if (count(last, L"Done Scanning Ports.")) fail("the scan ran to its end after the close");
  return g_failures ? 1 : 0;
}

// The control with the keyboard focus in @p window's thread (GetFocus answers
// only for the caller's own thread).
HWND focusOf(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  const DWORD thread = GetWindowThreadProcessId(window, nullptr);
  return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

// A key pressed and released on whatever has the focus, through the window's
// own message loop (which moves the focus on Tab, as a dialog's does).
void press(HWND window, WPARAM key) {
  HWND target = focusOf(window);
  if (!target) return fail("a key with the focus nowhere");
  PostMessageW(target, WM_KEYDOWN, key, 1);
  PostMessageW(target, WM_KEYUP, key, 1 | (1u << 30) | (1u << 31));
}

int keyboard(wchar_t** argv) {
  Process velorn(std::wstring(L"\"") + argv[2] + L"\"");
  MainWindow w;
  if (!w.find()) return 1;
  if (!waitFor([&] { return focusOf(w.window) == w.list; }, 30))
    return fail("the list does not have the focus at start"), 1;
  press(w.window, VK_TAB);
  if (!waitFor([&] { return focusOf(w.window) == w.button; }, 30))
    return fail("Tab does not move the focus to Start Scan"), 1;
  std::vector<std::wstring> items;
  for (int scans = 1; scans <= 2; ++scans) {
    press(w.window, VK_SPACE);
    if (!waitFor(
            [&] {
              return readList(w.list, items) && count(items, L"Done Scanning Ports.") == scans;
            },
            300))
      return fail("Space on Start Scan did not scan (scan " + std::to_string(scans) + ")"), 1;
    if (!waitFor([&] { return IsWindowEnabled(w.button) && focusOf(w.window) == w.button; }, 30))
      return fail("Start Scan does not have the focus back after the scan"), 1;
    std::printf("scan %d from the keyboard; the focus is back on Start Scan\n", scans);
  }
  PostMessageW(w.window, WM_CLOSE, 0, 0);
  if (velorn.waitExit(30) != 0) fail("velorn did not end cleanly after its window closed");
  return g_failures ? 1 : 0;
}

int pick(int argc, wchar_t** argv) {
  Process probe(std::wstring(L"\"") + argv[2] + L"\" " + argv[3]);
  const int choice = _wtoi(argv[4]);
  HWND dialog = findTopLevel(L"#32770", L"Select Serial Port");
  if (!dialog) return fail("no dialog titled Select Serial Port"), 1;
  HWND combo = FindWindowExW(dialog, nullptr, L"ComboBox", nullptr);
  HWND ok = GetDlgItem(dialog, IDOK);
  HWND cancel = GetDlgItem(dialog, IDCANCEL);
  if (!combo || !ok || !cancel) return fail("the dialog lacks its list or buttons"), 1;
  std::vector<std::wstring> items;
  if (!readItems(combo, CB_GETCOUNT, CB_GETLBTEXTLEN, CB_GETLBTEXT, items))
    fail("cannot read the list");
  std::printf("items:");
  for (const auto& item : items) std::printf(" %s", velorn::wideToUtf8(item).c_str());
  LRESULT selected = -1;
  sendTimeout(combo, CB_GETCURSEL, 0, 0, selected);
  std::printf("\nselected: %s\n",
              selected >= 0 && selected < static_cast<LRESULT>(items.size())
                  ? velorn::wideToUtf8(items[static_cast<std::size_t>(selected)]).c_str()
                  : "none");
  handshake(argc, argv, 5);
  if (choice > 0) {
    const std::wstring wanted = L"COM" + std::to_wstring(choice);
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i] == wanted) SendMessageW(combo, CB_SETCURSEL, i, 0);
    click(ok);
  } else {
    click(cancel);
  }
  const long code = probe.waitExit(30);
  std::printf("Pick returned port %ld\n", code);
  return g_failures ? 1 : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 2 ? argv[1] : L"";
  if (mode == L"scan" && argc >= 4) return scan(argc, argv);
  if (mode == L"close-mid-scan") return closeMidScan(argv);
  if (mode == L"keyboard") return keyboard(argv);
  if (mode == L"pick" && argc >= 5) return pick(argc, argv);
  std::fputs("usage: window_driver scan|close-mid-scan|pick ... (see the source)\n", stderr);
  return 2;
}
