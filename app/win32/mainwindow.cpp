#include "app/win32/mainwindow.h"

#include <commctrl.h>
#include <commdlg.h>
#include <windowsx.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "app/listtext.h"
#include "app/win32/widetext.h"
#include "app/win32/win32ui.h"
#include "platform/failure.h"
#include "platform/vcl/sysutils.h"
#include "serial/win32/dpi.h"

namespace {

constexpr wchar_t kClassName[] = L"TMainForm";
constexpr int kResponseListId = 100;
constexpr int kStartScanbtnId = 101;
constexpr int kScanNoticeId = 102;
constexpr int kPortOfferTextId = 103;
constexpr int kPortOfferbtnId = 104;
constexpr UINT_PTR kPortCheckTimer = 1;
constexpr int kClientWidth = 388;  // design pixels at 96 dpi
constexpr int kClientHeight = 420;
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
// The list's commands, from the keys and the context menu alike.
constexpr WORD kCopyCmd = 200;
constexpr WORD kCopyAllCmd = 201;
constexpr WORD kSelectAllCmd = 202;
constexpr WORD kSaveCmd = 203;

ATOM registerClass(WNDPROC proc) {
  // The static initialiser runs once, so a second window reuses the atom; registering the same
  // class name again would fail.
  static const ATOM atom = [proc] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1));
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    // Win32 takes a system colour index plus one here, which keeps index 0 apart from a null
    // brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc);
  }();
  return atom;
}

}  // namespace

MainWindow::MainWindow() : m_form(*this) {
  registerClass(&MainWindow::windowProc);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  m_hwnd = CreateWindowExW(0, kClassName, L"Velorn", kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                           kClientWidth, kClientHeight, nullptr, nullptr, instance, this);
  // Created in tab order: the list first, then the button.
  ResponseList = CreateWindowExW(WS_EX_CLIENTEDGE, L"LISTBOX", nullptr,
                                 WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL |
                                     LBS_NOINTEGRALHEIGHT | LBS_EXTENDEDSEL,
                                 0, 0, 0, 0, m_hwnd,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(kResponseListId)),
                                 instance, nullptr);
  StartScanbtn = CreateWindowExW(
      0, L"BUTTON", L"Start Scan", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0, 0,
      m_hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kStartScanbtnId)), instance, nullptr);
  // Ours, not the described window's: shown only when a scan has something to tell.
  ScanNotice = CreateWindowExW(
      WS_EX_CLIENTEDGE, L"EDIT", nullptr,
      WS_CHILD | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 0, 0, 0, 0,
      m_hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kScanNoticeId)), instance, nullptr);
  // Ours too: the offer to probe a port that appeared after a scan, beside the button.
  PortOfferText = CreateWindowExW(
      0, L"STATIC", nullptr, WS_CHILD | SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0, m_hwnd,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kPortOfferTextId)), instance, nullptr);
  PortOfferbtn = CreateWindowExW(
      0, L"BUTTON", nullptr, WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0, 0, m_hwnd,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kPortOfferbtnId)), instance, nullptr);
  if (m_hwnd) SetTimer(m_hwnd, kPortCheckTimer, TMainForm::kPortCheckMs, nullptr);
  createTools();
  applyDpi(velorn::win32::windowDpi(m_hwnd));
  const SIZE frame = designFrame();
  SetWindowPos(m_hwnd, nullptr, 0, 0, frame.cx, frame.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

MainWindow::~MainWindow() {
  if (m_hwnd) DestroyWindow(m_hwnd);
  if (m_font) DeleteObject(m_font);
  if (m_keys) DestroyAcceleratorTable(m_keys);
}

void MainWindow::createTools() {
  if (!m_hwnd) return;
  // The keys belong to the window, whichever control has the focus; the
  // message loops translate them (dispatchDialogKeys).
  ACCEL keys[] = {
      {FVIRTKEY | FCONTROL, 'C', kCopyCmd},
      {FVIRTKEY | FCONTROL | FSHIFT, 'C', kCopyAllCmd},
      {FVIRTKEY | FCONTROL, 'A', kSelectAllCmd},
      {FVIRTKEY | FCONTROL, 'S', kSaveCmd},
  };
  m_keys = CreateAcceleratorTableW(keys, static_cast<int>(std::size(keys)));
  SetPropW(m_hwnd, kWindowKeysProperty, m_keys);

  // One tool for the whole list; its text is asked for when it is about to
  // show, for the item under the mouse then.
  m_tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                          WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, m_hwnd, nullptr, GetModuleHandleW(nullptr),
                          nullptr);
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = m_hwnd;
  tool.uId = reinterpret_cast<UINT_PTR>(ResponseList);
  tool.lpszText = LPSTR_TEXTCALLBACKW;
  SendMessageW(m_tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  // Rows break where the text breaks them, not at a width of the control's.
  SendMessageW(m_tip, TTM_SETMAXTIPWIDTH, 0, 32767);
  SendMessageW(m_tip, TTM_SETDELAYTIME, TTDT_AUTOPOP, 30000);
  // The list tells which item the mouse is over, so that the tip follows it;
  // the notice lets Tab move on (see controlProc).
  for (auto [control, base] : {std::pair{ResponseList, &m_listProc}, {ScanNotice, &m_noticeProc}}) {
    SetWindowLongPtrW(control, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    *base = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MainWindow::controlProc)));
  }
}

