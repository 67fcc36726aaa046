// The start-up of the main monitor's windows: the video layer and the
// user-interface layer above it, at once for a still and 800 ms after the
// video for a video, both inside the preview window in preview.

#include "VeskScreenSaver/window/MainOwnerWin.h"
#include "VeskScreenSaver/window/WindowStartup.h"
#include "platform/ultoplayer/ultoplayer.h"
#include "platform/ultoplayer_winsys/winsys_video_sink.h"
#include "tests/main_window/main_win_fixture.h"

namespace main_win_test {
namespace {

// Wraps the main-window fixture with the player's global set-up, so that start-up can bring up a
// real video layer.
class StartupTest : public MainWinTest {
 protected:
  void SetUp() override {
    MainWinTest::SetUp();
    // Set before the player's global init so that init sees it; SDL's "dummy" audio driver needs
    // no sound device.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(UltoGlobalInit(), ULTO_RET_OK);
    ultoplayer_winsys::InstallVideoSink();
  }
  void TearDown() override {
    // The fixture's teardown runs while the player is still initialised; the player is
    // uninitialised and the sink removed only afterwards.
    MainWinTest::TearDown();
    UltoGlobalUnInit();
    ultoplayer_winsys::RemoveVideoSink();
  }
  static qd_comp::WindowEx* Find(const std::u16string& id) {
    return qd_comp::WindowsManager::GetInstance()->FindWindowById(id.c_str());
  }
  // Writes text under an .mp4 name in "v", so the remembered paper takes the video start-up path
  // while the player gets nothing it can play.
  std::string Clip() {
    std::filesystem::create_directories(m_data.file("v"));
    const std::string clip = m_data.file("v/clip.mp4");
    vesk_test::WriteFile(clip, "no real video: the player reports an error");
    return clip;
  }
};

TEST_F(StartupTest, AStillMakesBothWindowsAtOnceWithTheMainOneOwnedAndLayered) {
  Remember(WriteJpeg(m_data.file("red.jpg"), 0xE02010));
  createScreensaverWindows();
  auto* owner = Find(WindowId::kMainOwner);
  auto* main = Find(WindowId::kMain);
  ASSERT_NE(owner, nullptr);
  ASSERT_NE(main, nullptr);
  EXPECT_NE(dynamic_cast<MainWin*>(main), nullptr);
  EXPECT_EQ(winsys::GetParent(main->GetHWND()), owner->GetHWND());
  EXPECT_EQ(winsys::GetWindowLongPtr(main->GetHWND(), GWL_STYLE) & ~WS_VISIBLE, 0x84020000);
  EXPECT_TRUE(winsys::GetWindowLongPtr(main->GetHWND(), GWL_EXSTYLE) & WS_EX_LAYERED);
  EXPECT_FALSE(winsys::GetWindowLongPtr(owner->GetHWND(), GWL_EXSTYLE) & WS_EX_LAYERED);
  EXPECT_TRUE(winsys::IsWindowVisible(main->GetHWND()));
  RECT rc{};
  winsys::GetWindowRect(main->GetHWND(), &rc);
  EXPECT_EQ(rc, (RECT{0, 0, kW, kH}));
  EXPECT_GT(R(BarePixel()), 0xC0);

  // A second start-up only brings the windows forward.
  createScreensaverWindows();
  // Identity is compared, not just presence: the same objects survive, and the registry still
  // holds exactly the two windows.
  EXPECT_EQ(Find(WindowId::kMainOwner), owner);
  EXPECT_EQ(Find(WindowId::kMain), main);
  EXPECT_EQ(qd_comp::WindowsManager::GetInstance()->LiveWindows().size(), 2u);
}

TEST_F(StartupTest, AVideoStartsFirstAndTheMainWindowFollows800MsLater) {
  Remember(Clip());
  createScreensaverWindows();
  ASSERT_NE(Find(WindowId::kMainOwner), nullptr);
  EXPECT_EQ(Find(WindowId::kMain), nullptr);
  // 799 ms and then 1 ms pins the delay to exactly 800 ms: nothing at 799, the main window at 800.
  m_ui.Advance(799);
  EXPECT_EQ(Find(WindowId::kMain), nullptr);
  m_ui.Advance(1);
  auto* main = dynamic_cast<MainWin*>(Find(WindowId::kMain));
  ASSERT_NE(main, nullptr);
  // A main window created after a video start knows its paper is a video and keeps the still layer
  // hidden.
  EXPECT_TRUE(main->m_bPaperVideo);
  EXPECT_FALSE(main->m_pBkScreensaver->IsVisible());
}

TEST_F(StartupTest, AKeyBeforeTheMainWindowEndsTheScreensaverAndNothingFollows) {
  Remember(Clip());
  createScreensaverWindows();
  auto* owner = Find(WindowId::kMainOwner);
  ASSERT_NE(owner, nullptr);
  // 300 ms is still inside the 800 ms delay, so the key reaches the video layer before any main
  // window exists.
  m_ui.Advance(300);
  winsys::SendMessage(owner->GetHWND(), WM_KEYDOWN, 'A', 0);
  m_ui.Drain();
  EXPECT_TRUE(Utils::m_bExiting.load());
  EXPECT_EQ(Find(WindowId::kMainOwner), nullptr);
  // Running past 800 ms shows the pending creation gives up once exiting, and the quit list holds
  // a single code 0.
  m_ui.Advance(1000);
  EXPECT_EQ(Find(WindowId::kMain), nullptr);
  EXPECT_EQ(m_quits, std::vector<int>{0});
}

TEST_F(StartupTest, TheDelayedCreationDoesNothingWithoutTheVideoLayer) {
  // Called with no video layer registered, so it must create nothing.
  createMainWinTask();
  EXPECT_EQ(Find(WindowId::kMain), nullptr);
  // Nor once the screensaver is ending.
  Remember(Clip());
  createScreensaverWindows();
  ASSERT_NE(Find(WindowId::kMainOwner), nullptr);
  // Set directly, with the video layer present, to isolate the exiting check.
  Utils::m_bExiting = true;
  createMainWinTask();
  EXPECT_EQ(Find(WindowId::kMain), nullptr);
}

TEST_F(StartupTest, PreviewPutsBothWindowsInsideThePreviewWindow) {
  Application::GetInstance().m_bPreview = true;
  m_parent = winsys::CreateWindowEx(0, u"PreviewParent", u"preview", WS_POPUP | WS_VISIBLE, 0, 0,
                                    320, 180, nullptr, &winsys::DefWindowProc);
  Application::GetInstance().m_hPreviewParent = m_parent;
  createScreensaverWindows();
  auto* main = Find(WindowId::kMain);
  auto* owner = Find(WindowId::kMainOwner);
  ASSERT_NE(main, nullptr);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(winsys::GetParent(main->GetHWND()), m_parent);
  // In preview the parenting is reversed: the main window sits inside the preview parent and the
  // video layer sits inside the main window.
  EXPECT_EQ(winsys::GetParent(owner->GetHWND()), main->GetHWND());
  EXPECT_TRUE(winsys::GetWindowLongPtr(main->GetHWND(), GWL_STYLE) & WS_CHILD);
  // For a still the video layer is hidden 100 ms later.
  m_ui.Advance(100);
  EXPECT_FALSE(winsys::IsWindowVisible(owner->GetHWND()));
  // Nothing ends it but the close.
  winsys::SendMessage(main->GetHWND(), WM_KEYDOWN, 'A', 0);
  m_ui.Drain();
  EXPECT_FALSE(Utils::m_bExiting.load());
  // This handle lives on the Application singleton, so it is cleared here for the tests that
  // follow.
  Application::GetInstance().m_hPreviewParent = nullptr;
}

}  // namespace
}  // namespace main_win_test
