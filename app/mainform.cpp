#include "app/mainform.h"

#include <QCloseEvent>
#include <QListWidget>
#include <QPushButton>

#include "comm/communication.h"
#include "platform/vcl/sysutils.h"
#include "scan/scanner.h"
#include "serial/vxcomport.h"
#include "ui_mainform.h"

TMainForm* MainForm = nullptr;

namespace {

// The list grows as the scan goes; the newest line stays in view.
class ListSink : public velorn::ScanObserver {
 public:
  ListSink(QListWidget* list, const bool& stop) : m_list(list), m_stop(stop) {}
  void line(const std::u16string& text) override {
    m_list->addItem(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
    m_list->scrollToBottom();
  }
  bool stopRequested() override { return m_stop; }

 private:
  QListWidget* m_list;
  const bool& m_stop;
};

}  // namespace

TMainForm::TMainForm(QWidget* parent) : QWidget(parent), m_ui(std::make_unique<Ui::TMainForm>()) {
  m_ui->setupUi(this);
  ResponseList = m_ui->ResponseList;
  StartScanbtn = m_ui->StartScanbtn;
  setFixedSize(388, 420);

  // The component as the window's description sets it up.
  ComPort = new TVXComPort(&m_components);
  ComPort->SetAllowEvents(false);
  ComPort->SetBaud(9600);
  ComPort->SetHandshaking(hsNone);
  ComPort->SetParity(parNone);
  ComPort->SetResponseTime(1000);
  ComPort->SetPort(1);
  ComPort->SetShowErrors(true);
  ComPort->SetVersion("2.0.2");
  ComPort->SetEndOfResponse("");

  velorn::setMainComPortLocator([] { return MainForm ? MainForm->ComPort : nullptr; });
  connect(StartScanbtn, &QPushButton::clicked, this, [this] { StartScanbtnClick(StartScanbtn); });
}

TMainForm::~TMainForm() = default;

void TMainForm::StartScanbtnClick(QObject*) {
  ScanPorts();
}

void TMainForm::ScanPorts() {
  // The scan pumps messages, so a second click could start a scan inside this
  // one on the same component: refuse it.
  if (m_scanning || !ComPort) return;
  m_scanning = true;
  StartScanbtn->setEnabled(false);
  ListSink sink(ResponseList, m_closeRequested);
  TVXComPort* port = ComPort;
  velorn::scanPorts(*port, velorn::ScanOptions{}, sink);
  port->Close();
  // RestartApp or ExitApp ran inside the scan's pump: the component was kept
  // alive for the scan and goes now.
  if (port != ComPort) delete port;
  m_scanning = false;
  StartScanbtn->setEnabled(true);
  if (m_closeRequested) close();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  if (m_scanning) {
    // Unwinding a scan from inside its own pump would leave it running on a
    // dead window: let it stop at its next pump point, then close.
    m_closeRequested = true;
    event->ignore();
    return;
  }
  if (ComPort) ComPort->Close();
  event->accept();
}

void TMainForm::ReleaseComPort() {
  if (!ComPort) return;
  ComPort->Close();
  TVXComPort* port = ComPort;
  ComPort = nullptr;
  if (m_scanning)
    m_closeRequested = true;  // the running scan stops at its next pump and frees it
  else
    delete port;
}

void TMainForm::RestartApp() {
  ReleaseComPort();
  Sleep(500);
  const std::wstring exe = velorn::utf8ToWide(velorn::textToUtf8(Application->ExeName()));
  ShellExecuteW(reinterpret_cast<HWND>(winId()), nullptr, exe.c_str(), nullptr, nullptr,
                SW_SHOWNORMAL);
  Application->Terminate();
}

void TMainForm::ExitApp() {
  ReleaseComPort();
  Application->ShowMainForm = false;
  Application->Terminate();
}
