// The end of the screensaver: every live window closes once, each close
// saves the store on thread 1, the last window base asks for the quit, and
// the registry refuses windows from then on.

#include "VeskScreenSaver/DesktopDataStore.h"
#include "tests/window/window_fixture.h"

namespace window_test {
namespace {

TEST_F(WindowTest, DestroyAllWindowsClosesEachLiveWindowOnceAndEndsTheLoop) {
  UseBuiltTheme();
  ManualThread misc(kThreadGlobalMisc);
  DesktopDataStore::GetInstance()->load();
  // A change of this run, for the closes to save.
  DesktopDataStore::GetInstance()->setValue("closed_by", "end", false);
  auto* mgr = qd_comp::WindowsManager::GetInstance();

  // Registered, without a native window: skipped.
  ui::SetWindowHostFactory([](ui::Window*, const ui::WindowCreateParams&) { return nullptr; });
  PlainWindow failed(u"secondary2");
  failed.Create(nullptr, u"t", 0, 0);
  ui::HeadlessHost::Install(kWidth, kHeight);

  bool ownerGone = false, mainGone = false, plainGone = false;
  auto* owner = Open(new TestWindowBase(u"main_owner", u"mainownerwin.xml", true));
  owner->deleted = &ownerGone;
  auto* main = Open(new TestWindowBase(u"main", u"mainwin.xml", true));
  main->deleted = &mainGone;
  int plainCloses = 0;
  Open(new PlainWindow(u"secondary1", &plainCloses, &plainGone));

  Host(main)->PaintPending();
  EXPECT_EQ(Host(main)->Pixel(4, 4) >> 24, 0xFFu) << "the default background is drawn";

  mgr->DestroyAllWindows();
  EXPECT_FALSE(mainGone) << "closing is posted";
  m_ui.Drain();
  EXPECT_TRUE(ownerGone);
  EXPECT_TRUE(mainGone);
  EXPECT_TRUE(plainGone);
  EXPECT_EQ(plainCloses, 1);
  EXPECT_EQ(m_quits, std::vector<int>{0}) << "one quit request, from the last window base";
  EXPECT_TRUE(WindowRegistryById().empty());
  EXPECT_TRUE(mgr->LiveWindows().empty());
  EXPECT_EQ(mgr->FindWindowById(u"secondary2"), &failed);

  // The window bases' closes saved the store on thread 1.
  const std::string path = DesktopDataStore::GetInstance()->path();
  std::filesystem::remove(path);
  EXPECT_TRUE(misc.RunPending());
  EXPECT_NE(vesk_test::ReadFile(path).find("closed_by=\"end\""), std::string::npos);

  // From now on nothing registers and nothing gets a native window.
  const auto before = mgr->Snapshot();
  PlainWindow late(u"secondary3");
  EXPECT_EQ(late.Create(nullptr, u"t", 0, 0), nullptr);
  EXPECT_EQ(late.GetHWND(), nullptr);
  EXPECT_EQ(mgr->Snapshot(), before);
  EXPECT_FALSE(mgr->AddWindow(&late, u"x", u"x"));

  mgr->DestroyAllWindows();  // nothing live: closes nothing
  m_ui.Drain();
  EXPECT_EQ(plainCloses, 1);
}

}  // namespace
}  // namespace window_test
