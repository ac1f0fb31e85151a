/*
 * Shows a modal port list and carries the choice back to the form. The run call hands its object
 * to the dialog procedure as the creation parameter; WM_INITDIALOG stores that pointer and builds
 * the controls from the form's items. OK and Cancel both end in finish, which saves the selection
 * and closes the dialog, and run then turns the end code into ModalResult.
 */
#include "serial/win32/pickportwindow.h"

#include <windows.h>
// windows.h first
#include <commctrl.h>

#include <string>

#include "serial/pickport.h"
#include "serial/win32/dpi.h"

namespace {

constexpr int kGroupBoxId = 200;
constexpr int kListPortsId = 201;
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | DS_MODALFRAME;  // dialog border, no border icons

// A dialog template with no controls: the controls are made in WM_INITDIALOG at
// their pixel positions, which a template's dialog units cannot give.
struct alignas(4) EmptyDialogTemplate {
  DLGTEMPLATE header;
  // Windows reads the menu, class and title as one run of words directly behind the header, so
  // their order is fixed. Zero means no menu and the standard dialog class. The title is 18
  // characters and its terminating null, hence 19.
  WORD menu = 0;
  WORD windowClass = 0;
  wchar_t title[19] = L"Select Serial Port";
};

HFONT makeFont(int pixelHeight, int weight) {
  // A negative height asks for the character height in pixels; a positive one would mean the whole
  // cell, with its internal leading, and give smaller text.
  return CreateFontW(-pixelHeight, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif");
}

// The bitmap buttons' glyphs: a green check for OK, a red cross for Cancel,
// drawn at the monitor's scale.
HIMAGELIST makeGlyph(int size, bool check) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP colour = CreateCompatibleBitmap(screen, size, size);
  HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
  // Size 16 gives a pen and margin of 3, and the check runs through (3,8), (6,12) and (12,4).
  const int width = size / 6 + 1;
  const auto draw = [&](HBITMAP target, COLORREF background, COLORREF ink) {
    HGDIOBJ old = SelectObject(dc, target);
    RECT all{0, 0, size, size};
    HBRUSH brush = CreateSolidBrush(background);
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    HPEN pen = CreatePen(PS_SOLID, width, ink);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    const int m = width;  // margin
    if (check) {
      const POINT stroke[] = {{m, size / 2}, {size * 2 / 5, size - m - 1}, {size - m - 1, m + 1}};
      Polyline(dc, stroke, 3);
    } else {
      MoveToEx(dc, m, m, nullptr);
      // LineTo leaves out its end point, so both strokes aim one pixel past the last one wanted:
      // at size 16 this one aims at (13,13) to reach (12,12).
      LineTo(dc, size - m, size - m);
      MoveToEx(dc, size - m - 1, m, nullptr);
      LineTo(dc, m - 1, size - m);
    }
    // GDI objects must be selected out of the context before they are deleted, and a bitmap can be
    // in only one context at a time.
    SelectObject(dc, oldPen);
    DeleteObject(pen);
    SelectObject(dc, old);
  };
  draw(colour, RGB(0, 0, 0), check ? RGB(0, 128, 0) : RGB(192, 0, 0));
  // The mask repeats the shape in black on white: black pixels show the colour bitmap and white
  // ones let the button through.
  draw(mask, RGB(255, 255, 255), RGB(0, 0, 0));
  HIMAGELIST list = ImageList_Create(size, size, ILC_COLOR24 | ILC_MASK, 1, 0);
  // The list keeps its own copy of the images, so both bitmaps can be deleted here.
  ImageList_Add(list, colour, mask);
  DeleteObject(colour);
  DeleteObject(mask);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return list;
}

}  // namespace

PickPortWindow::PickPortWindow(TformPickPort& form) : m_form(form) {}

PickPortWindow::~PickPortWindow() {
  // Controls use a font set by WM_SETFONT without owning it, so the fonts must outlive the dialog
  // and are released here.
  for (HFONT font : {m_font, m_groupFont})
    if (font) DeleteObject(font);
  for (HIMAGELIST glyph : {m_okGlyph, m_cancelGlyph})
    if (glyph) ImageList_Destroy(glyph);
}

int PickPortWindow::run(HWND owner) {
  EmptyDialogTemplate dialog{};
  dialog.header.style = kStyle;
  dialog.header.cx = 160;  // replaced once the DPI is known
  dialog.header.cy = 60;
  const INT_PTR result =
      DialogBoxIndirectParamW(GetModuleHandleW(nullptr), &dialog.header, owner,
                              &PickPortWindow::dialogProc, reinterpret_cast<LPARAM>(this));
  // Everything but mrOk counts as Cancel, including the 0 or -1 returned when the dialog could not
  // be created.
  m_form.ModalResult = result == mrOk ? mrOk : mrCancel;
  return m_form.ModalResult;
}

