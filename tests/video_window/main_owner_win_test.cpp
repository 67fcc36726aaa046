// The video-layer window on the window system (headless) with the real
// player and the built skin: its size, input ending the screensaver outside
// preview, the clip's frames in its composed picture, missing files, player
// errors, and what the prepared player gets.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "VeskScreenSaver/AppPaths.h"
#include "VeskScreenSaver/Application.h"
#include "VeskScreenSaver/window/MainOwnerWin.h"
#include "platform/shell/shell.h"
#include "platform/ui/global_manager.h"
#include "platform/ui/window.h"
#include "platform/ui_winsys/winsys_host.h"
#include "platform/ultoplayer/ultoplayer.h"
#include "platform/ultoplayer_winsys/winsys_video_sink.h"
#include "platform/winsys/winsys.h"
#include "tests/support/screen_log.h"
#include "tests/player/media.h"
#include "tests/player_control/screen_wait.h"
#include "tests/support/test_support.h"
#include "ui_components/cef_control/cef_manager.h"

namespace {

using player_test::Clip;

// These style words go to Create unchanged: the first for full screen, the second for preview, and
// kToolWindow as the extended style.
constexpr DWORD kFullScreenStyle = 0x84020000;
constexpr DWORD kPreviewStyle = 0x440a0000;
constexpr DWORD kToolWindow = 0x80;

// Records events as "type|data", so an exit carrying empty data reads "onExitProgram|".
class ExitListener : public Listener {
 public:
  void OnNotify(std::string type, std::string data) override {
    events.push_back(type + "|" + data);
  }
  std::vector<std::string> events;
};

class MainOwnerWinTest : public ::testing::Test {
 protected:
  // The environment is set before winsys::Startup, so the headless presenter sees two monitors:
  // 320×180 at the origin and 200×100 at x=320. The dummy audio driver means playback needs no
  // sound device.
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("VESK_MONITORS", "320x180+0+0,200x100+320+0", 1);
    setenv("XDG_RUNTIME_DIR", m_runtime.path().c_str(), 1);
    ASSERT_EQ(winsys::Startup(&m_ui.loop(), winsys::PresenterKind::kHeadless),
              winsys::PresenterKind::kHeadless);
    ui::UseWindowSystem();
    ui::GlobalManager::Startup(shell::ModuleDir() + "resources/", u"themes\\default",
                               u"lang\\zh_CN");
    qd_comp::CefManager::SetQuitForTesting([](int) {});
    ASSERT_EQ(UltoGlobalInit(), ULTO_RET_OK);
    ultoplayer_winsys::InstallVideoSink();
    Application::GetInstance().m_bPreview = false;
    Application::GetInstance().attachListener("onExitProgram", &m_exits);
  }
  // The window is destroyed here only if it still exists. Drain then lets posted destruction run
  // before the player, the kit and the window system shut down.
  void TearDown() override {
    Application::GetInstance().detachListener("onExitProgram", &m_exits);
    Application::GetInstance().m_bPreview = false;
    if (m_window && winsys::IsWindow(m_window->GetHWND())) winsys::DestroyWindow(m_window->GetHWND());
    if (m_parent) winsys::DestroyWindow(m_parent);
    m_ui.Drain();
    UltoGlobalUnInit();
    ultoplayer_winsys::RemoveVideoSink();
    ui::GlobalManager::Shutdown();
    ui::SetWindowHostFactory(nullptr);
    qd_comp::CefManager::SetQuitForTesting(nullptr);
    winsys::Shutdown();
    unsetenv("VESK_MONITORS");
  }

