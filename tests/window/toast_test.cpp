// The toast on the headless window system with the built theme: when it
// shows and closes, where it lands, what closes it, and that it leaves the
// keyboard to the window beneath.

#include <gtest/gtest.h>

#include "platform/shell/shell.h"
#include "platform/ui/ui.h"
#include "platform/ui_winsys/winsys_host.h"
#include "platform/winsys/lookup.h"
#include "platform/winsys/winsys.h"
#include "tests/support/test_support.h"
#include "ui_components/toast/Toast.h"

namespace {

constexpr int kToastW = 360;
constexpr int kToastH = 64;

// A plain window that counts the keys it gets.
struct KeyWindow {
  HWND hwnd = nullptr;
  std::vector<WPARAM> keys;
  void Create(const RECT& rc) {
    hwnd = winsys::CreateWindowEx(0, u"Beneath", u"", WS_POPUP, rc.left, rc.top, rc.width(),
                                  rc.height(), nullptr, [this](HWND h, UINT m, WPARAM w, LPARAM l) {
                                    if (m == WM_KEYDOWN) keys.push_back(w);
                                    return winsys::DefWindowProc(h, m, w, l);
                                  });
    winsys::ShowWindow(hwnd, SW_SHOW);
  }
};

class ToastTest : public ::testing::Test {
 protected:
  void SetUp() override { Start("1920x1080+0+0,1280x1024+1920+0"); }
  void Start(const char* monitors) {
    setenv("VESK_MONITORS", monitors, 1);
    ASSERT_EQ(winsys::Startup(&m_ui.loop(), winsys::PresenterKind::kHeadless),
              winsys::PresenterKind::kHeadless);
    ui::UseWindowSystem();
    ui::GlobalManager::Startup(shell::ModuleDir() + "resources/", u"themes\\default",
                               u"lang\\zh_CN");
  }
  void TearDown() override {
    m_ui.Drain();
    ui::GlobalManager::Shutdown();
    ui::SetWindowHostFactory(nullptr);
    winsys::Shutdown();
    unsetenv("VESK_MONITORS");
  }

