// The main window on Qt Widgets: mainform.ui drawn, the user's actions handed
// to TMainForm, which holds the behaviour.
#pragma once

#include <QWidget>
#include <memory>

#include "app/mainform.h"

namespace Ui {
class TMainForm;
}

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class ResponseListTools;

class MainWindow : public QWidget, public MainFormView {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  TMainForm& form() { return m_form; }
  QListWidget* ResponseList = nullptr;
  QPushButton* StartScanbtn = nullptr;
  /// Copy, select all, save and the long-line handling of ResponseList.
  ResponseListTools* ListTools = nullptr;
  /// Below the list, after a scan with something to tell (see velorn::scanNotice).
  QPlainTextEdit* ScanNotice = nullptr;
  /// Beside Start Scan, after a scan, while ports that appeared since are on
  /// offer: "COM7 appeared: Probe it", the action a link.
  QLabel* PortOffer = nullptr;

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
  HWND ownerHandle() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layoutControls();

  std::unique_ptr<Ui::TMainForm> m_ui;
  TMainForm m_form;  // after m_ui: the form and its component go before the controls
};
