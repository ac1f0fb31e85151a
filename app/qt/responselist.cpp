#include "app/qt/responselist.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QHelpEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QSaveFile>
#include <QToolTip>
#include <algorithm>
#include <optional>
#include <vector>

namespace {

// An item whose text is only the start of its line keeps the whole here.
constexpr int kFullLineRole = Qt::UserRole;
// An item whose reply was cut: the bytes received and kept (qulonglong each).
constexpr int kReceivedRole = Qt::UserRole + 1;
constexpr int kKeptRole = Qt::UserRole + 2;

QString fullLine(const QListWidgetItem* item) {
  const QVariant full = item->data(kFullLineRole);
  return full.isValid() ? full.toString() : item->text();
}

std::optional<velorn::CutReply> cutOf(const QListWidgetItem* item) {
  const QVariant received = item->data(kReceivedRole);
  if (!received.isValid()) return std::nullopt;
  return velorn::CutReply{received.toULongLong(), item->data(kKeptRole).toULongLong()};
}

void addCopied(QStringList& lines, const QListWidgetItem* item) {
  for (const auto& line : velorn::copiedLines(fullLine(item).toStdU16String(), cutOf(item)))
    lines << QString::fromStdU16String(line);
}

QString asText(const QStringList& lines) {
  std::vector<std::u16string> text;
  text.reserve(lines.size());
  for (const QString& line : lines) text.push_back(line.toStdU16String());
  return QString::fromStdU16String(velorn::linesText(text));
}

}  // namespace

ResponseListTools::ResponseListTools(QListWidget* list) : QObject(list), m_list(list) {
  // Lines of any width: the list scrolls sideways rather than cutting them.
  m_list->setUniformItemSizes(false);
  m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  m_list->setTextElideMode(Qt::ElideNone);
  m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_list->viewport()->installEventFilter(this);

  // Window-wide shortcuts, so they work whichever control has the focus; the
  // list's context menu offers the same actions.
  auto add = [this](const QString& text, const QKeySequence& keys, auto slot) {
    auto* action = new QAction(text, m_list);
    action->setShortcut(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, slot);
    m_list->addAction(action);
    return action;
  };
  copyAction = add(tr("&Copy"), QKeySequence::Copy, [this] { copySelected(); });
  copyAllAction =
      add(tr("Copy A&ll"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), [this] { copyAll(); });
  selectAllAction =
      add(tr("Select &All"), QKeySequence::SelectAll, [this] { m_list->selectAll(); });
  auto* separator = new QAction(m_list);
  separator->setSeparator(true);
  m_list->addAction(separator);
  saveAction = add(tr("&Save As Text..."), QKeySequence::Save, [this] { save(); });
  m_list->setContextMenuPolicy(Qt::ActionsContextMenu);
}

void ResponseListTools::append(const std::u16string& line) {
  auto* item = new QListWidgetItem(QString::fromStdU16String(velorn::shownLine(line)));
  if (line.size() > velorn::kShownLineChars)
    item->setData(kFullLineRole, QString::fromStdU16String(line));
  m_list->addItem(item);
  m_list->scrollToBottom();
}

void ResponseListTools::append(const std::u16string& line, const velorn::CutReply& cut) {
  auto* item = new QListWidgetItem(QString::fromStdU16String(velorn::shownLine(line, cut)));
  item->setData(kFullLineRole, QString::fromStdU16String(line));
  item->setData(kReceivedRole, qulonglong(cut.received));
  item->setData(kKeptRole, qulonglong(cut.kept));
  m_list->addItem(item);
  m_list->scrollToBottom();
}

QStringList ResponseListTools::allLines() const {
  QStringList lines;
  lines.reserve(m_list->count());
  for (int i = 0; i < m_list->count(); ++i) addCopied(lines, m_list->item(i));
  return lines;
}

QStringList ResponseListTools::selectedLines() const {
  QList<int> rows;
  for (const QListWidgetItem* item : m_list->selectedItems()) rows << m_list->row(item);
  std::sort(rows.begin(), rows.end());  // selection order is click order
  QStringList lines;
  for (int row : rows) addCopied(lines, m_list->item(row));
  return lines;
}

void ResponseListTools::copySelected() const {
  const QStringList lines = selectedLines();
  if (!lines.isEmpty()) QApplication::clipboard()->setText(asText(lines));
}

void ResponseListTools::copyAll() const {
  QApplication::clipboard()->setText(asText(allLines()));
}

bool ResponseListTools::save() {
  const QString path = QFileDialog::getSaveFileName(m_list->window(), tr("Save the list"),
                                                    QStringLiteral("velorn-scan.txt"),
                                                    tr("Text files (*.txt);;All files (*)"));
  if (path.isEmpty()) return false;
  const QString error = saveTo(path);
  if (error.isEmpty()) return true;
  QMessageBox::warning(m_list->window(), tr("Velorn"),
                       tr("The list was not saved to %1: %2").arg(path, error));
  return false;
}

QString ResponseListTools::saveTo(const QString& path) const {
  // Written beside and renamed over: a failed save leaves an earlier file whole.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return file.errorString();
  const QByteArray bytes = asText(allLines()).toUtf8();
  if (file.write(bytes) != bytes.size() || !file.commit()) return file.errorString();
  return {};
}

bool ResponseListTools::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_list->viewport() || event->type() != QEvent::ToolTip)
    return QObject::eventFilter(watched, event);
  const auto* help = static_cast<QHelpEvent*>(event);
  const QListWidgetItem* item = m_list->itemAt(help->pos());
  if (!item) {
    QToolTip::hideText();
    return true;
  }
  const int width = m_list->fontMetrics().horizontalAdvance(item->text());
  const std::u16string tip = velorn::lineTip(fullLine(item).toStdU16String(), cutOf(item),
                                             width <= m_list->viewport()->width());
  if (tip.empty()) {  // it would only repeat the line
    QToolTip::hideText();
    return true;
  }
  QToolTip::showText(help->globalPos(), QString::fromStdU16String(tip), m_list->viewport());
  return true;
}