void MainWindow::show(int showCommand) {
  ShowWindow(m_hwnd, showCommand);
  UpdateWindow(m_hwnd);
}

void MainWindow::applyDpi(UINT dpi) {
  m_dpi = dpi ? dpi : 96;
  HFONT old = m_font;
  // Tahoma 8 pt: 11 pixels high at 96 dpi.
  m_font = CreateFontW(-MulDiv(8, static_cast<int>(m_dpi), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                       FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Tahoma");
  for (HWND control : {ResponseList, StartScanbtn, ScanNotice, PortOfferText, PortOfferbtn})
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), TRUE);
  SendMessageW(ResponseList, LB_SETITEMHEIGHT, 0, scaled(13));
  if (old) DeleteObject(old);
  // Re-measure the lines for the horizontal scroll range in the new font.
  int widest = 0;
  const auto count = SendMessageW(ResponseList, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    std::wstring text(static_cast<std::size_t>(SendMessageW(ResponseList, LB_GETTEXTLEN, i, 0)),
                      L'\0');
    SendMessageW(ResponseList, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()));
    widest = std::max(widest, textWidth(text));
  }
  widenTo(widest);
}

int MainWindow::textWidth(const std::wstring& text) const {
  HDC dc = GetDC(ResponseList);
  // The DC does not come with the list's font, so it is selected for measuring and the previous
  // one put back before release.
  HGDIOBJ previous = SelectObject(dc, m_font);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, previous);
  ReleaseDC(ResponseList, dc);
  return static_cast<int>(size.cx);
}

void MainWindow::widenTo(int width) {
  m_widestLine = width;
  SendMessageW(ResponseList, LB_SETHORIZONTALEXTENT, m_widestLine + scaled(4), 0);
}

SIZE MainWindow::designFrame() const {
  const int notice = noticeShown() ? kNoticeRoom : 0;
  // At 96 dpi the client area is 388 by 420, or 388 by 485 with the notice; at 144 dpi, 582 by 630
  // without it.
  RECT frame{0, 0, scaled(kClientWidth), scaled(kClientHeight + notice)};
  velorn::win32::adjustWindowRectForDpi(&frame, kStyle, FALSE, 0, m_dpi);
  return {frame.right - frame.left, frame.bottom - frame.top};
}

void MainWindow::layout() {
  RECT client{};
  GetClientRect(m_hwnd, &client);
  // The button keeps its place; the list keeps its margins as the window grows.
  MoveWindow(StartScanbtn, scaled(144), scaled(8), scaled(85), scaled(35), TRUE);
  const int listWidth = std::max<int>(client.right - scaled(2 + 3), scaled(40));
  // The notice, when it shows, sits below the list, which gives it its room.
  const int notice = noticeShown() ? scaled(kNoticeRoom) : 0;
  const int listHeight = std::max<int>(client.bottom - scaled(49 + 3) - notice, scaled(40));
  MoveWindow(ResponseList, scaled(2), scaled(49), listWidth, listHeight, TRUE);
  MoveWindow(ScanNotice, scaled(2), scaled(49) + listHeight + scaled(3), listWidth,
             scaled(kNoticeRoom - 3), TRUE);
  // From beside the button to the list's right edge: the text, then its button.
  const int offerRight = std::max<int>(client.right - scaled(3), scaled(236 + 120));
  MoveWindow(PortOfferbtn, offerRight - scaled(58), scaled(14), scaled(58), scaled(23), TRUE);
  MoveWindow(PortOfferText, scaled(236), scaled(8), offerRight - scaled(58 + 4) - scaled(236),
             scaled(35), TRUE);
}

