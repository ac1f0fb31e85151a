#include "app/qt/mainwindow.h"

#include <QCloseEvent>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "app/qt/responselist.h"
#include "ui_mainform.h"

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::TMainForm>()), m_form(*this) {
  m_ui->setupUi(this);
  ResponseList = m_ui->ResponseList;
  StartScanbtn = m_ui->StartScanbtn;
  // Opens at its described size; the list follows when the user resizes it.
  resize(388, 420);
  ListTools = new ResponseListTools(ResponseList);
  // Not in mainform.ui, which holds the window as described: the notice is ours,
  // shown only when a scan has something to tell.
  ScanNotice = new QPlainTextEdit(this);
  ScanNotice->setObjectName(QStringLiteral("ScanNotice"));
  ScanNotice->setReadOnly(true);
  ScanNotice->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  ScanNotice->setTabChangesFocus(true);
  ScanNotice->hide();
  // Also ours: the offer beside the button, where the described controls leave room.
  PortOffer = new QLabel(this);
  PortOffer->setObjectName(QStringLiteral("PortOffer"));
  PortOffer->setTextFormat(Qt::RichText);
  PortOffer->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  PortOffer->setWordWrap(true);
  PortOffer->hide();
  connect(PortOffer, &QLabel::linkActivated, this, [this] { m_form.ProbeOfferedPorts(); });
  auto* portCheck = new QTimer(this);
  connect(portCheck, &QTimer::timeout, this, [this] { m_form.CheckPorts(); });
  portCheck->start(TMainForm::kPortCheckMs);
  connect(StartScanbtn, &QPushButton::clicked, this, [this] { m_form.StartScanbtnClick(&m_form); });
}

MainWindow::~MainWindow() = default;

void MainWindow::addLine(const std::u16string& line) {
  ListTools->append(line);
}

void MainWindow::addCutLine(const std::u16string& line, const velorn::CutReply& cut) {
  ListTools->append(line, cut);
}

void MainWindow::setNotice(const std::u16string& notice) {
  ScanNotice->setPlainText(QString::fromStdU16String(notice));
  const bool show = !notice.empty();
  if (show == !ScanNotice->isHidden()) return;
  ScanNotice->setVisible(show);
  // The list keeps its size: the window grows by the notice's room, or gives it
  // back (a maximized window has none to give; its list makes room instead).
  if (!(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
    resize(width(), height() + (show ? kNoticeRoom : -kNoticeRoom));
  layoutControls();
}

void MainWindow::setPortOffer(const velorn::PortOffer& offer) {
  if (offer.what.empty()) {
    PortOffer->hide();
    PortOffer->clear();
    return;
  }
  PortOffer->setText(QString::fromStdU16String(offer.what).toHtmlEscaped() +
                     QStringLiteral(" <a href=\"probe\">") +
                     QString::fromStdU16String(offer.action).toHtmlEscaped() +
                     QStringLiteral("</a>"));
  layoutControls();
  PortOffer->show();
}

void MainWindow::setScanEnabled(bool enabled) {
  // Qt would pass the focus on to the list; it stays with no control instead,
  // as on Windows, so that the button can have it back after the scan.
  if (!enabled && focusWidget() == StartScanbtn) StartScanbtn->clearFocus();
  StartScanbtn->setEnabled(enabled);
}

MainFormView::Focus MainWindow::focus() {
  const QWidget* focused = focusWidget();
  if (!focused) return Focus::None;
  return focused == StartScanbtn ? Focus::ScanButton : Focus::Other;
}

void MainWindow::focusScanButton() {
  StartScanbtn->setFocus(Qt::OtherFocusReason);
}

void MainWindow::closeWindow() {
  close();
}

HWND MainWindow::ownerHandle() {
  return reinterpret_cast<HWND>(winId());
}

void MainWindow::layoutControls() {
  // The list keeps its described margins (2 left, 49 top, 3 right and bottom,
  // the notice's room above the bottom one when it shows); the button stays
  // where it was, as a form's controls anchored top-left do.
  const int notice = ScanNotice->isHidden() ? 0 : kNoticeRoom;
  ResponseList->setGeometry(2, 49, width() - 5, height() - 52 - notice);
  ScanNotice->setGeometry(2, height() - kNoticeRoom, width() - 5, kNoticeRoom - 3);
  // From beside the button to the list's right edge.
  PortOffer->setGeometry(236, 8, std::max(0, width() - 3 - 236), 35);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  layoutControls();
  QWidget::resizeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (m_form.CloseQuery())
    event->accept();
  else
    event->ignore();
}
