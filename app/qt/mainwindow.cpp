#include "app/qt/mainwindow.h"

#include <QCloseEvent>
#include <QListWidget>
#include <QPushButton>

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
  connect(StartScanbtn, &QPushButton::clicked, this, [this] { m_form.StartScanbtnClick(&m_form); });
}

MainWindow::~MainWindow() = default;

void MainWindow::addLine(const std::u16string& line) {
  ListTools->append(line);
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

void MainWindow::resizeEvent(QResizeEvent* event) {
  // The list keeps its described margins (2 left, 49 top, 3 right and bottom);
  // the button stays where it was, as a form's controls anchored top-left do.
  ResponseList->setGeometry(2, 49, width() - 5, height() - 52);
  QWidget::resizeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (m_form.CloseQuery())
    event->accept();
  else
    event->ignore();
}
