/*
 * Shows the scan window on native Win32 controls and passes its events to the form. The
 * constructor creates the window and its children, then applies font and DPI; windowProc ties each
 * message to the object and handle() acts on it. Lines reach the list through addItem, which also
 * keeps the horizontal scroll range. Whether the notice is visible feeds both designFrame and
 * layout, so the two must agree on its room. WM_NCDESTROY clears the handles, and from then on the
 * view's methods do nothing.
 */
#include "app/win32/mainwindow.h"

#include <algorithm>
#include <string>

#include "app/listtext.h"
#include "app/win32/widetext.h"
#include "serial/win32/dpi.h"

namespace {

constexpr wchar_t kClassName[] = L"TMainForm";
constexpr int kResponseListId = 100;
constexpr int kStartScanbtnId = 101;
constexpr int kScanNoticeId = 102;
constexpr int kClientWidth = 388;  // design pixels at 96 dpi
constexpr int kClientHeight = 420;
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;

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
  // The last argument carries this object to WM_NCCREATE, where windowProc stores it. The size is
  // provisional: unscaled and with the frame included.
  m_hwnd = CreateWindowExW(0, kClassName, L"Velorn", kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                           kClientWidth, kClientHeight, nullptr, nullptr, instance, this);
  // Created in tab order: the list first, then the button.
  ResponseList = CreateWindowExW(
      WS_EX_CLIENTEDGE, L"LISTBOX", nullptr,
      WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | LBS_NOINTEGRALHEIGHT, 0, 0, 0,
      0, m_hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kResponseListId)), instance, nullptr);
  StartScanbtn = CreateWindowExW(
      0, L"BUTTON", L"Start Scan", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0, 0,
      m_hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kStartScanbtnId)), instance, nullptr);
  // Ours, not the described window's: shown only when a scan has something to tell.
  ScanNotice = CreateWindowExW(
      WS_EX_CLIENTEDGE, L"EDIT", nullptr,
      WS_CHILD | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 0, 0, 0, 0,
      m_hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kScanNoticeId)), instance, nullptr);
  // The DPI must be known before designFrame() scales by it. Resizing then brings WM_SIZE, which
  // lays out the children created at 0 by 0.
  applyDpi(velorn::win32::windowDpi(m_hwnd));
  const SIZE frame = designFrame();
  SetWindowPos(m_hwnd, nullptr, 0, 0, frame.cx, frame.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

MainWindow::~MainWindow() {
  // A window the user already closed has left m_hwnd null and is not destroyed again. The font
  // goes last, after the controls that use it.
  if (m_hwnd) DestroyWindow(m_hwnd);
  if (m_font) DeleteObject(m_font);
}

void MainWindow::show(int showCommand) {
  ShowWindow(m_hwnd, showCommand);
  UpdateWindow(m_hwnd);
}

void MainWindow::applyDpi(UINT dpi) {
  // A DPI of 0 falls back to 96; otherwise scaled() would turn every measure into 0.
  m_dpi = dpi ? dpi : 96;
  // The old font lives until the controls have the new one, as they must not draw with a deleted
  // handle.
  HFONT old = m_font;
  // Tahoma 8 pt: 11 pixels high at 96 dpi.
  m_font = CreateFontW(-MulDiv(8, static_cast<int>(m_dpi), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                       FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Tahoma");
  for (HWND control : {ResponseList, StartScanbtn, ScanNotice})
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), TRUE);
  SendMessageW(ResponseList, LB_SETITEMHEIGHT, 0, scaled(13));
  if (old) DeleteObject(old);
  // Re-measure the lines for the horizontal scroll range in the new font.
  int widest = 0;
  const auto count = SendMessageW(ResponseList, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    // LB_GETTEXTLEN leaves out the terminator that LB_GETTEXT also writes; it lands on the
    // string's own closing null.
    std::wstring text(static_cast<std::size_t>(SendMessageW(ResponseList, LB_GETTEXTLEN, i, 0)),
                      L'\0');
    SendMessageW(ResponseList, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()));
    widest = std::max(widest, textWidth(text));
  }
  // Set outright rather than only raised, so a move to a lower DPI also shrinks the scroll range.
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
  // At 96 dpi a client height of 420 leaves 420 - 52 = 368 for the list; with the notice, 485 - 52
  // - 65 is 368 again. The lower bound keeps the size positive in a tiny client area.
  const int listHeight = std::max<int>(client.bottom - scaled(49 + 3) - notice, scaled(40));
  MoveWindow(ResponseList, scaled(2), scaled(49), listWidth, listHeight, TRUE);
  MoveWindow(ScanNotice, scaled(2), scaled(49) + listHeight + scaled(3), listWidth,
             scaled(kNoticeRoom - 3), TRUE);
}

void MainWindow::addLine(const std::u16string& line) {
  // A huge reply is shown in part, as every view shows it.
  addItem(toWide(velorn::shownLine(line)));
}

void MainWindow::addCutLine(const std::u16string& line, const velorn::CutReply& cut) {
  addItem(toWide(velorn::shownLine(line, cut)));
}

void MainWindow::addItem(const std::wstring& text) {
  if (!m_hwnd) return;
  const LRESULT index =
      SendMessageW(ResponseList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  // The list is unsorted, so the new line is the last one and this scrolls it into view.
  SendMessageW(ResponseList, LB_SETTOPINDEX, static_cast<WPARAM>(index), 0);
  if (const int width = textWidth(text); width > m_widestLine) widenTo(width);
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

LRESULT MainWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      if (LOWORD(wp) == kStartScanbtnId && HIWORD(wp) == BN_CLICKED) {
        m_form.StartScanbtnClick(&m_form);
        return 0;
      }
      break;
    case WM_SIZE:
      // The window can get its size before the controls exist.
      if (ResponseList) layout();
      return 0;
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
      // A Start Scan button disabled in the meantime cannot take the focus back, so the list gets
      // it.
      if (ResponseList) SetFocus(back ? m_savedFocus : ResponseList);
      return 0;
    }
    case WM_GETMINMAXINFO: {
      const SIZE frame = designFrame();
      reinterpret_cast<MINMAXINFO*>(lp)->ptMinTrackSize = {frame.cx, frame.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      // The new DPI comes first, because the minimum size and layout triggered by the resize use
      // it.
      applyDpi(HIWORD(wp));
      const auto* suggested = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(m_hwnd, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      layout();
      return 0;
    }
    case WM_CLOSE:
      // Returning 0 without DefWindowProcW, which would destroy the window, lets CloseQuery refuse
      // the close.
      if (m_form.CloseQuery()) DestroyWindow(m_hwnd);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      // The window's last message: nulling the handles stops the destructor from destroying it
      // twice.
      SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
      m_hwnd = nullptr;
      ResponseList = StartScanbtn = ScanNotice = nullptr;
      return 0;
  }
  return DefWindowProcW(m_hwnd, msg, wp, lp);
}