void MainWindow::addLine(const std::u16string& line) {
  // A huge reply is shown in part, as every view shows it.
  addItem({line, std::nullopt}, toWide(velorn::shownLine(line)));
}

void MainWindow::addCutLine(const std::u16string& line, const velorn::CutReply& cut) {
  addItem({line, cut}, toWide(velorn::shownLine(line, cut)));
}

void MainWindow::addItem(Line line, const std::wstring& shown) {
  if (!m_hwnd) return;
  const LRESULT index =
      SendMessageW(ResponseList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shown.c_str()));
  if (index < 0) return;  // out of memory: the list and m_lines stay in step
  m_lines.push_back(std::move(line));
  SendMessageW(ResponseList, LB_SETTOPINDEX, static_cast<WPARAM>(index), 0);
  if (const int width = textWidth(shown); width > m_widestLine) widenTo(width);
}

std::vector<int> MainWindow::selectedRows() const {
  const LRESULT count = SendMessageW(ResponseList, LB_GETSELCOUNT, 0, 0);
  if (count <= 0) return {};
  std::vector<int> rows(static_cast<std::size_t>(count));
  const LRESULT got = SendMessageW(ResponseList, LB_GETSELITEMS, static_cast<WPARAM>(count),
                                   reinterpret_cast<LPARAM>(rows.data()));
  rows.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::u16string MainWindow::copiedText(const std::vector<int>& rows) const {
  std::vector<std::u16string> lines;
  lines.reserve(rows.size());
  for (const int row : rows) {
    if (row < 0 || static_cast<std::size_t>(row) >= m_lines.size()) continue;
    const Line& line = m_lines[static_cast<std::size_t>(row)];
    for (auto& copied : velorn::copiedLines(line.text, line.cut))
      lines.push_back(std::move(copied));
  }
  return velorn::linesText(lines);
}

void MainWindow::copySelected() {
  const std::vector<int> rows = selectedRows();
  if (!rows.empty()) putOnClipboard(velorn::withCrLf(copiedText(rows)));
}

void MainWindow::copyAll() {
  std::vector<int> rows(m_lines.size());
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int>(i);
  putOnClipboard(velorn::withCrLf(copiedText(rows)));
}

// The notice's selected text, through the same writer as the list's lines:
// the edit's own WM_COPY gives up at once while another program holds the
// clipboard.
void MainWindow::copyNoticeSelection() {
  DWORD from = 0, to = 0;
  SendMessageW(ScanNotice, EM_GETSEL, reinterpret_cast<WPARAM>(&from),
               reinterpret_cast<LPARAM>(&to));
  const int length = GetWindowTextLengthW(ScanNotice);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(ScanNotice, text.data(), length + 1)));
  if (from < to && to <= text.size())
    putOnClipboard(std::u16string(text.begin() + from, text.begin() + to));
}

void MainWindow::selectAll() {
  SendMessageW(ResponseList, LB_SETSEL, TRUE, -1);
}

