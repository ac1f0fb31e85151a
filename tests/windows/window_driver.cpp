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
//   window_driver offer VELORN_EXE SCANNED_FILE PLUGGED_FILE [READY_FILE GO_FILE]
//       after a scan, creates SCANNED_FILE and waits for PLUGGED_FILE (a port
//       made to appear meanwhile); the offer beside Start Scan must then show
//       "COM14 appeared:" and "Probe it" with the list and the button as they
//       were (READY_FILE, GO_FILE: a screenshot between); its button must
//       append COM14's lines, and the offer go.
//   window_driver close-mid-scan VELORN_EXE
//       closes the window while the first port is being probed: the program must
//       end without listing a later port or the done line.
//   window_driver keyboard VELORN_EXE
//       the keyboard alone: the list has the focus at start, Tab moves it to
//       Start Scan, Space scans; after the scan the button has the focus back
//       and Space scans again.
//   window_driver tools VELORN_EXE SAVE_FILE [READY_FILE GO_FILE]
//       the list's tools after a scan, with real keys and mouse clicks: Ctrl+A and
//       Ctrl+C, Ctrl+C on two lines, Ctrl+Shift+C from the button, each read back
//       from the clipboard; the context menu's commands; Ctrl+S through the Save
//       As dialog into SAVE_FILE; the tooltip of a line wider than the list and
//       none for a short one. With READY_FILE, the context menu stays open for a
//       screenshot until GO_FILE.
//   window_driver pick PICK_PROBE_EXE START_PORT CHOICE [READY_FILE GO_FILE]
//       the picker of a component at START_PORT: prints its items and the one
//       preselected, chooses COM<CHOICE> (0: Cancel) and prints what Pick returned.
//   window_driver setup SETUP_EXE TITLE READY_FILE GO_FILE
//       clicks through the installer titled TITLE: prints each page's texts and
//       has it photographed (see setup()), Finish with Run Velorn checked must
//       start the window, which it then closes.
// Exit status 0 when every check held; the reasons otherwise on stderr.
#include <windows.h>
// windows.h first
#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/listtext.h"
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

std::wstring windowText(HWND w);

// The offer's text and button: the window's Static, and the Button that is not Start Scan.
struct OfferControls {
  HWND text = nullptr, button = nullptr;
  bool find(const MainWindow& w) {
    text = FindWindowExW(w.window, nullptr, L"Static", nullptr);
    for (HWND b = FindWindowExW(w.window, nullptr, L"Button", nullptr); b;
         b = FindWindowExW(w.window, b, L"Button", nullptr))
      if (b != w.button) button = b;
    return text && button;
  }
  bool shows(const std::wstring& what, const std::wstring& action) const {
    return IsWindowVisible(text) && IsWindowVisible(button) && windowText(text) == what &&
           windowText(button) == action;
  }
};

