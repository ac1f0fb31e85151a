// The main window: a Start Scan button and the list the scan writes into.
#pragma once

#include <QWidget>
#include <memory>

#include "platform/vcl/vcl.h"

namespace Ui {
class TMainForm;
}

class QListWidget;
class QPushButton;
class TVXComPort;

class TMainForm : public QWidget {
  Q_OBJECT

 public:
  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  /// The window's serial port component; null after RestartApp or ExitApp.
  TVXComPort* ComPort = nullptr;
  QListWidget* ResponseList = nullptr;
  QPushButton* StartScanbtn = nullptr;

  void StartScanbtnClick(QObject* Sender);
  /// Probes COM1..COM100 at six rates and lists each reply or its absence.
  void ScanPorts();
  /// Releases the port, starts a fresh copy of the program and ends this one.
  void RestartApp();
  /// Releases the port and ends the program without showing anything more.
  void ExitApp();

  bool Scanning() const { return m_scanning; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void ReleaseComPort();

  std::unique_ptr<Ui::TMainForm> m_ui;
  TComponent m_components{nullptr};  // owns ComPort, as the form owns its components
  bool m_scanning = false;
  bool m_closeRequested = false;
};

/// The one main window.
extern TMainForm* MainForm;
