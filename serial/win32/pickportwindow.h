// The port picker's dialog on the platform's controls, laid out as
// TformPickPort's description says and scaled to the monitor's DPI.
#pragma once

#include <windows.h>
// windows.h first
#include <commctrl.h>

class TformPickPort;

class PickPortWindow {
 public:
  explicit PickPortWindow(TformPickPort& form);
  ~PickPortWindow();
  PickPortWindow(const PickPortWindow&) = delete;
  PickPortWindow& operator=(const PickPortWindow&) = delete;

  /// Shows @p form's ports with its selection, modal to @p owner, and writes the
  /// choice back. @return mrOk or mrCancel, also stored in the form.
  int run(HWND owner);

  HWND OKBtn = nullptr;
  HWND CancelBtn = nullptr;
  HWND GroupBox1 = nullptr;
  HWND listPorts = nullptr;

 private:
  static INT_PTR CALLBACK dialogProc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp);
  void build(HWND dialog);
  void finish(HWND dialog, int result);
  int scaled(int designPixels) const { return MulDiv(designPixels, static_cast<int>(m_dpi), 96); }

  TformPickPort& m_form;
  UINT m_dpi = 96;
  HFONT m_font = nullptr;
  HFONT m_groupFont = nullptr;
  HIMAGELIST m_okGlyph = nullptr;
  HIMAGELIST m_cancelGlyph = nullptr;
};
