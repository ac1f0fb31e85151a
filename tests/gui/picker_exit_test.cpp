/*
 * Checks the port picker and the two calls that end the program, ExitApp() and RestartApp().
 * Pick() and QApplication::exec() block until the dialog or the event loop ends, so each test
 * first arms a timer whose callback acts from inside that loop. Only then does it make the
 * blocking call and look at the port component afterwards. The restart test also runs a second
 * thread that competes for the port, and a small script in place of the program.
 */
#include <sys/stat.h>

#include <QComboBox>
#include <QDir>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <thread>

#include "gui_fixture.h"
#include "platform/vcl/sysutils.h"
#include "serial/qt/pickportdialog.h"
#include "serial/vxcomport.h"

using namespace velorn::testing;

namespace {

// Hands the events straight to the widget, so the result does not depend on which window the
// desktop has made active. sendEvent() returns only after delivery and does not take ownership, so
// both events may live on the stack.
void pressKey(QWidget* target, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &press);
  QCoreApplication::sendEvent(target, &release);
}

/// Does @p act on the picker's real window as soon as it is up.
void whenPickerShows(std::function<void(PickPortDialog*)> act) {
  // Has no parent and outlives this function, which returns before the dialog exists. It deletes
  // itself with deleteLater(), because it is still inside its own signal at that moment.
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
    if (PickPortDialog* dialog = PickPortDialog::current(); dialog && dialog->isVisible()) {
      // Stopped before act runs: act may spin an event loop, as the screenshot test does, and
      // would otherwise be called again from there.
      poll->stop();
      poll->deleteLater();
      act(dialog);
    }
  });
  poll->start(10);
}

class PickerWindowTest : public WindowTest {
 protected:
  PickerWindowTest() {
    // The numbers tell numeric order from text order: sorted as text, COM100 would come first and
    // COM2 last. Here index 2 must be COM100.
    for (int com : {2, 12, 100}) m_bench.add(answering(com, "ACME"));
    // COM12 is the middle entry, so a preselection that merely took the first or last one would be
    // noticed.
    MainForm->ComPort->SetPort(12);
  }
};

TEST_F(PickerWindowTest, EnterTakesThePreselectedPortEscapeCancels) {
  whenPickerShows([](PickPortDialog* d) {
    EXPECT_EQ(d->windowTitle(), "Select Serial Port");
    auto* list = d->findChild<QComboBox*>("listPorts");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count(), 3);
    EXPECT_EQ(list->currentText(), "COM12");
    EXPECT_FALSE(list->isEditable());
    pressKey(d->focusWidget() ? d->focusWidget() : d, Qt::Key_Return);
  });
  EXPECT_TRUE(MainForm->ComPort->Pick());
  EXPECT_EQ(MainForm->ComPort->Port(), 12);

  whenPickerShows([](PickPortDialog* d) {
    // Changes the selection before cancelling, so the port staying at 12 shows that Escape
    // discards the choice.
    d->findChild<QComboBox*>("listPorts")->setCurrentIndex(2);
    pressKey(d, Qt::Key_Escape);
  });
  EXPECT_FALSE(MainForm->ComPort->Pick());
  EXPECT_EQ(MainForm->ComPort->Port(), 12);
  EXPECT_TRUE(MainForm->ComPort->ShowErrors());

  whenPickerShows([](PickPortDialog* d) {
    d->findChild<QComboBox*>("listPorts")->setCurrentIndex(2);
    d->findChild<QPushButton*>("OKBtn")->click();
  });
  EXPECT_TRUE(MainForm->ComPort->Pick());
  EXPECT_EQ(MainForm->ComPort->Port(), 100);
  // Picking only stores the number; it does not open the port.
  EXPECT_FALSE(MainForm->ComPort->Opened());
}

