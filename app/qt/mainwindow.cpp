#include "app/qt/mainwindow.h"

#include <QCloseEvent>
#include <QListWidget>
#include <QPushButton>

#include "ui_mainform.h"

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::TMainForm>()), m_form(*this) {
  m_ui->setupUi(this);
  ResponseList = m_ui->ResponseList;
  StartScanbtn = m_ui->StartScanbtn;
  setFixedSize(388, 420);
  connect(StartScanbtn, &QPushButton::clicked, this, [this] { m_form.StartScanbtnClick(&m_form); });
}

MainWindow::~MainWindow() = default;

void MainWindow::addLine(const std::u16string& line) {
  ResponseList->addItem(QString::fromUtf16(line.data(), static_cast<qsizetype>(line.size())));
  ResponseList->scrollToBottom();
}

void MainWindow::setScanEnabled(bool enabled) {
  StartScanbtn->setEnabled(enabled);
}

void MainWindow::closeWindow() {
  close();
}

HWND MainWindow::ownerHandle() {
  return reinterpret_cast<HWND>(winId());
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (m_form.CloseQuery())
    event->accept();
  else
    event->ignore();
}
