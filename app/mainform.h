// The main window's behaviour: the scan behind Start Scan, restart, exit and
// their guards. No toolkit here: each platform's view draws the controls and
// hands the user's actions in (Qt on Linux, Win32 controls on Windows).
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/listtext.h"
#include "platform/portwatch.h"
#include "platform/vcl/vcl.h"
#include "platform/win32/winapi.h"
#include "scan/portchanges.h"

class TVXComPort;

/// The window's controls as the behaviour sees them.
class MainFormView {
 public:
  virtual ~MainFormView() = default;
  /// Appends @p line to ResponseList and brings it into view.
  virtual void addLine(const std::u16string& line) = 0;
  /// As addLine, for a line whose reply the scan kept only the start of.
  virtual void addCutLine(const std::u16string& line, const velorn::CutReply& cut) = 0;
  /// Shows @p notice beside ResponseList, never in it (see velorn::scanNotice);
  /// empty: nothing to tell, no notice.
  virtual void setNotice(const std::u16string& notice) = 0;
  /// Shows the line beside ResponseList that offers to probe ports that
  /// appeared since the scan: @p offer's text and its action (a link or button
  /// that calls TMainForm::ProbeOfferedPorts). Empty: no offer, nothing shown.
  virtual void setPortOffer(const velorn::PortOffer& offer) = 0;
  /// Enables or disables StartScanbtn. Disabled, it gives up the focus it had:
  /// the focus is then nowhere, not on another control.
  virtual void setScanEnabled(bool enabled) = 0;
  /// Which of the window's controls has the keyboard focus (or had it when the
  /// window was last active).
  enum class Focus { None, ScanButton, Other };
  virtual Focus focus() = 0;
  /// Gives StartScanbtn the focus (once the window is active again, if it is not).
  virtual void focusScanButton() = 0;
  /// Closes the window; CloseQuery is asked again and now agrees.
  virtual void closeWindow() = 0;
  /// The native window, owner of the copy RestartApp starts.
  virtual HWND ownerHandle() = 0;
};

class TMainForm : public TForm {
 public:
  /// Creates the window's component as the window's description sets it up.
  /// The first form created becomes MainForm.
  explicit TMainForm(MainFormView& view);
  ~TMainForm() override;

  /// The window's serial port component; null after RestartApp or ExitApp.
  TVXComPort* ComPort = nullptr;

  void StartScanbtnClick(TObject* Sender);
  /// Probes COM1..COM100 at six rates and lists each reply or its absence.
  /// Refused while a scan runs (the scan pumps messages, so a click can land in it).
  void ScanPorts();
  /// Releases the port, starts a fresh copy of the program and ends this one.
  void RestartApp();
  /// Releases the port and ends the program without showing anything more.
  void ExitApp();

  /// The user asks to close the window. @return true when it may close now.
  /// During a scan: false, the scan stops at its next pump and then closes the window.
  bool CloseQuery();

  bool Scanning() const { return m_scanning; }

  /// After a scan: looks whether a port appeared or went since, and offers
  /// the ports that appeared beside the list. The view calls it on a timer
  /// (kPortCheckMs); it returns at once.
  void CheckPorts();
  static constexpr int kPortCheckMs = 250;
  /// Probes the ports on offer and appends their lines to the list, as the
  /// scan gives them; the offer goes. Refused while a scan runs.
  void ProbeOfferedPorts();
  const std::vector<int>& OfferedPorts() const { return m_offered; }

 private:
  void ReleaseComPort();
  void ShowOffer();

  MainFormView& m_view;
  // Made after the first scan: the offer is for ports that come after one.
  std::unique_ptr<VxPortWatcher> m_watcher;
  std::set<velorn::WatchedPort> m_known;  // the ports there at the last look
  std::vector<int> m_offered;             // ascending
  bool m_scanning = false;
  bool m_closeRequested = false;
};

/// The one main window.
extern TMainForm* MainForm;