  // As the start-up makes it: full screen a tool pop-up, in preview a child
  // of a window standing in for the preview's.
  MainOwnerWin* Open(bool preview, RECT rc = RECT{0, 0, 0, 0}) {
    // The preview parent stands at (40,30) and is 152×114. An empty rc leaves the placement to the
    // window.
    Application::GetInstance().m_bPreview = preview;
    HWND parent = nullptr;
    if (preview) {
      m_parent = winsys::CreateWindowEx(0, u"PreviewParent", u"preview", WS_POPUP | WS_VISIBLE, 40,
                                        30, 152, 114, nullptr, &winsys::DefWindowProc);
      parent = m_parent;
    }
    // The test never deletes this object; destroying its native window deletes it, as the
    // destructor log in the close test shows.
    m_window = new MainOwnerWin(u"");
    m_window->SetWindowId(u"main_owner");
    EXPECT_NE(m_window->Create(parent, m_window->WindowClassName(),
                               preview ? kPreviewStyle : kFullScreenStyle, kToolWindow, false, rc),
              nullptr);
    return m_window;
  }
  HWND Hwnd() const { return m_window->GetHWND(); }

  bool PumpUntil(const std::function<bool()>& done) {
    return player_control_test::PumpUntil(m_ui, done);
  }
  // Draining first lets pending paints reach the composed picture before it is hashed.
  uint64_t PictureHash() {
    m_ui.Drain();
    return player_control_test::ComposedPictureHash();
  }
  // Waits for the picture to differ from each of the pictures given.
  bool PictureChangesFrom(std::vector<uint64_t>* seen) {
    // Every success appends the new hash, so repeated calls each need a picture not seen before;
    // returning to an earlier picture does not count.
    return PumpUntil([&] {
      const uint64_t now = PictureHash();
      if (std::find(seen->begin(), seen->end(), now) != seen->end()) return false;
      seen->push_back(now);
      return true;
    });
  }

  static std::string Ini() { return appDataDir() + "config/vesk.ini"; }

  vesk_test::TempDir m_runtime;
  vesk_test::UiThreadFixture m_ui;
  ExitListener m_exits;
  MainOwnerWin* m_window = nullptr;
  HWND m_parent = nullptr;
};

TEST_F(MainOwnerWinTest, FullScreenCoversTheNearestMonitorAndHoldsThePlayerControl) {
  struct Case {
    RECT created;
    int width;
    int height;
  };
  // The created rectangle selects the monitor. An empty one gives the first monitor, 320×180,
  // while x=400 lies in the second (320–520), which gives 200×100.
  for (const Case& c : {Case{RECT{0, 0, 0, 0}, 320, 180}, Case{RECT{400, 10, 410, 20}, 200, 100}}) {
    Open(false, c.created);
    RECT rc{};
    ASSERT_TRUE(winsys::GetWindowRect(Hwnd(), &rc));
    EXPECT_EQ(rc.left, 0);
    EXPECT_EQ(rc.top, 0);
    EXPECT_EQ(rc.width(), c.width);
    EXPECT_EQ(rc.height(), c.height);
    EXPECT_EQ(winsys::GetWindowText(Hwnd()), u"砚舟锁屏壁纸");
    EXPECT_EQ(winsys::GetClassName(Hwnd()), u"砚舟锁屏壁纸{AF7D9074-A702-4B0C-A821-8AEA1C1E3AC3}");
    ASSERT_NE(m_window->m_pPlayerControl, nullptr);
    EXPECT_TRUE(m_window->m_pPlayerControl->m_bInited);
    // Destroying and draining deletes the window. m_window is cleared after the loop so TearDown
    // never reads it.
    winsys::DestroyWindow(Hwnd());
    m_ui.Drain();
  }
  m_window = nullptr;
}

TEST_F(MainOwnerWinTest, PreviewFillsItsParent) {
  Open(true);
  RECT rc{};
  ASSERT_TRUE(winsys::GetWindowRect(Hwnd(), &rc));
  // A child's window rectangle is in screen coordinates: at the parent's corner.
  EXPECT_EQ(rc, (RECT{40, 30, 40 + 152, 30 + 114}));
}

struct InputCase {
  const char* name;
  UINT message;
  bool preview;
  bool ends;
};

// Gives gtest the case name for failure output.
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class InputTest : public MainOwnerWinTest, public ::testing::WithParamInterface<InputCase> {};