void PickPortWindow::build(HWND dialog) {
  // This has to come first, since scaled() divides by way of m_dpi: at 144 DPI, 240 design pixels
  // become 360.
  m_dpi = velorn::win32::windowDpi(dialog);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  // The dialog's font: MS Sans Serif bold, 11 pixels; the group box's regular, 13.
  m_font = makeFont(scaled(11), FW_BOLD);
  m_groupFont = makeFont(scaled(13), FW_NORMAL);
  const auto make = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int id, int x, int y,
                        int w, int h, HFONT font) {
    HWND control = CreateWindowExW(
        0, cls, text, WS_CHILD | WS_VISIBLE | style, scaled(x), scaled(y), scaled(w), scaled(h),
        dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
  };
  // In tab order: OK, Cancel, the group box and the list inside it (which takes
  // the group box's font, as a control inside a group box does).
  OKBtn = make(L"BUTTON", L"OK", WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK, 149, 14, 77, 27, m_font);
  CancelBtn =
      make(L"BUTTON", L"Cancel", WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL, 149, 46, 77, 27, m_font);
  GroupBox1 = make(L"BUTTON", L"Serial Port", BS_GROUPBOX, kGroupBoxId, 8, 8, 130, 67, m_groupFont);
  // The list is a child of the dialog, not of the group box, so its position adds the box's origin
  // (8,8) to the offset inside it. The height of a drop-down combo box includes the opened list,
  // here 200 on top of 24.
  listPorts = make(L"COMBOBOX", nullptr, WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, kListPortsId,
                   8 + 11, 8 + 25, 108, 24 + 200, m_groupFont);

  const int glyphSize = scaled(16);
  m_okGlyph = makeGlyph(glyphSize, true);
  m_cancelGlyph = makeGlyph(glyphSize, false);
  for (auto [button, glyph] : {std::pair{OKBtn, m_okGlyph}, std::pair{CancelBtn, m_cancelGlyph}}) {
    BUTTON_IMAGELIST images{glyph, {scaled(2), 0, 0, 0}, BUTTON_IMAGELIST_ALIGN_LEFT};
    SendMessageW(button, BCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(&images));
  }

  for (const auto& item : m_form.listPorts.Items) {
    const std::wstring text(item.begin(), item.end());
    SendMessageW(listPorts, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  // The combo box has no sorting style, so its indexes match those of the form's items, both here
  // and in finish. An index of -1 leaves nothing selected.
  SendMessageW(listPorts, CB_SETCURSEL, static_cast<WPARAM>(m_form.listPorts.ItemIndex), 0);

  // Client 240 x 93 design pixels, centred on the monitor.
  RECT frame{0, 0, scaled(240), scaled(93)};
  velorn::win32::adjustWindowRectForDpi(&frame, kStyle, FALSE, GetWindowLongW(dialog, GWL_EXSTYLE),
                                        m_dpi);
  // The adjusted rectangle starts at negative coordinates, because the border and caption grow
  // outward from the client area; only the differences are usable as a size.
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(dialog, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& work = monitor.rcWork;
  SetWindowPos(dialog, nullptr, work.left + (work.right - work.left - width) / 2,
               work.top + (work.bottom - work.top - height) / 2, width, height,
               SWP_NOZORDER | SWP_NOACTIVATE);
  // Unlike SetFocus, this message also keeps the default button's border in step with the focus.
  SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(OKBtn), TRUE);
}

// Cancel writes the selection back too, so a caller has to look at the result before using
// ItemIndex. With no selection CB_GETCURSEL gives -1.
void PickPortWindow::finish(HWND dialog, int result) {
  m_form.listPorts.ItemIndex = static_cast<int>(SendMessageW(listPorts, CB_GETCURSEL, 0, 0));
  EndDialog(dialog, result);
}

INT_PTR CALLBACK PickPortWindow::dialogProc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, lp);
    reinterpret_cast<PickPortWindow*>(lp)->build(dialog);
    return FALSE;  // the focus is set: on OK
  }
  auto* self = reinterpret_cast<PickPortWindow*>(GetWindowLongPtrW(dialog, DWLP_USER));
  // Messages that arrive before WM_INITDIALOG find no pointer stored yet and get the default
  // handling.
  if (!self) return FALSE;
  // The dialog manager also sends IDCANCEL for Escape, so the keyboard takes this path as well.
  if (msg == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
    self->finish(dialog, LOWORD(wp) == IDOK ? mrOk : mrCancel);
    return TRUE;
  }
  return FALSE;
}
