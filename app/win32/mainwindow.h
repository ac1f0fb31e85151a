// The main window on the platform's own controls: a LISTBOX and a BUTTON laid
// out as the window's description says, scaled to the monitor's DPI. TMainForm
// holds the behaviour; this only draws it and hands clicks and closes in. The
// list is a tool as on Linux: copy (selected or all), select all and save, from
// the keys and its context menu, and a tooltip with a line it cannot show whole.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "app/mainform.h"

class MainWindow : public MainFormView {
 public:
  MainWindow();
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  void show(int showCommand);
  HWND hwnd() const { return m_hwnd; }
  TMainForm& form() { return m_form; }

  HWND ResponseList = nullptr;
  HWND StartScanbtn = nullptr;
  /// Below the list, after a scan with something to tell (see velorn::scanNotice).
  HWND ScanNotice = nullptr;
  /// Beside Start Scan, while ports that appeared after a scan are on offer:
  /// "COM7 appeared:" and a button "Probe it".
  HWND PortOfferText = nullptr;
  HWND PortOfferbtn = nullptr;

  /// Design pixels the notice takes below the list, the gap above it included.
  static constexpr int kNoticeRoom = 3 + 62;

  void addLine(const std::u16string& line) override;
  void addCutLine(const std::u16string& line, const velorn::CutReply& cut) override;
  void setNotice(const std::u16string& notice) override;
  void setPortOffer(const velorn::PortOffer& offer) override;
  void setScanEnabled(bool enabled) override;
  Focus focus() override;
  void focusScanButton() override;
  void closeWindow() override;
  HWND ownerHandle() override { return m_hwnd; }

  /// The list's commands, from its keys (window-wide) and its context menu.
  void copySelected();
  void copyAll();
  void copyNoticeSelection();
  void selectAll();
  /// Asks where to save the list (a standard Save As dialog), then writes it.
  void save();
  /// Writes every line in full, UTF-8, each ending with a line feed.
  /// @return an empty string, or the system's reason it failed.
  std::wstring saveTo(const std::wstring& path) const;

 private:
  /// A line in full, as copied and saved; the list item may show only its start.
  struct Line {
    std::u16string text;
    std::optional<velorn::CutReply> cut;
  };

  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK controlProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  void applyDpi(UINT dpi);
  void layout();
  /// Pixels @p text takes in the list's font.
  int textWidth(const std::wstring& text) const;
  /// The list scrolls sideways far enough to show a line @p width pixels wide.
  void widenTo(int width);
  /// The window's outer size for the design client area at the current DPI,
  /// the notice's room included while it shows.
  SIZE designFrame() const;
  /// Appends @p line, its item showing @p shown, and brings it into view.
  void addItem(Line line, const std::wstring& shown);
  void createTools();
  /// @p rows (list order) as copied: each line whole, a cut reply told beside it.
  std::u16string copiedText(const std::vector<int>& rows) const;
  std::vector<int> selectedRows() const;
  /// Puts @p crlf (its lines ended by CR LF) on the clipboard as Unicode text,
  /// waiting a moment for another program that holds it; warns when it cannot.
  bool putOnClipboard(const std::u16string& crlf);
  /// The list's context menu at @p at (screen; -1 from the keyboard).
  void showListMenu(LPARAM at);
  /// The item under the mouse, or -1.
  int itemAtCursor() const;
  /// The tooltip of the item under the mouse: empty when it shows its line whole.
  std::wstring tipAtCursor() const;
  void warn(const std::wstring& text) const;
  bool noticeShown() const {
    return ScanNotice && (GetWindowLongW(ScanNotice, GWL_STYLE) & WS_VISIBLE) != 0;
  }
  int scaled(int designPixels) const { return MulDiv(designPixels, static_cast<int>(m_dpi), 96); }

  HWND m_hwnd = nullptr;
  /// The control that had the focus when the window was last deactivated; it
  /// has it again on reactivation, as in a dialog (the list at first).
  HWND m_savedFocus = nullptr;
  HFONT m_font = nullptr;
  UINT m_dpi = 96;
  int m_widestLine = 0;       // pixels, for the list's horizontal scroll range
  std::vector<Line> m_lines;  // one per list item, in list order
  HACCEL m_keys = nullptr;
  HWND m_tip = nullptr;          // the list's tooltip control
  int m_tipItem = -1;            // the item the tooltip was last asked about
  std::wstring m_tipText;        // what the tooltip shows, while it shows
  WNDPROC m_listProc = nullptr;  // the controls' own window procedures
  WNDPROC m_noticeProc = nullptr;
  TMainForm m_form;
};
