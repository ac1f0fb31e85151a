#include "app/mainform.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "comm/communication.h"
#include "platform/ports.h"
#include "platform/vcl/sysutils.h"
#include "scan/scanner.h"
#include "serial/vxcomport.h"

TMainForm* MainForm = nullptr;

namespace {

class ListObserver : public velorn::ScanObserver {
 public:
  ListObserver(MainFormView& view, const bool& stop) : m_view(view), m_stop(stop) {}
  // A reply's control characters are shown escaped: a CR or LF inside it would
  // otherwise blur where one line ends and the next begins.
  void line(const std::u16string& text) override { m_view.addLine(velorn::escapeControls(text)); }
  void rateDone(const velorn::PortResult& port, const velorn::RateResult& rate) override {
    const std::u16string text = velorn::escapeControls(velorn::rateLine(port, rate));
    if (rate.truncated())
      m_view.addCutLine(text, {rate.received(), rate.raw().size()});
    else
      m_view.addLine(text);
  }
  void portFinished(const velorn::PortResult& result) override { m_ports.push_back(result); }
  bool stopRequested() override { return m_stop; }
  const std::vector<velorn::PortResult>& ports() const { return m_ports; }

 private:
  MainFormView& m_view;
  const bool& m_stop;
  std::vector<velorn::PortResult> m_ports;
};

}  // namespace

TMainForm::TMainForm(MainFormView& view) : TForm(nullptr), m_view(view) {
  ComPort = new TVXComPort(this);
  ComPort->SetAllowEvents(false);
  ComPort->SetBaud(9600);
  ComPort->SetHandshaking(hsNone);
  ComPort->SetParity(parNone);
  ComPort->SetResponseTime(1000);
  ComPort->SetPort(1);
  ComPort->SetShowErrors(true);
  ComPort->SetVersion("2.0.2");
  ComPort->SetEndOfResponse("");

  if (!MainForm) MainForm = this;
  velorn::setMainComPortLocator([] { return MainForm ? MainForm->ComPort : nullptr; });
}

TMainForm::~TMainForm() {
  if (MainForm == this) MainForm = nullptr;
}

void TMainForm::StartScanbtnClick(TObject*) {
  ScanPorts();
}

void TMainForm::ScanPorts() {
  if (m_scanning || !ComPort) return;
  m_scanning = true;
  const bool buttonFocused = m_view.focus() == MainFormView::Focus::ScanButton;
  m_view.setScanEnabled(false);
  ListObserver observer(m_view, m_closeRequested);
  TVXComPort* port = ComPort;
  // The ports the system has, read before the scan (a device that goes during
  // it is still named) and after it (one plugged in meanwhile is known too).
  std::vector<VxComPort> listed = VxListComPorts();
  velorn::scanPorts(*port, velorn::ScanOptions{}, observer);
  port->Close();
  for (auto& later : VxListComPorts())
    if (std::none_of(listed.begin(), listed.end(),
                     [&](const VxComPort& p) { return p.number == later.number; }))
      listed.push_back(std::move(later));
  // Told beside the list, whose lines stay as they are: a port that would not
  // open leaves no line there.
  m_view.setNotice(velorn::scanNotice(observer.ports(), listed));
  // What the scan saw is known; what comes from now on is offered.
  m_known = velorn::watchedPorts(listed, velorn::ScanOptions{}.ports, false);
  m_offered.clear();
  ShowOffer();
  if (!m_watcher) m_watcher = std::make_unique<VxPortWatcher>();
  // RestartApp or ExitApp ran inside the scan's pump: the component was kept
  // alive for the scan and goes now.
  if (port != ComPort) delete port;
  m_scanning = false;
  m_view.setScanEnabled(true);
  // The focus the disable took goes back to the button, as in a dialog, so
  // Space scans again; unless the user put it on another control meanwhile.
  if (buttonFocused && m_view.focus() == MainFormView::Focus::None) m_view.focusScanButton();
  if (m_closeRequested) m_view.closeWindow();
}

void TMainForm::CheckPorts() {
  if (m_scanning || !m_watcher || !ComPort) return;
  // Where notifications may not come (Wine), the watch says so once a second.
  static const std::atomic<bool> kNoStop{false};
  if (!m_watcher->waitForChange(0, kNoStop)) return;
  const auto now = velorn::watchedPorts(VxListComPorts(), velorn::ScanOptions{}.ports, false);
  const velorn::PortChanges c = velorn::portChanges(m_known, now);
  m_known = now;
  if (c.gone.empty() && c.came.empty()) return;
  for (const auto& [number, device] : c.gone) std::erase(m_offered, number);
  for (const auto& [number, device] : c.came) m_offered.push_back(number);
  std::sort(m_offered.begin(), m_offered.end());
  m_offered.erase(std::unique(m_offered.begin(), m_offered.end()), m_offered.end());
  ShowOffer();
}

void TMainForm::ShowOffer() {
  m_view.setPortOffer(velorn::portOffer(m_offered));
}

void TMainForm::ProbeOfferedPorts() {
  if (m_scanning || !ComPort || m_offered.empty()) return;
  m_scanning = true;
  const std::vector<int> ports = std::exchange(m_offered, {});
  ShowOffer();
  m_view.setScanEnabled(false);
  ListObserver observer(m_view, m_closeRequested);
  TVXComPort* port = ComPort;
  const std::vector<VxComPort> listed = VxListComPorts();
  // The scan's own settings and lines, for these ports alone: no header or
  // done line, which belong to a whole scan.
  velorn::ScanOptions options;
  velorn::prepareForScan(*port, options);
  for (const int number : ports) {
    if (m_closeRequested) break;
    velorn::probePort(*port, number, options, observer);
  }
  port->Close();
  if (const auto notice = velorn::scanNotice(observer.ports(), listed); !notice.empty())
    m_view.setNotice(notice);
  if (port != ComPort) delete port;
  m_scanning = false;
  m_view.setScanEnabled(true);
  if (m_closeRequested) m_view.closeWindow();
}

bool TMainForm::CloseQuery() {
  if (m_scanning) {
    // Unwinding a scan from inside its own pump would leave it running on a
    // dead window: let it stop at its next pump point, then close.
    m_closeRequested = true;
    return false;
  }
  if (ComPort) ComPort->Close();
  return true;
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
  ShellExecuteW(m_view.ownerHandle(), nullptr, exe.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  Application->Terminate();
}

void TMainForm::ExitApp() {
  ReleaseComPort();
  Application->ShowMainForm = false;
  Application->Terminate();
}