RECT placeOf(HWND parent, HWND control) {
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

bool sameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

int offer(int argc, wchar_t** argv) {
  Process velorn(std::wstring(L"\"") + argv[2] + L"\"");
  MainWindow w;
  OfferControls o;
  if (!w.find()) return 1;
  if (!o.find(w)) return fail("no offer controls"), 1;
  click(w.button);
  std::vector<std::wstring> scanned;
  if (!waitFor(
          [&] {
            return IsWindowEnabled(w.button) && readList(w.list, scanned) && !scanned.empty() &&
                   scanned.back() == L"Done Scanning Ports.";
          },
          300))
    return fail("no done line"), 1;
  if (IsWindowVisible(o.text) || IsWindowVisible(o.button)) fail("an offer before any port came");
  const RECT list = placeOf(w.window, w.list), button = placeOf(w.window, w.button);
  handshake(argc, argv, 3);
  if (!waitFor([&] { return o.shows(L"COM14 appeared:", L"Probe it"); }, 60))
    return fail("no offer for COM14: '" + velorn::wideToUtf8(windowText(o.text)) + "'"), 1;
  printPlace("offer text", w.window, o.text);
  printPlace("offer button", w.window, o.button);
  std::vector<std::wstring> items;
  if (!readList(w.list, items) || items != scanned) fail("the list changed with the offer");
  if (!sameRect(placeOf(w.window, w.list), list) || !sameRect(placeOf(w.window, w.button), button))
    fail("the list or Start Scan moved for the offer");
  RECT overlap{}, text = placeOf(w.window, o.text), probe = placeOf(w.window, o.button);
  for (const RECT& r : {text, probe})
    if (IntersectRect(&overlap, &r, &list) || IntersectRect(&overlap, &r, &button))
      fail("the offer covers the list or Start Scan");
  if (windowText(w.button) != L"Start Scan") fail("Start Scan's caption changed");
  handshake(argc, argv, 5);
  click(o.button);
  const std::wstring last = L"Port # 14, Baud Rate: 115200, No Response.";
  if (!waitFor([&] { return readList(w.list, items) && !items.empty() && items.back() == last; },
               120))
    return fail("COM14's lines did not come"), 1;
  const std::vector<std::wstring> added(items.begin() + static_cast<long>(scanned.size()),
                                        items.end());
  for (const auto& line : added) std::printf("added: %s\n", velorn::wideToUtf8(line).c_str());
  if (added.size() != 6 || added[1] != L"Port # 14, Baud Rate: 9600, Response: ACME,W14,14,1.0")
    fail("Probe it did not append COM14's six lines alone");
  if (!waitFor([&] { return !IsWindowVisible(o.button); }, 30))
    fail("the offer stays after it was taken");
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

// Real input, as the system queues it from the keyboard and mouse: the window
// reads the Ctrl and Shift state from it, which posted messages do not set.
void sendKeys(std::initializer_list<WORD> held, WORD key) {
  std::vector<INPUT> input;
  auto add = [&](WORD vk, bool up) {
    INPUT i{};
    i.type = INPUT_KEYBOARD;
    i.ki.wVk = vk;
    i.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    input.push_back(i);
  };
  for (WORD vk : held) add(vk, false);
  add(key, false);
  add(key, true);
  for (auto it = std::rbegin(held); it != std::rend(held); ++it) add(*it, true);
  SendInput(static_cast<UINT>(input.size()), input.data(), sizeof(INPUT));
}

// The mouse moved to @p at as a user moves it (a WM_MOUSEMOVE follows, which a
// warp of the cursor does not promise).
void moveMouse(POINT at) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = MulDiv(at.x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
  input.mi.dy = MulDiv(at.y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
  input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  SendInput(1, &input, sizeof(INPUT));
}

// Moves the focus with Tab, as a user does, until @p control has it.
bool tabTo(HWND window, HWND control) {
  for (int tabs = 0; tabs < 4 && focusOf(window) != control; ++tabs) {
    sendKeys({}, VK_TAB);
    waitFor([&] { return focusOf(window) == control; }, 2);
  }
  if (focusOf(window) == control) return true;
  return fail("Tab does not reach a control"), false;
}

void rightClick(POINT at) {
  moveMouse(at);
  INPUT input[2]{};
  input[0].type = input[1].type = INPUT_MOUSE;
  input[0].mi.dwFlags = MOUSEEVENTF_RIGHTDOWN;
  input[1].mi.dwFlags = MOUSEEVENTF_RIGHTUP;
  SendInput(2, input, sizeof(INPUT));
}

std::wstring clipboardText() {
  std::wstring text = L"(no text)";
  if (!OpenClipboard(nullptr)) return L"(clipboard busy)";
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT))
    if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = chars;
      GlobalUnlock(data);
    }
  CloseClipboard();
  return text;
}

void setClipboardText(const std::wstring& text) {
  if (!OpenClipboard(nullptr)) return fail("cannot open the clipboard");
  EmptyClipboard();
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  std::memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(memory);
  SetClipboardData(CF_UNICODETEXT, memory);
  CloseClipboard();
}

// The lines as the clipboard must hold them: CR LF after each.
std::wstring crlfText(const std::vector<std::wstring>& lines) {
  std::wstring text;
  for (const auto& line : lines) text += line + L"\r\n";
  return text;
}

// @p text with its line ends shown, as far as @p length characters from @p from.
std::string excerpt(const std::wstring& text, std::size_t from, std::size_t length) {
  std::string out;
  for (const wchar_t c : text.substr(std::min(from, text.size()), length))
    out += c == L'\r' ? "\\r" : c == L'\n' ? "\\n" : velorn::wideToUtf8(std::wstring(1, c));
  return out;
}

