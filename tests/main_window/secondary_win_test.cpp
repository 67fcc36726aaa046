// The further monitors' windows: built at the first monitor check, rebuilt
// with new ids when the count changes, showing and following the wallpaper,
// mirroring the video layer, and ending the screensaver on input.

#include <json/json.h>

#include <chrono>
#include <thread>

#include "VeskScreenSaver/MiscThread.h"
#include "VeskScreenSaver/window/SecondaryWin.h"
#include "platform/display/display.h"
#include "tests/main_window/main_win_fixture.h"

namespace main_win_test {
namespace {

class SecondaryTest : public MainWinTest {
 protected:
  std::string Monitors() const override { return "640x360+0+0,320x240+640+0,400x300+-400+0"; }

  SecondaryWin* Secondary(int number) {
    const std::u16string id = u"secondary" + text::Utf8ToUtf16(std::to_string(number));
    return dynamic_cast<SecondaryWin*>(
        qd_comp::WindowsManager::GetInstance()->FindWindowById(id.c_str()));
  }
};

TEST_F(SecondaryTest, TheFirstCheckPutsAWindowWithTheStillOnEachFurtherMonitor) {
  const std::string red = WriteJpeg(m_data.file("red.jpg"), 0xE02010);
  Remember(red);
  Open();
  m_ui.Advance(1990);
  EXPECT_EQ(Secondary(1), nullptr);
  m_ui.Advance(10);
  ASSERT_NE(Secondary(1), nullptr);
  ASSERT_NE(Secondary(2), nullptr);
  EXPECT_EQ(m_win->m_secondaryWnds.size(), 2u);
  // Sorted by left edge: the monitor left of the primary comes first.
  RECT a{}, b{};
  winsys::GetWindowRect(Secondary(1)->GetHWND(), &a);
  winsys::GetWindowRect(Secondary(2)->GetHWND(), &b);
  EXPECT_EQ(a, (RECT{-400, 0, 0, 300}));
  EXPECT_EQ(b, (RECT{640, 0, 960, 240}));
  EXPECT_EQ(winsys::GetClassName(Secondary(1)->GetHWND()),
            u"砚舟桌面壁纸{B349053A-F623-44B9-8A5A-1E2AD0BDED01}");
  // Monitors in display order: primary, right, left.
  for (int monitor : {1, 2}) {
    const uint32_t p = Pixel(monitor, 100, 100);
    EXPECT_GT(R(p), 0xC0) << monitor << " " << std::hex << p;
    EXPECT_LT(B(p), 0x40) << monitor << " " << std::hex << p;
  }
}

TEST_F(SecondaryTest, TheyFollowAStillChangeAndAVideo) {
  Remember(WriteJpeg(m_data.file("red.jpg"), 0xE02010));
  AddPaper("21", 0x1020E0);
  Open();
  m_ui.Advance(2000);
  ASSERT_NE(Secondary(2), nullptr);
  m_win->onBtnClickChange(true);
  m_ui.Advance(1000);
  EXPECT_GT(B(Pixel(1, 100, 100)), 0xC0);
  EXPECT_GT(B(Pixel(2, 100, 100)), 0xC0);
  // To a video: the layers go and the mirror starts.
  Application::GetInstance().notifyListeners(JsEventName::kStatic2DynamicPaperPrepare, "");
  m_ui.Drain();
  EXPECT_FALSE(Secondary(1)->m_pBkScreensaver->IsVisible());
  // A payload that is not JSON changes nothing.
  Application::GetInstance().notifyListeners(JsEventName::kStatic2StaticPaperPrepare, "{broken");
  m_ui.Drain();
  EXPECT_FALSE(Secondary(1)->m_pBkScreensaver->IsVisible());
  Application::GetInstance().notifyListeners(JsEventName::kDynamic2StaticPaperPrepare,
                                             m_data.file("red.jpg"));
  m_ui.Drain();
  EXPECT_TRUE(Secondary(1)->m_pBkScreensaver->IsVisible());
  EXPECT_GT(R(Pixel(1, 100, 100)), 0xC0);
}

// Paths that read like image strings (=' or =") show their files on the
// further monitors too: the first wallpaper, and each event that names one.
TEST_F(SecondaryTest, PathsThatReadLikeImageStringsShowTheirFiles) {
  Remember(WriteJpeg(m_data.file("x file='q.jpg"), 0xE02010));
  Open();
  m_ui.Advance(2000);
  ASSERT_NE(Secondary(2), nullptr);
  for (int monitor : {1, 2}) EXPECT_GT(R(Pixel(monitor, 100, 100)), 0xC0) << monitor;

  const std::string blue = WriteJpeg(m_data.file("y fade=\"0\" file=\"b.jpg"), 0x1020E0);
  Application::GetInstance().notifyListeners(JsEventName::kDynamic2StaticPaperPrepare, blue);
  m_ui.Drain();
  for (int monitor : {1, 2}) EXPECT_GT(B(Pixel(monitor, 100, 100)), 0xC0) << monitor;

  Json::Value payload(Json::objectValue);
  payload["index"] = 0;
  payload["cur"] = blue;
  payload["next"] = WriteJpeg(m_data.file("it's file='g.jpg"), 0x10E020);
  Application::GetInstance().notifyListeners(JsEventName::kStatic2StaticPaperPrepare,
                                             Json::writeString(Json::StreamWriterBuilder(), payload));
  m_ui.Drain();
  for (int monitor : {1, 2}) EXPECT_GT(G(Pixel(monitor, 100, 100)), 0xC0) << monitor;
}

TEST_F(SecondaryTest, ACountChangeClosesThemAndMakesNewOnesWithNewNumbers) {
  Open();
  m_ui.Advance(2000);
  ASSERT_NE(Secondary(2), nullptr);
  const HWND first = Secondary(1)->GetHWND();
  display::SetProvider([] { return display::ParseLayout("640x360+0+0,320x240+640+0"); });
  m_ui.Advance(2000);
  EXPECT_FALSE(winsys::IsWindow(first));
  EXPECT_EQ(Secondary(1), nullptr);
  EXPECT_EQ(Secondary(2), nullptr);
  ASSERT_NE(Secondary(3), nullptr);
  EXPECT_EQ(m_win->m_secondaryWnds, std::vector<HWND>{Secondary(3)->GetHWND()});
  // The same count again: nothing is rebuilt.
  m_ui.Advance(2000);
  EXPECT_NE(Secondary(3), nullptr);
  EXPECT_EQ(Secondary(4), nullptr);
  display::SetProvider(nullptr);
}

TEST_F(SecondaryTest, InputOnASecondaryWindowEndsTheScreensaverButALeftReleaseDoesNot) {
  AddPaper("31", 0x1020E0);
  Open();
  m_ui.Advance(2000);
  ASSERT_NE(Secondary(2), nullptr);
  const HWND hwnd = Secondary(2)->GetHWND();
  winsys::SendMessage(hwnd, WM_LBUTTONUP, 0, 0);
  m_ui.Drain();
  EXPECT_FALSE(Utils::m_bExiting.load());
  winsys::SendMessage(hwnd, WM_RBUTTONDOWN, 0, 0);
  m_ui.Drain();
  EXPECT_TRUE(Utils::m_bExiting.load());
  EXPECT_EQ(Lock("ssId"), "31");
  EXPECT_TRUE(qd_comp::WindowsManager::GetInstance()->LiveWindows().empty());
}

TEST_F(SecondaryTest, PreviewHasNoWatchAndNoSecondaryWindow) {
  Open(true);
  m_ui.Advance(4100);
  EXPECT_EQ(Secondary(1), nullptr);
  m_win->createSecondaryWnd();
  EXPECT_EQ(Secondary(1), nullptr);
}

TEST(MirrorSource, TheCentreOfTheSourceWithTheTargetsAspect) {
  struct Case {
    int dw, dh, sw, sh;
    RECT expected;
  } cases[] = {
      {400, 300, 1920, 1080, RECT{240, 0, 1680, 1080}},  // 16:9 into 4:3: the centre 4:3
      {1920, 1080, 400, 300, RECT{0, 37, 400, 262}},     // 4:3 into 16:9
      {320, 180, 1920, 1080, RECT{0, 0, 1920, 1080}},    // same aspect: all of it
      {0, 300, 1920, 1080, RECT{0, 0, 0, 0}},
      {400, 0, 1920, 1080, RECT{0, 0, 0, 0}},
      {400, 300, 0, 1080, RECT{0, 0, 0, 0}},
      {400, 300, 1920, 0, RECT{0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SecondaryWin::mirrorSource(c.dw, c.dh, c.sw, c.sh), c.expected)
        << c.dw << "x" << c.dh << " from " << c.sw << "x" << c.sh;
  }
}

class MainOwnerStandIn : public qd_comp::WindowEx {
 public:
  std::u16string SkinFolder() override { return u"none"; }
  std::u16string SkinFile() override { return u"none.xml"; }
  std::u16string WindowClassName() const override { return u"OwnerStandIn"; }
};

TEST_F(SecondaryTest, TheMirrorShowsTheVideoLayerOnThreadOneAndARepaintKeepsIt) {
  Open();
  m_ui.Advance(2000);
  ASSERT_NE(Secondary(2), nullptr);
  auto* owner = new MainOwnerStandIn;
  owner->SetWindowId(WindowId::kMainOwner);
  ASSERT_NE(owner->CreateAndRegister(nullptr, u"owner", WS_POPUP, 0, false, RECT{0, 0, 640, 360}),
            nullptr);
  std::vector<uint32_t> frame(640 * 360);
  for (int y = 0; y < 360; ++y) {
    for (int x = 0; x < 640; ++x) frame[y * 640 + x] = x < 320 ? 0xFFFF0000u : 0xFF00FF00u;
  }
  winsys::SetVideoFrame(owner->GetHWND(), reinterpret_cast<const uint8_t*>(frame.data()), 640,
                        360, 640 * 4);
  MiscThread misc(kThreadGlobalMisc, "Global Misc Thread");
  ASSERT_TRUE(misc.Start());
  Secondary(2)->setPaper(true, u"");  // monitor 1: 320x240, the right one
  for (int i = 0; i < 100 && G(Pixel(1, 300, 100)) < 0xC0; ++i) {
    m_ui.Advance(60);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // 4:3 out of 16:9: the centre; red on the left half, green on the right.
  EXPECT_GT(R(Pixel(1, 20, 100)), 0xC0);
  EXPECT_GT(G(Pixel(1, 300, 100)), 0xC0);
  // A repaint of the window keeps the mirrored picture.
  winsys::InvalidateRect(Secondary(2)->GetHWND(), nullptr, TRUE);
  winsys::UpdateWindow(Secondary(2)->GetHWND());
  EXPECT_GT(G(Pixel(1, 300, 100)), 0xC0);
  // The video layer goes: the mirror ends by itself.
  winsys::DestroyWindow(owner->GetHWND());
  m_ui.Advance(60);
  misc.Stop();
  m_ui.Advance(120);
  // Back to a still: the mirror stops and the still shows.
  Secondary(2)->setPaper(false, text::Utf8ToUtf16(WriteJpeg(m_data.file("b.jpg"), 0x1020E0)));
  EXPECT_GT(B(Pixel(1, 100, 100)), 0xC0);
}

}  // namespace
}  // namespace main_win_test
