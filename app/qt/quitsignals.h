// SIGTERM, SIGHUP and SIGINT end the window as a click on its close box does: a
// scan stops at its next pump, the component closes and gives up the port's
// exclusive hold, and the event loop ends. Killed outright instead, the port
// would stay marked exclusive on a pty for whoever opens it next.
#pragma once

#include <QObject>

class QSocketNotifier;
class QWidget;

class QuitOnSignals : public QObject {
  Q_OBJECT

 public:
  /// Catches the signals for the life of this object (one at a time), which must
  /// not outlive @p window.
  explicit QuitOnSignals(QWidget* window);
  ~QuitOnSignals() override;

  /// The last signal that asked the window to close, or 0.
  int received() const { return m_received; }

 private:
  void onSignal();

  QWidget* m_window;
  QSocketNotifier* m_notifier = nullptr;
  int m_received = 0;
};
