#pragma once
// The user-interface window on the window system (headless) with the built
// skins, thread 0 under the hand-driven clock, a catalogue strategy the test
// fills, and private data and runtime folders. Each test case runs in a
// process of its own (the end of the screensaver closes the window registry
// for good).

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "VeskScreenSaver/AppPaths.h"
#include "VeskScreenSaver/Application.h"
#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/Utils.h"
#include "VeskScreenSaver/wallpaper/VeskWallPaperManager.h"
#include "VeskScreenSaver/window/MainWin.h"
#include "platform/profile/profile.h"
#include "platform/shell/shell.h"
#include "platform/text/textconv.h"
#include "platform/ui/global_manager.h"
#include "platform/ui/window.h"
#include "platform/ui_winsys/winsys_host.h"
#include "platform/winsys/winsys.h"
#include "tests/support/test_media.h"
#include "tests/support/test_support.h"
#include "ui_components/cef_control/cef_manager.h"
#include "ui_components/windows_manager/windows_manager.h"

namespace main_win_test {

// A ready list the test fills: next takes the head, the cache paper is the
// head without taking it.
class FakeStrategy : public VeskWallPaperBase {
 public:
  struct Paper {
    std::string id, url, path;
    bool video = false, voiced = false;
  };
  bool getNextPaperInfo(std::string& id, std::string& url, std::string& path, bool& video,
                        bool& voiced) override {
    if (papers.empty()) return false;
    fill(papers.front(), id, url, path, video, voiced);
    papers.pop_front();
    return true;
  }
  void getCachePaper(std::string& id, std::string& url, std::string& path, bool& video,
                     bool& voiced) override {
    if (!papers.empty()) fill(papers.front(), id, url, path, video, voiced);
  }
  void preDownload() override { ++preDownloads; }
  std::deque<Paper> papers;
  int preDownloads = 0;

 private:
  static void fill(const Paper& p, std::string& id, std::string& url, std::string& path,
                   bool& video, bool& voiced) {
    id = p.id;
    url = p.url;
    path = p.path;
    video = p.video;
    voiced = p.voiced;
  }
};

class EventRecorder : public Listener {
 public:
  void OnNotify(std::string type, std::string data) override {
    events.push_back({type, data});
  }
  std::vector<std::pair<std::string, std::string>> events;
};

// A picture of one colour, or the colour of its left half and another on
// its right, as a JPEG file.
inline std::string WriteJpeg(const std::string& path, uint32_t rgb, int w = 64, int h = 36) {
  vesk_test::WriteFile(path, vesk_test::EncodeJpeg(w, h, 95, [rgb](int, int) { return rgb; }));
  return path;
}

// Files that look like pictures but that the kit's decoders refuse: a JPEG
// whose header claims 30000 x 30000, one cut short, and PNG and WebP
// signatures in front of nothing.
inline std::vector<std::pair<std::string, std::string>> UnshowablePictures() {
  std::string huge = vesk_test::EncodeJpeg(64, 36, 95, [](int, int) { return 0x20E020u; });
  for (size_t i = 0; i + 8 < huge.size(); ++i) {
    if (static_cast<unsigned char>(huge[i]) == 0xFF && static_cast<unsigned char>(huge[i + 1]) == 0xC0) {
      for (size_t at : {i + 5, i + 7}) {  // height, then width
        huge[at] = static_cast<char>(30000 >> 8);
        huge[at + 1] = static_cast<char>(30000 & 0xFF);
      }
      break;
    }
  }
  const std::string whole = vesk_test::EncodeJpeg(64, 36, 95, [](int, int) { return 0x20E020u; });
  return {{"huge.jpg", huge},
          {"cut.jpg", whole.substr(0, whole.size() / 2)},
          {"empty.png", std::string("\x89PNG\r\n\x1a\n", 8) + "nothing after it"},
          {"empty.webp", std::string("RIFF\x20\0\0\0WEBPVP8 ", 16) + "nothing"}};
}

class MainWinTest : public ::testing::Test {
 protected:
  static constexpr int kW = 640;
  static constexpr int kH = 360;

