/*
 * Runs the port's Pick against simulated instruments, with a scripted hook standing in for the
 * user at the modal dialog. The hook records what the dialog offers and how the port looks at that
 * moment, optionally changes the selection, and returns the modal result. The tests then compare
 * that record and the port's state after Pick returns.
 */
#include "pty_fixture.h"
#include "serial/pickport.h"
#include "serial/vxcomport.h"

using namespace velorn::testing;

namespace {

class PickTest : public BenchTest {
 protected:
  /// Answers the dialog with @p result after choosing @p item (-1: leave the selection).
  void answer(int result, int item = -1) {
    m_ui.onShowModal = [this, result, item](TForm& form) {
      // The reference cast throws if some other form is shown, so the test fails rather than
      // recording the wrong dialog.
      auto& dialog = dynamic_cast<TformPickPort&>(form);
      m_offered = dialog.listPorts.Items;
      // Read before the selection is changed below, so it holds what Pick itself chose.
      m_preselected = dialog.listPorts.ItemIndex;
      m_dialogWhileShown = m_port.PickPortDlg() == &dialog && dialog.Owner() == &m_port;
      m_warningsDuringProbe = m_ui.warnings.size();
      if (item >= 0) dialog.listPorts.ItemIndex = item;
      return result;
    };
  }

  TVXComPort m_port{nullptr};
  std::vector<std::u16string> m_offered;
  // Neither an index nor the -1 of an empty selection, so a hook that never ran cannot pass for
  // one that saw no selection.
  int m_preselected = -2;
  bool m_dialogWhileShown = false;
  std::size_t m_warningsDuringProbe = 99;
};

TEST_F(PickTest, OffersOpenablePortsInOrderAndTakesTheChoice) {
  for (int com : {100, 2, 12}) m_bench.add(answering(com, "ACME"));
  m_bench.add(answering(7, "BUSY"));
  TVXComPort holder(nullptr);
  holder.SetPort(7);
  ASSERT_TRUE(holder.Open());
  // A dangling link: COM9 is listed but cannot be opened, so like the held COM7 it must be missing
  // from the offer.
  m_bench.addLink(9, m_bench.dir() + "/gone");

  m_port.SetPort(12);
  ASSERT_TRUE(m_port.ShowErrors());
  answer(mrOk);
  EXPECT_TRUE(m_port.Pick());
  // Ordered by number; as text, COM100 would come first and COM2 last.
  EXPECT_EQ(m_offered, (std::vector<std::u16string>{u"COM2", u"COM12", u"COM100"}));
  EXPECT_EQ(m_preselected, 1) << "the current port is preselected";
  EXPECT_TRUE(m_dialogWhileShown);
  EXPECT_EQ(m_warningsDuringProbe, 0u) << "no box during the probe, ShowErrors or not";
  EXPECT_EQ(m_port.Port(), 12);
  EXPECT_TRUE(m_port.ShowErrors());
  EXPECT_EQ(m_port.PickPortDlg(), nullptr);
  EXPECT_EQ(m_port.ComponentCount(), 0) << "the dialog is destroyed after Pick";
  EXPECT_FALSE(m_port.Opened()) << "COM100 opened last in the probe; no handle may stay";

  struct Choice {
    int item;
    int port;
  } choices[] = {{0, 2}, {2, 100}, {1, 12}};
  for (const auto& c : choices) {
    answer(mrOk, c.item);
    EXPECT_TRUE(m_port.Pick());
    EXPECT_EQ(m_port.Port(), c.port);
  }
}

TEST_F(PickTest, CancelOrNoSelectionKeepsEverything) {
  m_bench.add(answering(4, "ACME"));
  m_port.SetPort(33);  // not among the openable ones: nothing preselected
  m_port.SetShowErrors(false);
  struct Case {
    // OK without a selection must act like a cancel, and a valid item must not count when the
    // result is not mrOk.
    int result;
    int item;
  } cases[] = {{mrCancel, -1}, {mrCancel, 0}, {mrOk, -1}, {mrAbort, 0}};
  for (const auto& c : cases) {
    answer(c.result, c.item);
    EXPECT_FALSE(m_port.Pick());
    EXPECT_EQ(m_preselected, -1);
    EXPECT_EQ(m_port.Port(), 33);
    EXPECT_FALSE(m_port.ShowErrors());
  }
}

TEST_F(PickTest, NoOpenablePortOffersNothing) {
  m_port.SetPort(5);
  for (int result : {mrOk, mrCancel}) {
    answer(result);
    EXPECT_FALSE(m_port.Pick());
    EXPECT_TRUE(m_offered.empty());
    EXPECT_EQ(m_port.Port(), 5);
  }
  EXPECT_TRUE(m_ui.warnings.empty());
}

}  // namespace
