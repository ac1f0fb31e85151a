// The window's offer, after a scan, to probe a port that appeared since: a
// line beside the list, never in it; the described controls stay as they are.
#include <QDir>
#include <QLabel>

#include "app/listtext.h"
#include "gui_fixture.h"

using namespace velorn;
using namespace velorn::testing;

namespace {

// Each row pairs a port list with the two texts it must yield. An empty list yields two empty
// texts; one port takes "it", more take "them". Commas separate the names except before the last,
// which takes "and": {1, 2, 100} reads "COM1, COM2 and COM100".
TEST(PortOffer, NamesThePortsThatCameAndTheAction) {
  struct Case {
    std::vector<int> ports;
    std::u16string what, action;
  } cases[] = {
      {{}, u"", u""},
      {{7}, u"COM7 appeared:", u"Probe it"},
      {{2, 9}, u"COM2 and COM9 appeared:", u"Probe them"},
      {{1, 2, 100}, u"COM1, COM2 and COM100 appeared:", u"Probe them"},
  };
  for (const auto& c : cases) {
    const PortOffer offer = portOffer(c.ports);
    EXPECT_EQ(offer.what, c.what);
    EXPECT_EQ(offer.action, c.action);
  }
}

// The instrument answers at 9600 baud only and starts out hidden, so a test keeps the reference
// that add() returns and calls plugIn() on it later.
sim::InstrumentConfig unplugged(int com, std::string idn) {
  auto cfg = answering(com, std::move(idn), {9600});
  cfg.hidden = true;
  return cfg;
}

// Goes through MainForm, so a window must exist whenever this is polled.
bool offerShown() {
  return !MainForm->OfferedPorts().empty();
}

TEST_F(WindowTest, APortThatAppearsAfterAScanIsOfferedAndItsLinesAppendedWhenProbed) {
  m_bench.add(answering(1, "ACME,X1,1,1.0", {9600}));
  auto& later = m_bench.add(unplugged(2, "ACME,X2,2,1.0"));
  // Before any scan nothing is offered: a scan lists what is there.
  later.plugIn();
  // runUntil gives false only once its time is up, so this watches the full 1.5 seconds for an
  // offer that must not come.
  EXPECT_FALSE(runUntil(offerShown, 1500));
  // Gone again before the scan, or COM2 would be among the scanned ports and could not appear
  // afterwards.
  later.pullOut();

  clickScan();
  const QStringList scanned = listLines(Window->ResponseList);
  const QRect list = Window->ResponseList->geometry(), button = Window->StartScanbtn->geometry();
  EXPECT_TRUE(Window->PortOffer->isHidden());

  later.plugIn();
  ASSERT_TRUE(runUntil(offerShown, 60000));
  EXPECT_FALSE(Window->PortOffer->isHidden());
  // The match stops at the opening of the link, so the link's attributes stay free to change.
  EXPECT_TRUE(Window->PortOffer->text().startsWith("COM2 appeared: <a"))
      << Window->PortOffer->text().toStdString();
  EXPECT_TRUE(Window->PortOffer->text().contains(">Probe it</a>"));
  // Beside the list, not in it; the described controls where they were.
  EXPECT_EQ(listLines(Window->ResponseList), scanned);
  EXPECT_EQ(Window->ResponseList->geometry(), list);
  EXPECT_EQ(Window->StartScanbtn->geometry(), button);
  EXPECT_EQ(Window->StartScanbtn->text(), "Start Scan");
  EXPECT_FALSE(Window->PortOffer->geometry().intersects(list));
  EXPECT_FALSE(Window->PortOffer->geometry().intersects(button));

  // Stands in for a click on the link, with no need to find where the link lies within the label.
  emit Window->PortOffer->linkActivated(QStringLiteral("probe"));
  ASSERT_TRUE(runUntil([] { return !MainForm->Scanning(); }, 60000));
  const QStringList after = listLines(Window->ResponseList);
  EXPECT_EQ(after.mid(0, scanned.size()), scanned);
  // The comparison covers everything after the old lines: one line for each of six rates, an
  // answer at 9600 alone, nothing more about COM1 and no second closing line.
  EXPECT_EQ(after.mid(scanned.size()),
            (QStringList{"Port # 2, Baud Rate: 4800, No Response.",
                         "Port # 2, Baud Rate: 9600, Response: ACME,X2,2,1.0",
                         "Port # 2, Baud Rate: 19200, No Response.",
                         "Port # 2, Baud Rate: 38400, No Response.",
                         "Port # 2, Baud Rate: 57600, No Response.",
                         "Port # 2, Baud Rate: 115200, No Response."}));
  EXPECT_TRUE(Window->PortOffer->isHidden());
  EXPECT_TRUE(Window->StartScanbtn->isEnabled());
}

TEST_F(WindowTest, AnOfferIsWithdrawnWhenItsPortGoesAndNamesEveryPortThatCame) {
  auto& two = m_bench.add(unplugged(2, "ACME,X2,2,1.0"));
  auto& three = m_bench.add(unplugged(3, "ACME,X3,3,1.0"));
  clickScan();
  two.plugIn();
  three.plugIn();
  // The two ports may be noticed one after the other, so the text is read only once both are in
  // the offer.
  ASSERT_TRUE(runUntil([] { return MainForm->OfferedPorts().size() == 2; }, 60000));
  EXPECT_TRUE(Window->PortOffer->text().startsWith("COM2 and COM3 appeared: <a"));
  EXPECT_TRUE(Window->PortOffer->text().contains(">Probe them</a>"));
  two.pullOut();
  // Waits for exactly {3}: COM2 must go while COM3 stays, and the wording returns to the singular.
  ASSERT_TRUE(runUntil([] { return MainForm->OfferedPorts() == std::vector<int>{3}; }, 60000));
  EXPECT_TRUE(Window->PortOffer->text().startsWith("COM3 appeared: <a"));
  three.pullOut();
  ASSERT_TRUE(runUntil([] { return !offerShown(); }, 60000));
  EXPECT_TRUE(Window->PortOffer->isHidden());
  // A new scan takes in whatever is there; the offer is for what comes after it.
  three.plugIn();
  clickScan();
  EXPECT_FALSE(runUntil(offerShown, 1500));
}

}  // namespace

namespace {

// Under a real X server: the offer beside Start Scan, as a user sees it.
TEST(Screenshot, WindowOfferingAPortThatAppeared) {
  if (QGuiApplication::platformName() == "offscreen") GTEST_SKIP() << "needs a display";
  sim::Bench bench;
  bench.setEnv();
  bench.add(answering(3, "ACME,X1,123,1.0", {9600}));
  auto& later = bench.add(unplugged(7, "ACME,X7,7,1.0"));
  // Declared after the bench, so the window is destroyed first, while the simulated ports still
  // exist.
  MainWindow window;
  window.show();
  window.StartScanbtn->click();
  ASSERT_TRUE(runUntil([] { return !MainForm->Scanning(); }, 60000));
  later.plugIn();
  ASSERT_TRUE(runUntil(offerShown, 60000));
  // The condition never holds, so this simply lets events run for 300 ms before the picture is
  // taken.
  runUntil([] { return false; }, 300);
  // Saving an image does not create missing directories.
  QDir().mkpath(VELORN_SCREENSHOT_DIR);
  EXPECT_TRUE(
      window.grab().save(QStringLiteral(VELORN_SCREENSHOT_DIR) + "/mainform-port-offer.png"));
  ::unsetenv("VELORN_COM_DIR");
}

}  // namespace