// Messages are sent straight to the window. Outside preview, key downs, button downs and a left
// release end the screensaver, while a key release, a right release and a mouse move do not. In
// preview nothing does.
TEST_P(InputTest, KeysAndClicksEndTheScreensaverOutsidePreview) {
  const InputCase& c = GetParam();
  Open(c.preview);
  winsys::ShowWindow(Hwnd(), SW_SHOW);
  m_ui.Drain();
  winsys::SendMessage(Hwnd(), c.message, 0, 0);
  m_ui.Drain();
  if (c.ends) {
    EXPECT_EQ(m_exits.events, std::vector<std::string>{"onExitProgram|"});
  } else {
    EXPECT_TRUE(m_exits.events.empty());
  }
}

// The name generator uses each case's name as the test-name suffix, so names must be unique.
INSTANTIATE_TEST_SUITE_P(
    Messages, InputTest,
    ::testing::Values(InputCase{"KeyDown", WM_KEYDOWN, false, true},
                      InputCase{"SysKeyDown", WM_SYSKEYDOWN, false, true},
                      InputCase{"LeftDown", WM_LBUTTONDOWN, false, true},
                      InputCase{"LeftUp", WM_LBUTTONUP, false, true},
                      InputCase{"RightDown", WM_RBUTTONDOWN, false, true},
                      InputCase{"MiddleDown", WM_MBUTTONDOWN, false, true},
                      InputCase{"KeyUp", WM_KEYUP, false, false},
                      InputCase{"RightUp", WM_RBUTTONUP, false, false},
                      InputCase{"MouseMove", WM_MOUSEMOVE, false, false},
                      InputCase{"PreviewKeyDown", WM_KEYDOWN, true, false},
                      InputCase{"PreviewSysKeyDown", WM_SYSKEYDOWN, true, false},
                      InputCase{"PreviewLeftDown", WM_LBUTTONDOWN, true, false},
                      InputCase{"PreviewLeftUp", WM_LBUTTONUP, true, false},
                      InputCase{"PreviewRightDown", WM_RBUTTONDOWN, true, false},
                      InputCase{"PreviewMiddleDown", WM_MBUTTONDOWN, true, false}),
    [](const ::testing::TestParamInfo<InputCase>& info) { return info.param.name; });

// Real input as the window system delivers it: to the window with the focus,
// or the window under the pointer.
TEST_F(MainOwnerWinTest, KeyPressOnTheShownWindowEndsTheScreensaverButNotInPreview) {
  // Outside preview, one key press and one click give two exit events. Point (60,50) lies inside
  // both the full-screen window and the preview child at 40–192 × 30–144.
  for (bool preview : {false, true}) {
    SCOPED_TRACE(preview ? "preview" : "full screen");
    m_exits.events.clear();
    Open(preview);
    winsys::ShowWindow(Hwnd(), SW_SHOW);
    winsys::SetFocus(Hwnd());
    m_ui.Drain();
    EXPECT_EQ(winsys::InjectKey(WM_KEYDOWN, 'A'), Hwnd());
    POINT inside{60, 50};
    EXPECT_EQ(winsys::InjectMouse(WM_LBUTTONDOWN, inside), Hwnd());
    m_ui.Drain();
    EXPECT_EQ(m_exits.events.size(), preview ? 0u : 2u);
    winsys::DestroyWindow(Hwnd());
    // Clearing m_parent keeps the next loop and TearDown from destroying the parent again.
    if (m_parent) winsys::DestroyWindow(m_parent);
    m_parent = nullptr;
    m_ui.Drain();
  }
  m_window = nullptr;
}

