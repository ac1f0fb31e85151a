/*
 * Checks that a component deletes the components it owns, and that replacement UI services last
 * only as long as their scope. Tracked objects write their ids to a shared log when destroyed, so
 * the log shows the order of deletion.
 */
#include "platform/vcl/vcl.h"

#include <gtest/gtest.h>

#include "serial/vxcomport.h"

namespace {

struct Tracked : TComponent {
  Tracked(TComponent* owner, std::vector<int>& log, int id)
      : TComponent(owner), m_log(log), m_id(id) {}
  ~Tracked() override { m_log.push_back(m_id); }
  std::vector<int>& m_log;
  int m_id;
};

TEST(Components, OwnerFreesWhatItOwnsAndForgetsWhatWentFirst) {
  std::vector<int> log;
  {
    TComponent owner(nullptr);
    new Tracked(&owner, log, 1);
    auto* second = new Tracked(&owner, log, 2);
    new Tracked(second, log, 21);
    auto* third = new Tracked(&owner, log, 3);
    delete third;  // leaves the owner's list
    EXPECT_EQ(owner.ComponentCount(), 2);
    new TVXComPort(&owner);  // a component owned like any other
  }
  // 3 was deleted by hand; the owner then frees its newest first. 2 logs before 21 because a
  // destructor's body runs before the base destructor that frees owned components.
  EXPECT_EQ(log, (std::vector<int>{3, 2, 21, 1}));
}

TEST(UiServices, ScopedInstallAndHeadlessDefault) {
  velorn::ScriptedUi scripted;
  scripted.answers = {mrRetry};
  {
    velorn::ScopedUi scope(scripted);
    EXPECT_EQ(velorn::ui().warningAbortRetry(u"one"), mrRetry);
    EXPECT_EQ(velorn::ui().warningAbortRetry(u"two"), mrAbort);  // script used up
    Application->ProcessMessages();
    EXPECT_EQ(scripted.pumps, 1);
  }
  EXPECT_NE(&velorn::ui(), &scripted);
  TForm form(nullptr);
  EXPECT_EQ(form.ShowModal(), mrCancel);  // headless: nobody to answer
  EXPECT_FALSE(Application->ExeName().empty());
}

}  // namespace