bool MainWindow::putOnClipboard(const std::u16string& crlf) {
  const SIZE_T bytes = (crlf.size() + 1) * sizeof(char16_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  void* at = memory ? GlobalLock(memory) : nullptr;
  if (!at) {
    if (memory) GlobalFree(memory);
    warn(L"The lines were not copied: there is not enough memory for them.");
    return false;
  }
  std::memcpy(at, crlf.c_str(), bytes);
  GlobalUnlock(memory);
  // Another program may hold the clipboard for a moment.
  bool open = false;
  for (int attempt = 0; attempt < 10 && !(open = OpenClipboard(m_hwnd)); ++attempt) Sleep(20);
  if (!open) {
    GlobalFree(memory);
    warn(L"The lines were not copied: another program holds the clipboard.");
    return false;
  }
  EmptyClipboard();
  const bool set = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
  CloseClipboard();
  if (!set) {
    GlobalFree(memory);
    warn(L"The lines were not copied: the clipboard did not take them.");
  }
  return set;
}

void MainWindow::save() {
  std::wstring path = L"velorn-scan.txt";
  path.resize(32768, L'\0');
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = m_hwnd;
  dialog.lpstrFilter = L"Text files (*.txt)\0*.txt\0All files (*)\0*.*\0";
  dialog.lpstrFile = path.data();
  dialog.nMaxFile = static_cast<DWORD>(path.size());
  dialog.lpstrTitle = L"Save the list";
  dialog.lpstrDefExt = L"txt";
  dialog.Flags =
      OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (!GetSaveFileNameW(&dialog)) {
    if (const DWORD error = CommDlgExtendedError())
      warn(L"The Save As dialog could not be shown (error " + std::to_wstring(error) + L").");
    return;  // else cancelled
  }
  path.resize(std::wcslen(path.c_str()));
  const std::wstring error = saveTo(path);
  if (!error.empty()) warn(L"The list was not saved to " + path + L": " + error);
}

std::wstring MainWindow::saveTo(const std::wstring& path) const {
  std::vector<int> rows(m_lines.size());
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int>(i);
  const std::string bytes = velorn::textToUtf8(copiedText(rows));
  auto reason = [] { return velorn::utf8ToWide(VxTakeLastFailure().osText); };
  // Written beside and renamed over: a failed save leaves an earlier file whole.
  const std::wstring part = path + L".part";
  HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return reason();
  std::wstring error;
  for (std::size_t at = 0; at < bytes.size() && error.empty();) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - at, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + at, chunk, &written, nullptr) || written == 0)
      error = reason();
    at += written;
  }
  if (error.empty() && !FlushFileBuffers(file)) error = reason();
  CloseHandle(file);
  if (error.empty() &&
      !MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    error = reason();
  if (!error.empty()) DeleteFileW(part.c_str());
  return error;
}

void MainWindow::warn(const std::wstring& text) const {
  MessageBoxW(m_hwnd, text.c_str(), L"Velorn", MB_OK | MB_ICONWARNING);
}

void MainWindow::showListMenu(LPARAM at) {
  POINT point{GET_X_LPARAM(at), GET_Y_LPARAM(at)};
  if (at == -1) {
    // From the keyboard: at the current item, else the list's corner.
    RECT item{};
    const LRESULT caret = SendMessageW(ResponseList, LB_GETCARETINDEX, 0, 0);
    if (caret < 0 || SendMessageW(ResponseList, LB_GETITEMRECT, static_cast<WPARAM>(caret),
                                  reinterpret_cast<LPARAM>(&item)) == LB_ERR)
      item = {};
    point = {item.left + scaled(8), item.bottom};
    MapWindowPoints(ResponseList, HWND_DESKTOP, &point, 1);
  } else {
    // A right click on a line not selected selects it alone, as in any list;
    // on a selected one it keeps the selection for the command.
    POINT client = point;
    MapWindowPoints(HWND_DESKTOP, ResponseList, &client, 1);
    const LRESULT hit =
        SendMessageW(ResponseList, LB_ITEMFROMPOINT, 0, MAKELPARAM(client.x, client.y));
    const int item = LOWORD(hit);
    if (HIWORD(hit) == 0 && static_cast<std::size_t>(item) < m_lines.size() &&
        SendMessageW(ResponseList, LB_GETSEL, static_cast<WPARAM>(item), 0) <= 0) {
      SendMessageW(ResponseList, LB_SETSEL, FALSE, -1);
      SendMessageW(ResponseList, LB_SETSEL, TRUE, item);
      SendMessageW(ResponseList, LB_SETCARETINDEX, static_cast<WPARAM>(item), FALSE);
    }
  }
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, kCopyCmd, L"&Copy\tCtrl+C");
  AppendMenuW(menu, MF_STRING, kCopyAllCmd, L"Copy A&ll\tCtrl+Shift+C");
  AppendMenuW(menu, MF_STRING, kSelectAllCmd, L"Select &All\tCtrl+A");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, kSaveCmd, L"&Save As Text...\tCtrl+S");
  TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, point.x, point.y, 0, m_hwnd,
                 nullptr);
  DestroyMenu(menu);
}

int MainWindow::itemAtCursor() const {
  POINT at{};
  GetCursorPos(&at);
  MapWindowPoints(HWND_DESKTOP, ResponseList, &at, 1);
  const LRESULT hit = SendMessageW(ResponseList, LB_ITEMFROMPOINT, 0, MAKELPARAM(at.x, at.y));
  const int item = LOWORD(hit);
  return HIWORD(hit) == 0 && static_cast<std::size_t>(item) < m_lines.size() ? item : -1;
}