  // The toasts alive, the newest first.
  std::vector<HWND> Toasts() {
    std::vector<HWND> out;
    for (HWND h = winsys::FindWindow(u"Toast", nullptr); h;
         h = winsys::FindWindowEx(nullptr, h, u"Toast", nullptr)) {
      out.push_back(h);
    }
    return out;
  }
  HWND OnlyToast() {
    std::vector<HWND> all = Toasts();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? nullptr : all.front();
  }
  static RECT Rect(HWND h) {
    RECT r{};
    winsys::GetWindowRect(h, &r);
    return r;
  }
  static POINT CentreOf(const RECT& r) {
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  void Click(POINT p) {
    winsys::InjectMouse(WM_LBUTTONDOWN, p);
    winsys::InjectMouse(WM_LBUTTONUP, p);
    m_ui.Drain();
  }

  vesk_test::UiThreadFixture m_ui;
};

TEST_F(ToastTest, ShowsAfter200MsOnTopCentredAndClosesAt3000) {
  KeyWindow beneath;
  beneath.Create(RECT{0, 0, 1920, 1080});
  qd_comp::Toast::Popup(u"设置成功", nullptr);
  HWND toast = OnlyToast();
  ASSERT_NE(toast, nullptr);
  EXPECT_FALSE(winsys::IsWindowVisible(toast));
  EXPECT_EQ(winsys::GetWindowLongPtr(toast, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, WS_EX_TOOLWINDOW);
  m_ui.Advance(199);
  EXPECT_FALSE(winsys::IsWindowVisible(toast));
  // Hidden, it takes no input: a click there reaches the window beneath.
  EXPECT_EQ(winsys::InjectMouse(WM_LBUTTONDOWN, POINT{960, 540}), beneath.hwnd);
  winsys::InjectMouse(WM_LBUTTONUP, POINT{960, 540});
  m_ui.Advance(1);
  EXPECT_TRUE(winsys::IsWindowVisible(toast));
  // The skin's size, centred on the primary monitor's work area, on top.
  EXPECT_EQ(Rect(toast), (RECT{960 - kToastW / 2, 540 - kToastH / 2, 960 + kToastW / 2,
                               540 + kToastH / 2}));
  EXPECT_EQ(winsys::WindowFromPoint(POINT{960, 540}), toast);
  // Top-most: a window activated later stays beneath it.
  KeyWindow later;
  later.Create(RECT{0, 0, 1920, 1080});
  EXPECT_EQ(winsys::GetActiveWindow(), later.hwnd);
  EXPECT_EQ(winsys::WindowFromPoint(POINT{960, 540}), toast);
  m_ui.Advance(2799);
  EXPECT_TRUE(winsys::IsWindow(toast));
  m_ui.Advance(1);
  m_ui.Drain();
  EXPECT_FALSE(winsys::IsWindow(toast));
  EXPECT_TRUE(Toasts().empty());
}

TEST_F(ToastTest, TheTextIsDrawnInContent) {
  // White text on the skin's panel: count the white pixels of the toast.
  auto whitePixels = [this](const std::u16string& text) {
    qd_comp::Toast::Popup(text, nullptr);
    m_ui.Advance(200);
    HWND toast = OnlyToast();
    winsys::ComposeNow();
    winsys::Image picture;
    EXPECT_TRUE(winsys::CaptureMonitor(0, &picture));
    const RECT r = Rect(toast);
    int white = 0;
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left + 16; x < r.right - 48; ++x) {
        if ((picture.at(x, y) & 0xFFFFFF) == 0xFFFFFF) ++white;
      }
    }
    m_ui.Advance(2800);
    m_ui.Drain();
    return white;
  };
  EXPECT_EQ(whitePixels(u""), 0);
  EXPECT_GT(whitePixels(u"网络有点不灵光，请稍后再试~"), 50);
}

TEST_F(ToastTest, AKeyPressedWhileItIsUpReachesTheWindowBeneath) {
  KeyWindow beneath;
  beneath.Create(RECT{0, 0, 1920, 1080});
  ASSERT_EQ(winsys::GetActiveWindow(), beneath.hwnd);
  qd_comp::Toast::Popup(u"设置成功", nullptr);
  m_ui.Advance(200);
  HWND toast = OnlyToast();
  ASSERT_TRUE(winsys::IsWindowVisible(toast));
  EXPECT_EQ(winsys::GetActiveWindow(), beneath.hwnd);
  EXPECT_EQ(winsys::InjectKey(WM_KEYDOWN, 'A'), beneath.hwnd);
  EXPECT_EQ(winsys::InjectKey(WM_KEYDOWN, VK_ESCAPE), beneath.hwnd);
  EXPECT_EQ(beneath.keys, (std::vector<WPARAM>{'A', VK_ESCAPE}));
  m_ui.Drain();
  EXPECT_TRUE(winsys::IsWindow(toast));
  m_ui.Advance(3000);
}

TEST_F(ToastTest, EscapeDoubleClickAndTheCloseButtonCloseItOtherClicksDoNot) {
  enum class How { kEscape, kDoubleClick, kCloseButton, kText };
  for (How how : {How::kEscape, How::kDoubleClick, How::kCloseButton, How::kText}) {
    SCOPED_TRACE(static_cast<int>(how));
    qd_comp::Toast::Popup(u"设置成功", nullptr);
    m_ui.Advance(200);
    HWND toast = OnlyToast();
    ASSERT_NE(toast, nullptr);
    const RECT r = Rect(toast);
    switch (how) {
      case How::kEscape:
        // The user clicks the toast first; then the key is the toast's.
        Click(POINT{r.left + 30, r.top + 30});
        EXPECT_EQ(winsys::InjectKey(WM_KEYDOWN, VK_ESCAPE), toast);
        break;
      case How::kDoubleClick:
        winsys::InjectMouse(WM_LBUTTONDBLCLK, POINT{r.left + 30, r.top + 30});
        break;
      case How::kCloseButton:
        // The button: 24 x 24, 12 px from the right edge, centred vertically.
        Click(POINT{r.right - 12 - 12, r.top + kToastH / 2});
        break;
      case How::kText:
        Click(POINT{r.left + 100, r.top + kToastH / 2});
        break;
    }
    m_ui.Drain();
    EXPECT_EQ(winsys::IsWindow(toast) != FALSE, how == How::kText);
    // The 3000 ms close of a toast closed early does nothing.
    m_ui.Advance(3000);
    m_ui.Drain();
    EXPECT_TRUE(Toasts().empty());
  }
}

TEST_F(ToastTest, TwoToastsLandAlikeTheLaterOnTop) {
  qd_comp::Toast::Popup(u"one", nullptr);
  m_ui.Advance(1000);
  qd_comp::Toast::Popup(u"two", nullptr);
  m_ui.Advance(200);
  std::vector<HWND> both = Toasts();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(Rect(both[0]), Rect(both[1]));
  // The first one closes 3000 ms after its own call, the second later.
  const HWND top = winsys::WindowFromPoint(CentreOf(Rect(both[0])));
  m_ui.Advance(1800);
  m_ui.Drain();
  ASSERT_EQ(Toasts().size(), 1u);
  EXPECT_EQ(Toasts().front(), top);
  m_ui.Advance(1000);
  m_ui.Drain();
  EXPECT_TRUE(Toasts().empty());
}

TEST_F(ToastTest, CentringOverAParentOrByTheKitsCentring) {
  struct Case {
    const char* what;
    RECT parent;
    int show;  // SW_SHOW, SW_HIDE, SW_MINIMIZE
    POINT centre;
  };
  const Case cases[] = {
      // A shown parent: over it, even where that sticks out of the monitor.
      {"shown parent", RECT{100, 100, 900, 700}, SW_SHOW, POINT{500, 400}},
      {"parent on the second monitor", RECT{2000, 0, 3200, 1000}, SW_SHOW, POINT{2600, 500}},
      {"parent at the edge", RECT{-300, 0, 100, 200}, SW_SHOW, POINT{-100, 100}},
      // Hidden: the kit centres over it but keeps the toast inside the work area.
      {"hidden parent", RECT{100, 100, 900, 700}, SW_HIDE, POINT{500, 400}},
      {"hidden parent at the edge", RECT{-300, 0, 100, 200}, SW_HIDE,
       POINT{kToastW / 2, kToastH / 2 + 68}},
      // Minimised: the work area of the monitor nearest the parent.
      {"minimised parent", RECT{2000, 0, 3200, 1000}, SW_MINIMIZE, POINT{1920 + 640, 512}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HWND parent = winsys::CreateWindowEx(0, u"Parent", u"", WS_POPUP, c.parent.left, c.parent.top,
                                         c.parent.width(), c.parent.height(), nullptr, nullptr);
    winsys::ShowWindow(parent, c.show);
    qd_comp::Toast::Popup(u"x", parent);
    m_ui.Advance(200);
    HWND toast = OnlyToast();
    ASSERT_NE(toast, nullptr);
    const RECT r = Rect(toast);
    EXPECT_EQ(r.width(), kToastW);
    EXPECT_EQ(CentreOf(r).x, c.centre.x);
    EXPECT_EQ(CentreOf(r).y, c.centre.y);
    m_ui.Advance(2800);
    m_ui.Drain();
    winsys::DestroyWindow(parent);
  }
}

TEST_F(ToastTest, NoWindowNoToastAndNothingLeftBehind) {
  // Without a window system to make the window, Popup shows nothing and
  // frees what it made (the leak checker of the sanitizer build sees it).
  ui::SetWindowHostFactory(nullptr);
  qd_comp::Toast::Popup(u"x", nullptr);
  EXPECT_TRUE(Toasts().empty());
  m_ui.Advance(3500);
}

}  // namespace