TEST_F(WindowTest, ExitAppReleasesThePortAndEndsTheLoop) {
  m_bench.add(answering(3, "ACME"));
  MainForm->ComPort->SetPort(3);
  MainForm->ComPort->SetShowErrors(false);
  // Queued with zero delay, so it runs as soon as exec() below has started the loop that ExitApp()
  // must end.
  QTimer::singleShot(0, Window, [] { MainForm->ExitApp(); });
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_EQ(MainForm->ComPort, nullptr);
  EXPECT_FALSE(Application->ShowMainForm);
  MainForm->ScanPorts();  // nothing reaches the destroyed component
  Window->close();
  EXPECT_EQ(Window->ResponseList->count(), 0);
}

TEST_F(WindowTest, RestartAppClosesThePortThenStartsANewCopy) {
  m_bench.add(answering(3, "ACME"));
  MainForm->ComPort->SetPort(3);
  ASSERT_TRUE(MainForm->ComPort->Open());

  // The stand-in for the program notes that it ran and with how many arguments.
  QTemporaryDir tmp;
  const std::string marker = (tmp.path() + "/started").toStdString();
  const std::string standIn = (tmp.path() + "/velorn-standin").toStdString();
  // Written aside and moved in place, so the marker never exists empty.
  std::ofstream(standIn) << "#!/bin/sh\necho \"$#\" > '" << marker << ".new' && mv '" << marker
                         << ".new' '" << marker << "'\n";
  ::chmod(standIn.c_str(), 0755);
  // RestartApp() starts whatever this name points to, so the script runs instead of the program.
  Application->SetExeName(velorn::utf8ToText(standIn));

  // While RestartApp waits, another program can have the port: it was closed first.
  std::atomic<bool> openedDuringWait{false};
  // Notes whether the marker was already there when the port came free. It must not be: the port
  // is closed before the new copy starts.
  std::atomic<bool> markerBeforeOpen{false};
  // A separate thread, because the main one is busy in exec(). Its failed attempts are expected,
  // so its component shows no error boxes.
  std::thread other([&] {
    TVXComPort probe(nullptr);
    probe.SetShowErrors(false);
    probe.SetPort(3);
    // Until the window lets go, however long a busy machine takes to get there.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!openedDuringWait && std::chrono::steady_clock::now() < giveUp) {
      if (probe.Open()) {
        markerBeforeOpen = QFile::exists(QString::fromStdString(marker));
        openedDuringWait = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  QTimer::singleShot(0, Window, [] { MainForm->RestartApp(); });
  EXPECT_EQ(QApplication::exec(), 0);
  other.join();
  // The script disappears with the temporary directory, so the name must not stay set for later
  // tests.
  Application->SetExeName({});
  EXPECT_TRUE(openedDuringWait);
  EXPECT_FALSE(markerBeforeOpen);
  EXPECT_EQ(MainForm->ComPort, nullptr);
  // The new copy is a process of its own and may write its marker only after exec() has returned.
  ASSERT_TRUE(runUntil([&] { return QFile::exists(QString::fromStdString(marker)); }, 5000));
  std::ifstream in(marker);
  std::string args;
  in >> args;
  EXPECT_EQ(args, "0") << "the new copy starts without arguments";
}

TEST(Screenshot, PickPortDialog) {
  if (QGuiApplication::platformName() == "offscreen") GTEST_SKIP() << "needs a display";
  velorn::sim::Bench bench;
  bench.setEnv();
  for (int com : {3, 5, 12}) bench.add(answering(com, "ACME"));
  TVXComPort port(nullptr);
  port.SetPort(5);
  bool saved = false;
  whenPickerShows([&](PickPortDialog* d) {
    runUntil([] { return false; }, 200);
    QDir().mkpath(VELORN_SCREENSHOT_DIR);
    saved = d->grab().save(QStringLiteral(VELORN_SCREENSHOT_DIR) + "/pickport.png");
    // Ends the dialog without a choice, which is why Pick() below returns false.
    d->reject();
  });
  EXPECT_FALSE(port.Pick());
  EXPECT_TRUE(saved);
  ::unsetenv("VELORN_COM_DIR");
}

}  // namespace