std::wstring MainWindow::tipAtCursor() const {
  const int item = itemAtCursor();
  if (item < 0) return {};
  const Line& line = m_lines[static_cast<std::size_t>(item)];
  // Fits: the item's text is no wider than the list shows without scrolling.
  std::wstring shown(static_cast<std::size_t>(SendMessageW(ResponseList, LB_GETTEXTLEN, item, 0)),
                     L'\0');
  SendMessageW(ResponseList, LB_GETTEXT, item, reinterpret_cast<LPARAM>(shown.data()));
  RECT client{};
  GetClientRect(ResponseList, &client);
  return toWide(velorn::lineTip(line.text, line.cut, textWidth(shown) <= client.right));
}

void MainWindow::setPortOffer(const velorn::PortOffer& offer) {
  if (!m_hwnd) return;
  const bool show = !offer.what.empty();
  SetWindowTextW(PortOfferText, toWide(offer.what).c_str());
  SetWindowTextW(PortOfferbtn, toWide(offer.action).c_str());
  ShowWindow(PortOfferText, show ? SW_SHOWNA : SW_HIDE);
  ShowWindow(PortOfferbtn, show ? SW_SHOWNA : SW_HIDE);
}

void MainWindow::setNotice(const std::u16string& notice) {
  if (!m_hwnd) return;
  std::wstring text;  // an edit control breaks rows at CR LF only
  for (const wchar_t c : toWide(notice)) {
    if (c == L'\n') text += L'\r';
    text += c;
  }
  SetWindowTextW(ScanNotice, text.c_str());
  const bool show = !notice.empty();
  // The text is already replaced; stopping here keeps a second notice in a row from growing the
  // window by another 65 design pixels.
  if (show == noticeShown()) return;
  // Must come before the resize: noticeShown() reads the control's style, and the minimum size and
  // layout depend on it.
  ShowWindow(ScanNotice, show ? SW_SHOWNA : SW_HIDE);
  // The list keeps its size: the window grows by the notice's room, or gives it
  // back (a maximized window has none to give; its list makes room instead).
  RECT frame{};
  GetWindowRect(m_hwnd, &frame);
  const int room = show ? scaled(kNoticeRoom) : -scaled(kNoticeRoom);
  if (!IsZoomed(m_hwnd) && !IsIconic(m_hwnd))
    SetWindowPos(m_hwnd, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top + room,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // A maximized window was not resized above, so no WM_SIZE has made room for the notice.
  layout();
}

void MainWindow::setScanEnabled(bool enabled) {
  if (m_hwnd) EnableWindow(StartScanbtn, enabled);
}

MainFormView::Focus MainWindow::focus() {
  if (!m_hwnd) return Focus::None;
  // While another window is active, the answer comes from the control remembered at deactivation.
  const HWND focused = GetActiveWindow() == m_hwnd ? GetFocus() : m_savedFocus;
  if (!focused || focused == m_hwnd || !IsChild(m_hwnd, focused)) return Focus::None;
  return focused == StartScanbtn ? Focus::ScanButton : Focus::Other;
}

void MainWindow::focusScanButton() {
  if (!m_hwnd) return;
  // An inactive window is not brought forward: the button has the focus when
  // the user comes back to it.
  if (GetActiveWindow() == m_hwnd)
    SetFocus(StartScanbtn);
  else
    m_savedFocus = StartScanbtn;
}

void MainWindow::closeWindow() {
  if (m_hwnd) SendMessageW(m_hwnd, WM_CLOSE, 0, 0);
}

LRESULT CALLBACK MainWindow::windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->m_hwnd = hwnd;
  }
  // Null before WM_NCCREATE and after WM_NCDESTROY; such messages get the default handling.
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return self ? self->handle(msg, wp, lp) : DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK MainWindow::controlProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  const WNDPROC base = !self                        ? nullptr
                       : hwnd == self->ResponseList ? self->m_listProc
                                                    : self->m_noticeProc;
  if (!base) return DefWindowProcW(hwnd, msg, wp, lp);
  if (hwnd == self->ResponseList && msg == WM_MOUSEMOVE && self->m_tip) {
    // Onto another item: the tip shown goes, and the next one is asked for anew.
    const int item = self->itemAtCursor();
    if (item != self->m_tipItem) {
      self->m_tipItem = item;
      SendMessageW(self->m_tip, TTM_ACTIVATE, FALSE, 0);
      SendMessageW(self->m_tip, TTM_ACTIVATE, TRUE, 0);
    }
  }
  LRESULT result = CallWindowProcW(base, hwnd, msg, wp, lp);
  // A multi-line edit wants every key, Tab too, which would keep the focus in
  // the read-only notice for good: Tab and Shift+Tab move on from it.
  if (hwnd == self->ScanNotice && msg == WM_GETDLGCODE && lp) {
    const auto* key = reinterpret_cast<const MSG*>(lp);
    if (key->message == WM_KEYDOWN && key->wParam == VK_TAB)
      result &= ~(DLGC_WANTALLKEYS | DLGC_WANTTAB);
  }
  return result;
}