  void SetUp() override {
    setenv("XDG_DATA_HOME", m_data.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", m_data.file("config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", m_runtime.path().c_str(), 1);
    setenv("VESK_MONITORS", Monitors().c_str(), 1);
    ASSERT_EQ(winsys::Startup(&m_ui.loop(), winsys::PresenterKind::kHeadless),
              winsys::PresenterKind::kHeadless);
    ui::UseWindowSystem();
    ui::GlobalManager::Startup(shell::ModuleDir() + "resources/", u"themes\\default",
                               u"lang\\zh_CN");
    qd_comp::CefManager::SetQuitForTesting([this](int code) { m_quits.push_back(code); });
    Utils::m_bExiting = false;
    Application::GetInstance().m_bPreview = false;
    std::filesystem::create_directories(appDataDir() + "config");
    for (const std::string* e :
         {&JsEventName::kStatic2StaticPaperPrepare, &JsEventName::kStatic2DynamicPaperPrepare,
          &JsEventName::kDynamic2StaticPaperPrepare}) {
      Application::GetInstance().attachListener(*e, &m_events);
    }
  }
  void TearDown() override {
    for (const std::string* e :
         {&JsEventName::kStatic2StaticPaperPrepare, &JsEventName::kStatic2DynamicPaperPrepare,
          &JsEventName::kDynamic2StaticPaperPrepare}) {
      Application::GetInstance().detachListener(*e, &m_events);
    }
    // Handles first: a window's destruction takes its children with it.
    std::vector<HWND> left;
    for (auto* w : qd_comp::WindowsManager::GetInstance()->LiveWindows()) {
      left.push_back(w->GetHWND());
    }
    for (HWND h : left) {
      if (winsys::IsWindow(h)) winsys::DestroyWindow(h);
    }
    if (m_parent) winsys::DestroyWindow(m_parent);
    m_ui.Drain();
    ui::GlobalManager::Shutdown();
    ui::SetWindowHostFactory(nullptr);
    qd_comp::CefManager::SetQuitForTesting(nullptr);
    winsys::Shutdown();
    unsetenv("VESK_MONITORS");
    Utils::m_bExiting = false;
  }

  virtual std::string Monitors() const { return "640x360+0+0"; }
  // The full-screen window's size.
  virtual SIZE WindowSize() const { return SIZE{kW, kH}; }

  static std::string Ini() { return appDataDir() + "config/vesk.ini"; }
  static void Remember(const std::string& path, const std::string& id = "77",
                       const std::string& url = "https://img.example/77.jpg", bool voiced = false) {
    ASSERT_TRUE(profile::WriteStrings("lockscreen",
                                      {{"ssPath", path}, {"ssId", id}, {"ssUrl", url},
                                       {"ssVoiced", voiced ? "1" : "0"}},
                                      Ini()));
  }
  static std::string Lock(const char* key) {
    return profile::GetString("lockscreen", key, "<none>", 1024, Ini());
  }

  // The window as the start-up makes it full screen (owner: a stand-in for
  // the video layer), or inside a preview window; then the test's strategy.
  MainWin* Open(bool preview = false) {
    Application::GetInstance().m_bPreview = preview;
    HWND parent = nullptr;
    if (preview) {
      m_parent = winsys::CreateWindowEx(0, u"PreviewParent", u"preview", WS_POPUP | WS_VISIBLE, 0,
                                        0, 320, 180, nullptr, &winsys::DefWindowProc);
      parent = m_parent;
    }
    m_win = NewWindow();
    m_win->SetWindowId(WindowId::kMain);
    const DWORD style = preview ? 0x440a0000 : 0x84020000;
    EXPECT_NE(m_win->CreateAndRegister(parent, m_win->WindowClassName(), style,
                                       preview ? 0x10280 : WS_EX_TOOLWINDOW, !preview,
                                       RECT{0, 0, WindowSize().cx, WindowSize().cy}),
              nullptr);
    winsys::ShowWindow(m_win->GetHWND(), SW_SHOWNORMAL);
    VeskWallPaperManager::GetInstance()->m_pStrategy = &m_strategy;
    m_ui.Drain();
    return m_win;
  }
  HWND Hwnd() const { return m_win->GetHWND(); }
  // The window Open() makes.
  virtual MainWin* NewWindow() { return new MainWin(u""); }

  // A paper of the strategy, its file made.
  FakeStrategy::Paper AddPaper(const std::string& id, uint32_t rgb) {
    FakeStrategy::Paper p{id, "https://img.example/" + id + ".jpg",
                          WriteJpeg(m_data.file(id + ".jpg"), rgb)};
    m_strategy.papers.push_back(p);
    return p;
  }

  // The window opened, then changed to a video with sound (the catalogue's
  // flag makes it one; the video layer is not there to play it).
  void OpenOnAVideo(const std::string& id) {
    m_strategy.papers.push_back({id, "https://img.example/" + id + ".mp4",
                                 WriteJpeg(m_data.file(id + ".mp4.jpg"), 0), true, true});
    Open();
    m_win->onBtnClickChange(true);
    m_ui.Drain();
  }

  // A spot of the full-screen window where the skin draws nothing over the
  // wallpaper: right of the clock's shadow, below the buttons.
  static constexpr int kBareX = 560;
  static constexpr int kBareY = 200;
  uint32_t BarePixel() { return Pixel(0, kBareX, kBareY); }

  uint32_t Pixel(int monitor, int x, int y) {
    m_ui.Drain();
    winsys::ComposeNow();
    winsys::Image image;
    if (!winsys::CaptureMonitor(monitor, &image)) return 0;
    return image.at(x, y);
  }

  vesk_test::TempDir m_data;
  vesk_test::TempDir m_runtime;
  vesk_test::UiThreadFixture m_ui;
  FakeStrategy m_strategy;
  EventRecorder m_events;
  std::vector<int> m_quits;
  MainWin* m_win = nullptr;
  HWND m_parent = nullptr;
};

// Red, green and blue channels of a pixel.
inline int R(uint32_t p) { return (p >> 16) & 0xFF; }
inline int G(uint32_t p) { return (p >> 8) & 0xFF; }
inline int B(uint32_t p) { return p & 0xFF; }

}  // namespace main_win_test
