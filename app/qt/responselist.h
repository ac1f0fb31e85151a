// What makes the window's list a tool to work with: long lines shown in part
// with the whole in a tooltip, copy (selected or all), select all and save, from
// the keys and the list's context menu.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <string>

#include "app/listtext.h"

class QAction;
class QListWidget;

class ResponseListTools : public QObject {
  Q_OBJECT

 public:
  /// Adds the actions (Ctrl+C, Ctrl+A, Ctrl+Shift+C, Ctrl+S) and the context menu to @p list.
  explicit ResponseListTools(QListWidget* list);

  /// Appends @p line, shown in part when it is huge, and brings it into view.
  void append(const std::u16string& line);
  /// As append, for a line whose reply was cut: the item, its tooltip, copy and
  /// save say so with the reply's true size.
  void append(const std::u16string& line, const velorn::CutReply& cut);

  /// Every line in full, in list order; a line whose reply was cut is followed
  /// by its velorn::cutMarker on a line of its own.
  QStringList allLines() const;
  /// The selected lines as allLines gives them, in list order.
  QStringList selectedLines() const;

  void copySelected() const;
  void copyAll() const;
  /// Asks where to save the list, then writes it. @return false if not written.
  bool save();
  /// Writes every line, UTF-8, one per line. @return an empty string or the reason it failed.
  QString saveTo(const QString& path) const;

  QAction* copyAction = nullptr;
  QAction* selectAllAction = nullptr;
  QAction* copyAllAction = nullptr;
  QAction* saveAction = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QListWidget* m_list;
};