LRESULT MainWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND: {
      const WORD id = LOWORD(wp);
      if (id == kStartScanbtnId && HIWORD(wp) == BN_CLICKED) {
        m_form.StartScanbtnClick(&m_form);
        return 0;
      }
      if (id == kPortOfferbtnId && HIWORD(wp) == BN_CLICKED) {
        m_form.ProbeOfferedPorts();
        return 0;
      }
      // Ctrl+C and Ctrl+A in the notice are the notice's own, as in any text.
      const bool fromKeys = HIWORD(wp) == 1 && lp == 0;
      const bool inNotice = fromKeys && ScanNotice && GetFocus() == ScanNotice;
      switch (id) {
        case kCopyCmd:
          if (inNotice)
            copyNoticeSelection();
          else
            copySelected();
          return 0;
        case kCopyAllCmd:
          copyAll();
          return 0;
        case kSelectAllCmd:
          if (inNotice)
            SendMessageW(ScanNotice, EM_SETSEL, 0, -1);
          else
            selectAll();
          return 0;
        case kSaveCmd:
          save();
          return 0;
      }
      break;
    }
    case WM_CONTEXTMENU:
      if (reinterpret_cast<HWND>(wp) == ResponseList) {
        showListMenu(lp);
        return 0;
      }
      break;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lp);
      if (m_tip && header->hwndFrom == m_tip && header->code == TTN_GETDISPINFOW) {
        m_tipItem = itemAtCursor();
        m_tipText = tipAtCursor();  // empty: no tip, the item shows the line whole
        reinterpret_cast<NMTTDISPINFOW*>(lp)->lpszText = m_tipText.data();
        return 0;
      }
      break;
    }
    case WM_SIZE:
      if (ResponseList) layout();
      return 0;
    case WM_TIMER:
      if (wp == kPortCheckTimer) {
        m_form.CheckPorts();
        return 0;
      }
      break;
    case WM_ACTIVATE:
      if (LOWORD(wp) == WA_INACTIVE) {
        const HWND focused = GetFocus();
        m_savedFocus = focused && IsChild(m_hwnd, focused) ? focused : nullptr;
      }
      break;  // DefWindowProc gives the window the focus; WM_SETFOCUS passes it on
    case WM_SETFOCUS: {
      // The control that had it, if it still can; else the first in tab order.
      const bool back =
          m_savedFocus && IsWindowEnabled(m_savedFocus) && IsWindowVisible(m_savedFocus);
      if (ResponseList) SetFocus(back ? m_savedFocus : ResponseList);
      return 0;
    }
    case WM_GETMINMAXINFO: {
      const SIZE frame = designFrame();
      reinterpret_cast<MINMAXINFO*>(lp)->ptMinTrackSize = {frame.cx, frame.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      applyDpi(HIWORD(wp));
      const auto* suggested = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(m_hwnd, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      layout();
      return 0;
    }
    case WM_CLOSE:
      if (m_form.CloseQuery()) DestroyWindow(m_hwnd);
      return 0;
    case WM_DESTROY:
      KillTimer(m_hwnd, kPortCheckTimer);
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      RemovePropW(m_hwnd, kWindowKeysProperty);
      SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
      m_hwnd = nullptr;
      ResponseList = StartScanbtn = ScanNotice = PortOfferText = PortOfferbtn = m_tip = nullptr;
      return 0;
  }
  return DefWindowProcW(m_hwnd, msg, wp, lp);
}