// A disabled window refuses WM_CLOSE and comes to the foreground instead. Once enabled again, the
// same message closes and deletes it.
TEST_F(MainOwnerWinTest, DisabledWindowAskedToCloseComesForwardAndStays) {
  Open(false);
  winsys::ShowWindow(Hwnd(), SW_SHOW);
  winsys::EnableWindow(Hwnd(), FALSE);
  winsys::PostMessage(Hwnd(), WM_CLOSE, 0, 0);
  m_ui.Drain();
  EXPECT_TRUE(winsys::IsWindow(Hwnd()));
  EXPECT_EQ(winsys::GetForegroundWindow(), Hwnd());
  // Enabled again, it closes and says so.
  const size_t mark = vesk_test::LogMark();
  winsys::EnableWindow(Hwnd(), TRUE);
  // The handle is saved because the close deletes m_window, which is then cleared so TearDown
  // skips it.
  const HWND hwnd = Hwnd();
  winsys::PostMessage(hwnd, WM_CLOSE, 0, 0);
  m_ui.Drain();
  EXPECT_FALSE(winsys::IsWindow(hwnd));
  m_window = nullptr;
  const std::string log = vesk_test::LogSince(mark);
  EXPECT_NE(log.find("[MainOwnerWin::OnClose:"), std::string::npos) << log;
  EXPECT_NE(log.find("close 2"), std::string::npos) << log;
  EXPECT_NE(log.find("[MainOwnerWin::~MainOwnerWin:"), std::string::npos) << log;
  EXPECT_NE(log.find("destroy 2"), std::string::npos) << log;
}

// The window stays hidden until playVideo. Without voice the volume is 0. The three picture
// changes are the window being shown, then successive frames.
TEST_F(MainOwnerWinTest, PlaysTheClipIntoItsVideoLayer) {
  Open(false);
  std::vector<uint64_t> seen{PictureHash()};
  EXPECT_FALSE(winsys::IsWindowVisible(Hwnd()));
  m_window->playVideo(Clip("video.mp4"), false);
  EXPECT_TRUE(winsys::IsWindowVisible(Hwnd()));
  EXPECT_EQ(m_window->m_nVolume, 0);
  // The window shown, then the clip's frames one after the other.
  ASSERT_TRUE(PictureChangesFrom(&seen));
  ASSERT_TRUE(PictureChangesFrom(&seen));
  ASSERT_TRUE(PictureChangesFrom(&seen));
}

TEST_F(MainOwnerWinTest, MissingFileChangesNothingAndThePlayingClipGoesOn) {
  Open(false);
  // An empty path and a missing file both leave the window hidden and the volume unchanged, and
  // each is logged with its path.
  for (const std::string& path : {std::string(), Clip("video.mp4") + ".gone"}) {
    const size_t mark = vesk_test::LogMark();
    m_window->playVideo(path, true);
    EXPECT_FALSE(winsys::IsWindowVisible(Hwnd()));
    EXPECT_EQ(m_window->m_nVolume, 0);
    const std::string log = vesk_test::LogSince(mark);
    EXPECT_NE(log.find("[MainOwnerWin::playVideo:"), std::string::npos) << log;
    // The trailing newline makes the match cover the whole path; for the empty path the line ends
    // in "path = ".
    EXPECT_NE(log.find("file is not exist, path = " + path + "\n"), std::string::npos) << log;
  }
  m_window->playVideo(Clip("video.mp4"), true);
  EXPECT_EQ(m_window->m_nVolume, 100);
  std::vector<uint64_t> seen{PictureHash()};
  ASSERT_TRUE(PictureChangesFrom(&seen));
  // A missing file while a clip plays keeps the volume at 100, and the frames keep changing.
  m_window->playVideo(Clip("video.mp4") + ".gone", false);
  EXPECT_EQ(m_window->m_nVolume, 100);
  ASSERT_TRUE(PictureChangesFrom(&seen));
  ASSERT_TRUE(PictureChangesFrom(&seen));
}

TEST_F(MainOwnerWinTest, PlayerErrorsAreLogged) {
  Open(false);
  const size_t mark = vesk_test::LogMark();
  m_window->playVideo(Clip("random.mp4"), false);
  // Each poll drains the loop so the player's error report can run, for up to 30000 ms.
  EXPECT_TRUE(vesk_test::WaitUntil(
      [&] {
        m_ui.Drain();
        return vesk_test::LogSince(mark).find("play errored, type = 1003, code = ") !=
               std::string::npos;
      },
      30000));
  EXPECT_NE(vesk_test::LogSince(mark).find("[MainOwnerWin::onPlayerError:"), std::string::npos);
}

