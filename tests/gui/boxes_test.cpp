// The component's boxes as the window shows them (real QMessageBox under QtUi).
#include <QKeyEvent>
#include <QMessageBox>

#include "gui_fixture.h"
#include "serial/vxcomport.h"

using namespace velorn::testing;

namespace {

/// Calls @p act once on every message box as it comes up, until destroyed. A box
/// still up on the next look was not closed by its act: it is noted and aborted.
class BoxWatcher {
 public:
  explicit BoxWatcher(std::function<void(QMessageBox*)> act) {
    QObject::connect(&m_poll, &QTimer::timeout, &m_poll, [this, act] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      if (box->property("seen").toBool()) {
        stayedOpen = true;
        box->button(QMessageBox::Abort)->click();
        return;
      }
      box->setProperty("seen", true);
      act(box);
    });
    m_poll.start(10);
  }
  bool stayedOpen = false;

 private:
  QTimer m_poll;
};

TEST(OpenErrorBox, OnlyAbortStopsTheRetries) {
  velorn::sim::Bench bench;  // no instrument: COM9 is absent
  bench.setEnv();
  const std::vector<std::pair<const char*, std::function<void(QMessageBox*)>>> dismissals = {
      {"Escape",
       [](QMessageBox* box) {
         QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QCoreApplication::sendEvent(box, &press);
       }},
      {"title bar close", [](QMessageBox* box) { box->close(); }},
      {"Retry", [](QMessageBox* box) { box->button(QMessageBox::Retry)->click(); }},
  };
  for (const auto& [how, dismiss] : dismissals) {
    QStringList texts;
    BoxWatcher watcher([&, dismiss = dismiss](QMessageBox* box) {
      texts << box->text();
      if (texts.size() == 1)
        dismiss(box);
      else
        box->button(QMessageBox::Abort)->click();
    });
    TVXComPort port(nullptr);
    port.SetPort(9);
    EXPECT_FALSE(port.Open()) << how;
    EXPECT_FALSE(watcher.stayedOpen) << how << " left the box up";
    EXPECT_EQ(texts.size(), 2) << how << " must try again, only Abort gives up";
    for (const QString& text : texts)
      EXPECT_TRUE(text.startsWith("Error opening COM9: ")) << text.toStdString();
  }
  ::unsetenv("VELORN_COM_DIR");
}

}  // namespace