// Waits until the clipboard holds @p expected; says where it differs otherwise.
void expectClipboard(const std::wstring& expected, const std::string& what) {
  std::wstring got;
  if (waitFor([&] { return (got = clipboardText()) == expected; }, 10)) {
    std::printf("%s: the clipboard holds the %zu expected characters\n", what.c_str(),
                expected.size());
    return;
  }
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  const std::size_t from = at < 20 ? 0 : at - 20;
  fail(what + ": the clipboard holds " + std::to_string(got.size()) + " characters, not " +
       std::to_string(expected.size()) + "; from character " + std::to_string(from) + ": \"" +
       excerpt(got, from, 60) + "\", not \"" + excerpt(expected, from, 60) + "\"");
}

std::vector<int> selection(HWND list) {
  LRESULT count = 0;
  std::vector<int> rows;
  if (!sendTimeout(list, LB_GETCOUNT, 0, 0, count)) return rows;
  for (LRESULT i = 0; i < count; ++i) {
    LRESULT selected = 0;
    if (sendTimeout(list, LB_GETSEL, static_cast<WPARAM>(i), 0, selected) && selected > 0)
      rows.push_back(static_cast<int>(i));
  }
  return rows;
}

void select(HWND list, std::initializer_list<int> rows) {
  SendMessageW(list, LB_SETSEL, FALSE, -1);
  for (int row : rows) SendMessageW(list, LB_SETSEL, TRUE, row);
}

// The screen point in the middle of the list's item @p row, scrolled into view.
POINT itemPoint(HWND list, int row) {
  SendMessageW(list, LB_SETTOPINDEX, static_cast<WPARAM>(row), 0);
  const LRESULT height = SendMessageW(list, LB_GETITEMHEIGHT, 0, 0);
  const LRESULT top = SendMessageW(list, LB_GETTOPINDEX, 0, 0);
  POINT at{20, static_cast<LONG>((row - top) * height + height / 2)};
  MapWindowPoints(list, HWND_DESKTOP, &at, 1);
  return at;
}

// The popup menu of the window's thread, once it shows.
HWND openMenu(DWORD thread) {
  HWND menu = nullptr;
  waitFor(
      [&] {
        menu = nullptr;
        for (HWND w = FindWindowExW(nullptr, nullptr, L"#32768", nullptr); w;
             w = FindWindowExW(nullptr, w, L"#32768", nullptr))
          if (IsWindowVisible(w) && GetWindowThreadProcessId(w, nullptr) == thread) menu = w;
        return menu != nullptr;
      },
      10);
  return menu;
}

// Right-clicks the list's item @p row and chooses the menu command of @p mnemonic.
bool menuCommand(const MainWindow& w, int row, WORD mnemonic, const char* name, int argc = 0,
                 wchar_t** argv = nullptr) {
  rightClick(itemPoint(w.list, row));
  HWND menu = openMenu(GetWindowThreadProcessId(w.window, nullptr));
  if (!menu) return fail(std::string("no context menu for ") + name), false;
  handshake(argc, argv, 4);  // the screenshot, once
  sendKeys({}, mnemonic);
  if (!waitFor([&] { return !IsWindowVisible(menu); }, 10))
    return fail(std::string("the context menu stays open after ") + name), false;
  return true;
}

// The visible tooltip of the window's thread, or null.
HWND shownTip(DWORD thread) {
  for (HWND w = FindWindowExW(nullptr, nullptr, TOOLTIPS_CLASSW, nullptr); w;
       w = FindWindowExW(nullptr, w, TOOLTIPS_CLASSW, nullptr))
    if (IsWindowVisible(w) && GetWindowThreadProcessId(w, nullptr) == thread) return w;
  return nullptr;
}

std::wstring windowText(HWND w) {
  LRESULT len = 0;
  if (!sendTimeout(w, WM_GETTEXTLENGTH, 0, 0, len) || len < 0) return L"(unreadable)";
  std::wstring text(static_cast<std::size_t>(len) + 1, L'\0');
  LRESULT got = 0;
  if (!sendTimeout(w, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), got))
    return L"(unreadable)";
  text.resize(static_cast<std::size_t>(got));
  return text;
}

// EnumChildWindows' callback: stops at the first edit that takes text. A
// function, not a lambda: on 32-bit Windows the callback is stdcall, which a
// lambda cannot be.
BOOL CALLBACK firstWritableEdit(HWND child, LPARAM found) {
  wchar_t cls[16] = {};
  GetClassNameW(child, cls, 16);
  if (_wcsicmp(cls, L"Edit") != 0 || !IsWindowVisible(child) || !IsWindowEnabled(child) ||
      (GetWindowLongW(child, GWL_STYLE) & ES_READONLY))
    return TRUE;
  *reinterpret_cast<HWND*>(found) = child;
  return FALSE;
}

