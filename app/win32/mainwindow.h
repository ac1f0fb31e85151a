// The main window on the platform's own controls: a LISTBOX and a BUTTON laid
// out as the window's description says, scaled to the monitor's DPI. TMainForm
// holds the behaviour; this only draws it and hands clicks and closes in.
#pragma once

#include <windows.h>

#include <string>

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

  /// Design pixels the notice takes below the list, the gap above it included.
  static constexpr int kNoticeRoom = 3 + 62;

  void addLine(const std::u16string& line) override;
  void addCutLine(const std::u16string& line, const velorn::CutReply& cut) override;
  void setNotice(const std::u16string& notice) override;
  void setScanEnabled(bool enabled) override;
  Focus focus() override;
  void focusScanButton() override;
  void closeWindow() override;
  HWND ownerHandle() override { return m_hwnd; }

 private:
  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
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
  /// Appends @p text (a line as the item shows it) and brings it into view.
  void addItem(const std::wstring& text);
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
  int m_widestLine = 0;  // pixels, for the list's horizontal scroll range
  TMainForm m_form;
};