TEST_F(MainOwnerWinTest, PreparedPlayerGetsTheVolumeAndThePerformanceSetting) {
  struct PerformanceCase {
    const char* ini;  // null: no settings file
    int param;
  };
  // Only a value whose leading number is 0 ("0", "0abc") gives 0. A missing file, section or key,
  // an empty value, or any other number such as 10 gives 1.
  for (const PerformanceCase& c : std::vector<PerformanceCase>{
           {nullptr, 1},
           {"[wallpaper]\nperformance=1\n", 1},
           {"[wallpaper]\nperformance=0\n", 0},
           {"[wallpaper]\nperformance=0abc\n", 0},
           {"[wallpaper]\nperformance=\n", 1},
           {"[wallpaper]\nperformance=10\n", 1},
           {"[wallpaper]\nother=0\n", 1},
           {"[other]\nperformance=0\n", 1}}) {
    SCOPED_TRACE(c.ini ? c.ini : "no file");
    // The file is removed before each case so the previous one cannot leak in. performanceParam is
    // static and needs no window.
    std::filesystem::remove(Ini());
    if (c.ini) {
      std::filesystem::create_directories(std::filesystem::path(Ini()).parent_path());
      ASSERT_TRUE(vesk_test::WriteFile(Ini(), c.ini));
    }
    EXPECT_EQ(MainOwnerWin::performanceParam(), c.param);
  }
  std::filesystem::remove(Ini());

  Open(false);
  struct VolumeCase {
    bool preview;
    bool voiced;
    int volume;
  };
  // The volume is 100 only outside preview with voice; in every other case it is 0.
  for (const VolumeCase& c : {VolumeCase{false, true, 100}, VolumeCase{false, false, 0},
                              VolumeCase{true, true, 0}, VolumeCase{true, false, 0}}) {
    // The preview flag is read when playVideo is called, not when the window was created.
    Application::GetInstance().m_bPreview = c.preview;
    m_window->playVideo(Clip("video.mp4"), c.voiced);
    EXPECT_EQ(m_window->readyVolume(), c.volume);
  }
}

// A video layer whose skin has no player control.
class BareOwnerWin : public MainOwnerWin {
 public:
  BareOwnerWin() : MainOwnerWin(u"") {}
  std::u16string SkinFile() override { return u"bare.xml"; }
};

TEST_F(MainOwnerWinTest, WithoutAPlayerControlPlayVideoOnlyShowsTheWindow) {
  // The bare skin goes into a second theme's screensaver folder, where this window finds it once
  // GlobalManager restarts on that theme.
  vesk_test::TempDir theme;
  const std::string dir = theme.path() + "/resources/themes/default/screensaver";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(vesk_test::WriteFile(
      dir + "/bare.xml",
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Window><Box name=\"root\"/></Window>\n"));
  ui::GlobalManager::Startup(theme.path() + "/resources/", u"themes\\default", u"lang\\zh_CN");
  m_window = new BareOwnerWin;
  m_window->SetWindowId(u"main_owner");
  ASSERT_NE(m_window->Create(nullptr, m_window->WindowClassName(), kFullScreenStyle, kToolWindow),
            nullptr);
  // The skin has no player control, so none is attached.
  EXPECT_EQ(m_window->m_pPlayerControl, nullptr);
  m_window->playVideo(Clip("video.mp4"), true);
  EXPECT_TRUE(winsys::IsWindowVisible(Hwnd()));
  EXPECT_EQ(m_window->m_nVolume, 100);
  // playVideo still shows the window and sets m_nVolume to 100, but no player exists, so setting
  // the volume reports ULTO_RET_NO_PLAYER.
  EXPECT_EQ(UltoSimplerPlayerSetVolume(0), ULTO_RET_NO_PLAYER);
}

}  // namespace