// The Save As dialog answered as a user does: a name typed into its file name
// field, then Save.
bool answerSaveDialog(const std::wstring& path) {
  HWND dialog = findTopLevel(L"#32770", L"Save the list");
  if (!dialog) return fail("Ctrl+S opened no dialog titled Save the list"), false;
  // The file name field: the first edit that takes text (Windows' and Wine's
  // dialogs differ in how deep it sits and under which id).
  HWND name = nullptr;
  waitFor(
      [&] {
        EnumChildWindows(dialog, firstWritableEdit, reinterpret_cast<LPARAM>(&name));
        return name != nullptr;
      },
      10);
  if (!name) return fail("the Save As dialog has no file name field"), false;
  const std::wstring shown = windowText(name);
  if (shown != L"velorn-scan.txt")
    fail("the Save As dialog proposes \"" + velorn::wideToUtf8(shown) + "\", not velorn-scan.txt");
  SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
  click(GetDlgItem(dialog, IDOK));
  if (!waitFor([&] { return !IsWindow(dialog); }, 30))
    return fail("the Save As dialog stays open after Save"), false;
  return true;
}

std::string fileBytes(const wchar_t* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int tools(int argc, wchar_t** argv) {
  Process velorn(std::wstring(L"\"") + argv[2] + L"\"");
  MainWindow w;
  if (!w.find()) return 1;
  const DWORD thread = GetWindowThreadProcessId(w.window, nullptr);
  click(w.button);
  std::vector<std::wstring> items;
  if (!waitFor(
          [&] {
            return readList(w.list, items) && !items.empty() &&
                   items.back() == L"Done Scanning Ports." && IsWindowEnabled(w.button);
          },
          300))
    return fail("no done line"), 1;
  if (items.size() < 6) return fail("too few lines to pick from"), 1;
  SetForegroundWindow(w.window);
  if (!waitFor([&] { return GetForegroundWindow() == w.window; }, 10))
    return fail("the window does not come to the foreground"), 1;
  tabTo(w.window, w.list);

  setClipboardText(L"before");
  sendKeys({VK_CONTROL}, 'A');
  if (!waitFor([&] { return selection(w.list).size() == items.size(); }, 10))
    fail("Ctrl+A did not select every line");
  sendKeys({VK_CONTROL}, 'C');
  expectClipboard(crlfText(items), "Ctrl+A, Ctrl+C");

  // Selected one after the other, copied in list order.
  select(w.list, {4, 2});
  sendKeys({VK_CONTROL}, 'C');
  expectClipboard(crlfText({items[2], items[4]}), "Ctrl+C on two lines");

  // The keys are the window's, wherever the focus is.
  select(w.list, {1});
  tabTo(w.window, w.button);
  setClipboardText(L"before");
  sendKeys({VK_CONTROL, VK_SHIFT}, 'C');
  expectClipboard(crlfText(items), "Ctrl+Shift+C on the button");
  setClipboardText(L"before");
  sendKeys({VK_CONTROL}, 'C');
  expectClipboard(crlfText({items[1]}), "Ctrl+C on the button");
  tabTo(w.window, w.list);

  // In the notice below the list, Ctrl+A and Ctrl+C are the notice's own.
  tabTo(w.window, w.notice);
  setClipboardText(L"before");
  sendKeys({VK_CONTROL}, 'A');
  sendKeys({VK_CONTROL}, 'C');
  expectClipboard(windowText(w.notice), "Ctrl+A, Ctrl+C in the notice");
  tabTo(w.window, w.list);

  // The context menu: a right click on a line not selected selects it alone;
  // on a selected one it keeps the selection.
  select(w.list, {0, 1});
  setClipboardText(L"before");
  if (menuCommand(w, 3, 'C', "Copy", argc, argv))
    expectClipboard(crlfText({items[3]}), "menu Copy");
  select(w.list, {0, 1});
  setClipboardText(L"before");
  if (menuCommand(w, 1, 'C', "Copy"))
    expectClipboard(crlfText({items[0], items[1]}), "menu Copy on the selection");
  setClipboardText(L"before");
  if (menuCommand(w, 2, 'L', "Copy All")) expectClipboard(crlfText(items), "menu Copy All");
  if (menuCommand(w, 2, 'A', "Select All") &&
      !waitFor([&] { return selection(w.list).size() == items.size(); }, 10))
    fail("menu Select All did not select every line");

  // Save: Ctrl+S, the dialog, the file; then the menu's Save over it.
  std::string expected;
  for (const auto& item : items) expected += velorn::wideToUtf8(item) + '\n';
  DeleteFileW(argv[3]);
  sendKeys({VK_CONTROL}, 'S');
  if (answerSaveDialog(argv[3])) {
    if (!waitFor([&] { return fileBytes(argv[3]) == expected; }, 10))
      fail("the saved file is not the list's lines, UTF-8, LF after each");
    else
      std::printf("Ctrl+S saved the %zu lines\n", items.size());
  }

  // The tooltip: a line wider than the list shows whole in it; a short one has
  // none. The bench's lines all fit the list as laid out, so the list is made
  // narrower than the instrument's line and wider than the done line.
  std::size_t wide = 0;
  while (wide < items.size() && items[wide].find(L"Response: ACME,X1") == std::wstring::npos)
    ++wide;
  if (wide == items.size()) return fail("no line of the instrument on COM3"), 1;
  RECT place{};
  GetWindowRect(w.list, &place);
  MapWindowPoints(HWND_DESKTOP, w.window, reinterpret_cast<POINT*>(&place), 2);
  SetWindowPos(w.list, nullptr, 0, 0, 150, place.bottom - place.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  POINT wideLine = itemPoint(w.list, static_cast<int>(wide));
  moveMouse(wideLine);
  Sleep(100);
  ++wideLine.x;  // and rests there
  moveMouse(wideLine);
  HWND tip = nullptr;
  if (!waitFor([&] { return (tip = shownTip(thread)) != nullptr; }, 10)) {
    fail("no tooltip over a line wider than the list: " + velorn::wideToUtf8(items[wide]));
  } else {
    const std::u16string line(items[wide].begin(), items[wide].end());
    const std::u16string want = velorn::tipText(line);
    const std::wstring got = windowText(tip);
    if (got != std::wstring(want.begin(), want.end()))
      fail("the tooltip shows \"" + velorn::wideToUtf8(got) + "\"");
    else
      std::printf("the tooltip shows the wide line whole\n");
  }
  const int last = static_cast<int>(items.size()) - 1;  // "Done Scanning Ports."
  const POINT shortLine = itemPoint(w.list, last);
  moveMouse(shortLine);
  Sleep(3000);  // longer than the tip's delay: it would be showing by now
  if (HWND shown = shownTip(thread))
    fail("a tooltip over a short line: " + velorn::wideToUtf8(windowText(shown)));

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

BOOL CALLBACK collectChild(HWND child, LPARAM into) {
  reinterpret_cast<std::vector<HWND>*>(into)->push_back(child);
  return TRUE;
}

// Every visible control under @p window, in z-order (which is tab order in a dialog).
std::vector<HWND> visibleChildren(HWND window) {
  std::vector<HWND> all, shown;
  EnumChildWindows(window, collectChild, reinterpret_cast<LPARAM>(&all));
  for (HWND w : all)
    if (IsWindowVisible(w)) shown.push_back(w);
  return shown;
}

std::wstring className(HWND w) {
  wchar_t cls[64] = {};
  GetClassNameW(w, cls, 64);
  return cls;
}

// The installer's page: NSIS shows each as a child dialog of its own window.
HWND installerPage(HWND outer) {
  for (HWND w = FindWindowExW(outer, nullptr, L"#32770", nullptr); w;
       w = FindWindowExW(outer, w, L"#32770", nullptr))
    if (IsWindowVisible(w)) return w;
  return nullptr;
}

// One page as its lines: each text on it, a check box or radio button with
// its state ("[x] Run Velorn"), an edit's contents in angle brackets.
std::vector<std::string> pageLines(HWND outer) {
  std::vector<std::string> lines;
  for (HWND w : visibleChildren(outer)) {
    const std::wstring cls = className(w);
    std::wstring text = windowText(w);
    if (cls == L"#32770" || cls == L"msctls_progress32") continue;
    const LONG picture = GetWindowLongW(w, GWL_STYLE) & SS_TYPEMASK;
    if (_wcsicmp(cls.c_str(), L"Static") == 0 && (picture == SS_ICON || picture == SS_BITMAP))
      continue;
    if (_wcsicmp(cls.c_str(), L"Button") == 0) {
      const LONG style = GetWindowLongW(w, GWL_STYLE) & BS_TYPEMASK;
      if (style == BS_AUTOCHECKBOX || style == BS_CHECKBOX || style == BS_AUTORADIOBUTTON ||
          style == BS_RADIOBUTTON) {
        LRESULT checked = 0;
        sendTimeout(w, BM_GETCHECK, 0, 0, checked);
        text = (checked == BST_CHECKED ? L"[x] " : L"[ ] ") + text;
      } else {
        text = L"button " + text;
      }
    } else if (_wcsicmp(cls.c_str(), L"Edit") == 0) {
      text = L"<" + text + L">";
    }
    if (!text.empty()) lines.push_back(velorn::wideToUtf8(text));
  }
  return lines;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  for (const auto& l : lines)
    if (l == line) return true;
  return false;
}

// Waits until the installer shows a page other than @p last; the installing
// page (the one with the progress bar) is waited through.
HWND nextPage(HWND outer, HWND last) {
  HWND page = nullptr;
  waitFor(
      [&] {
        page = installerPage(outer);
        if (!page || page == last) return false;
        for (HWND w : visibleChildren(page))
          if (className(w) == L"msctls_progress32") return false;
        return true;
      },
      120);
  if (page) std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let it paint
  return page;
}

// Each page told and photographed: READY_FILE gets the page's name, a
// screenshot is taken, GO_FILE comes and is removed; then on to the next page.
void shootPage(wchar_t** argv, const char* name) {
  std::ofstream(argv[4]) << name << "\n";
  if (!waitFor([&] { return GetFileAttributesW(argv[5]) != INVALID_FILE_ATTRIBUTES; }, 60))
    fail("no go after ready");
  DeleteFileW(argv[5]);
}

// The installer as a user clicks through it: each page's texts printed after
// "<page>: " and photographed; Next on each, Finish with Run Velorn checked,
// which must start the window.
int setup(wchar_t** argv) {
  Process installer(std::wstring(L"\"") + argv[2] + L"\"");
  HWND outer = findTopLevel(L"#32770", argv[3]);
  if (!outer) return fail("no installer window titled " + velorn::wideToUtf8(argv[3])), 1;
  HWND next = GetDlgItem(outer, IDOK);
  HWND page = nullptr;
  for (const char* name : {"welcome", "install-mode", "directory", "finish"}) {
    page = nextPage(outer, page);
    if (!page) return fail(std::string("the installer did not come to its ") + name + " page"), 1;
    const auto lines = pageLines(outer);
    for (const auto& line : lines) std::printf("%s: %s\n", name, line.c_str());
    std::fflush(stdout);
    shootPage(argv, name);
    if (std::string(name) == "finish" && !hasLine(lines, "[x] Run Velorn"))
      fail("the finish page has no Run Velorn checked");
    PostMessageW(outer, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(next));
  }
  if (installer.waitExit(60) != 0) fail("the installer did not end with 0 after Finish");
  HWND window = findTopLevel(L"TMainForm", L"Velorn");
  if (!window) return fail("Finish with Run Velorn started no window titled Velorn"), 1;
  std::printf("Run Velorn started the window\n");
  PostMessageW(window, WM_CLOSE, 0, 0);
  if (!waitFor([&] { return !IsWindow(window); }, 30)) fail("the started window did not close");
  return g_failures ? 1 : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 2 ? argv[1] : L"";
  if (mode == L"scan" && argc >= 4) return scan(argc, argv);
  if (mode == L"close-mid-scan") return closeMidScan(argv);
  if (mode == L"offer" && argc >= 5) return offer(argc, argv);
  if (mode == L"keyboard") return keyboard(argv);
  if (mode == L"tools" && argc >= 4) return tools(argc, argv);
  if (mode == L"pick" && argc >= 5) return pick(argc, argv);
  if (mode == L"setup" && argc >= 6) return setup(argv);
  std::fputs(
      "usage: window_driver scan|close-mid-scan|keyboard|tools|pick|setup ... (see the source)\n",
      stderr);
  return 2;
}
