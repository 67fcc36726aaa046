// Kit windows on the headless window system: one create message, painting
// into the window's surface, input and closing through winsys messages, and
// the host's end with the window.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ui/ui.h"
#include "platform/ui_winsys/winsys_host.h"
#include "platform/winsys/winsys.h"
#include "tests/support/test_support.h"
#include "tests/ui/ui_fixture.h"

namespace {

using ui_test::Probe;

class KitWindow : public ui::WindowImplBase {
 public:
  ui::Control* CreateCustomControl(const std::u16string& tag) override {
    return tag == u"Probe" ? new Probe : nullptr;
  }
  std::u16string SkinFolder() override { return u"test"; }
  std::u16string SkinFile() override { return skin; }
  std::u16string WindowClassName() const override { return u"KitWindow"; }
  void InitWindow() override { ++inits; }
  LRESULT HandleMessage(UINT m, WPARAM w, LPARAM l) override {
    if (m == WM_CREATE) ++creates;
    if (m == WM_DESTROY && destroys) ++*destroys;
    return ui::WindowImplBase::HandleMessage(m, w, l);
  }
  ~KitWindow() override {
    if (deleted) *deleted = true;
  }
  std::u16string skin = u"box.xml";
  int inits = 0;
  int creates = 0;
  int* destroys = nullptr;
  bool* deleted = nullptr;
};

class WinsysHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VESK_MONITORS", "200x100+0+0", 1);
    const std::string dir = m_theme.path() + "/themes/default/test";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(vesk_test::WriteFile(
        dir + "/box.xml",
        "<Window><Box name='root' bkcolor='#FF0000FF'>"
        "<Button name='btn' width='50' height='40' bkcolor='#FF00FF00'/></Box></Window>"));
    ASSERT_TRUE(vesk_test::WriteFile(
        dir + "/empty.xml",
        "<Window><Box name='root'><Box name='inner'/>"
        "<Box name='patch' width='50' height='40' bkcolor='#FF00FF00' visible='false'/>"
        "</Box></Window>"));
    ASSERT_TRUE(vesk_test::WriteFile(
        dir + "/apart.xml",
        "<Window><Box name='root' bkcolor='#FF0000FF'>"
        "<Control name='left' width='10' height='10' bkcolor='#FF00FF00'/>"
        "<Probe name='middle' width='20' height='20'/>"
        "<Control name='right' width='10' height='10' bkcolor='#FF00FF00'/>"
        "</Box></Window>"));
    ASSERT_EQ(winsys::Startup(&m_ui.loop(), winsys::PresenterKind::kHeadless),
              winsys::PresenterKind::kHeadless);
    ui::UseWindowSystem();
    ui::GlobalManager::Startup(m_theme.path(), u"themes\\default", u"lang\\zh_CN");
  }
  void TearDown() override {
    ui::GlobalManager::Shutdown();
    ui::SetWindowHostFactory(nullptr);
    winsys::Shutdown();
    unsetenv("VESK_MONITORS");
  }
  KitWindow* Open(DWORD exStyle = 0, const std::u16string& skin = u"box.xml") {
    auto* w = new KitWindow;
    w->skin = skin;
    HWND h = w->Create(nullptr, u"kit", WS_POPUP, exStyle, false, RECT{0, 0, 200, 100});
    EXPECT_NE(h, nullptr);
    winsys::ShowWindow(h, SW_SHOW);
    return w;
  }

  vesk_test::TempDir m_theme;
  vesk_test::UiThreadFixture m_ui;
};

TEST_F(WinsysHostTest, OneCreateMessageAndTheSkinPaintedIntoTheWindowsSurface) {
  KitWindow* w = Open();
  HWND h = w->GetHWND();
  EXPECT_EQ(w->creates, 1) << "the window system's own create message is not passed on";
  EXPECT_EQ(w->inits, 1);
  EXPECT_EQ(winsys::GetClassName(h), u"KitWindow");
  EXPECT_EQ(winsys::GetWindowText(h), u"kit");

  m_ui.Drain();
  winsys::ComposeNow();
  winsys::Image picture;
  ASSERT_TRUE(winsys::CaptureMonitor(0, &picture));
  EXPECT_EQ(picture.at(10, 10), 0xFF00FF00u) << "button";
  EXPECT_EQ(picture.at(150, 80), 0xFF0000FFu) << "root box";

  // A repaint request of the kit reaches the surface through the window system.
  w->FindControl(u"btn")->SetBkColor(u"#FFFF0000");
  m_ui.Drain();
  winsys::ComposeNow();
  ASSERT_TRUE(winsys::CaptureMonitor(0, &picture));
  EXPECT_EQ(picture.at(10, 10), 0xFFFF0000u);
  w->Close();
  m_ui.Drain();
}

// A control moved by the layout that runs inside a paint shows at its new
// place too: the window system recomposes all that the kit painted.
TEST_F(WinsysHostTest, AControlMovedByTheLayoutIsComposedWhereItLands) {
  KitWindow* w = Open();
  m_ui.Drain();
  winsys::ComposeNow();
  w->FindControl(u"btn")->SetMargin(RECT{120, 50, 0, 0});
  m_ui.Drain();
  winsys::ComposeNow();
  winsys::Image picture;
  ASSERT_TRUE(winsys::CaptureMonitor(0, &picture));
  EXPECT_EQ(picture.at(10, 10), 0xFF0000FFu) << "where it was";
  EXPECT_EQ(picture.at(160, 80), 0xFF00FF00u) << "where it is";
  w->Close();
  m_ui.Drain();
}

// Two changes far apart are painted each by itself: what lies between them
// is not painted again.
TEST_F(WinsysHostTest, FarApartChangesLeaveWhatLiesBetweenThemUnpainted) {
  KitWindow* w = Open(0, u"apart.xml");
  w->FindControl(u"middle")->SetMargin(RECT{90, 40, 0, 0});
  w->FindControl(u"right")->SetMargin(RECT{180, 80, 0, 0});
  m_ui.Drain();
  auto* middle = ui::ControlCast<Probe>(w->FindControl(u"middle"));
  ASSERT_NE(middle, nullptr);
  const int before = middle->paints;
  w->FindControl(u"left")->SetBkColor(u"#FFFF0000");
  w->FindControl(u"right")->SetBkColor(u"#FFFF0000");
  m_ui.Drain();
  winsys::ComposeNow();
  EXPECT_EQ(middle->paints, before);
  winsys::Image picture;
  ASSERT_TRUE(winsys::CaptureMonitor(0, &picture));
  EXPECT_EQ(picture.at(5, 5), 0xFFFF0000u);
  EXPECT_EQ(picture.at(185, 85), 0xFFFF0000u);
  EXPECT_EQ(picture.at(100, 50), 0xFF0000FFu);
  // One change across the middle paints it.
  w->FindControl(u"root")->Invalidate();
  m_ui.Drain();
  EXPECT_EQ(middle->paints, before + 1);
  w->Close();
  m_ui.Drain();
}

// A tree that draws nothing is not painted (the window keeps no pixels): an
// opaque window shows black; once something in it draws, that shows, and
// when it stops drawing again nothing of it stays on screen.
TEST_F(WinsysHostTest, AWindowWhoseTreeDrawsNothingShowsAsNeverDrawnInto) {
  KitWindow* w = Open(0, u"empty.xml");
  winsys::Image picture;
  auto at = [&](int x, int y) {
    m_ui.Drain();
    winsys::ComposeNow();
    EXPECT_TRUE(winsys::CaptureMonitor(0, &picture));
    return picture.at(x, y);
  };
  EXPECT_EQ(at(10, 10), 0xFF000000u);
  ui::Control* patch = w->FindControl(u"patch");
  ASSERT_NE(patch, nullptr);
  patch->SetVisible(true);
  EXPECT_EQ(at(10, 10), 0xFF00FF00u);
  EXPECT_EQ(at(150, 80), 0xFF000000u);
  patch->SetVisible(false);
  EXPECT_EQ(at(10, 10), 0xFF000000u) << "the patch's pixels stayed";
  w->FindControl(u"root")->SetBkColor(u"#FF0000FF");
  EXPECT_EQ(at(150, 80), 0xFF0000FFu);
  w->Close();
  m_ui.Drain();
}

TEST_F(WinsysHostTest, InputArrivesAsKitEventsAndCloseDestroysAndDeletes) {
  KitWindow* w = Open();
  HWND h = w->GetHWND();
  int clicks = 0;
  w->FindControl(u"btn")->AttachClick([&](ui::EventArgs*) {
    ++clicks;
    return true;
  });
  winsys::InjectMouse(WM_LBUTTONDOWN, POINT{10, 10});
  winsys::InjectMouse(WM_LBUTTONUP, POINT{10, 10});
  m_ui.Drain();
  EXPECT_EQ(clicks, 1);

  int destroys = 0;
  bool deleted = false;
  w->destroys = &destroys;
  w->deleted = &deleted;
  winsys::PostMessage(h, WM_CLOSE, 0, 0);
  m_ui.Drain();
  EXPECT_EQ(destroys, 1);
  EXPECT_TRUE(deleted);
  EXPECT_FALSE(winsys::IsWindow(h));
}

TEST_F(WinsysHostTest, DeletingTheKitWindowDestroysItsNativeWindow) {
  KitWindow* w = Open();
  HWND h = w->GetHWND();
  delete w;
  EXPECT_FALSE(winsys::IsWindow(h));
  m_ui.Drain();
}

TEST_F(WinsysHostTest, EnabledStateForegroundAndLayeredStyleComeFromTheWindowSystem) {
  auto* w = new KitWindow;
  HWND h = w->Create(nullptr, u"kit", WS_POPUP, WS_EX_TOOLWINDOW, true, RECT{0, 0, 200, 100});
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(winsys::GetWindowLongPtr(h, GWL_EXSTYLE), WS_EX_TOOLWINDOW | WS_EX_LAYERED);
  ui::WindowHost* host = w->GetHost();
  EXPECT_TRUE(host->IsEnabled());
  winsys::EnableWindow(h, FALSE);
  EXPECT_FALSE(host->IsEnabled());
  winsys::ShowWindow(h, SW_SHOW);
  host->SetForeground();
  EXPECT_EQ(winsys::GetForegroundWindow(), h);
  winsys::DestroyWindow(h);
  EXPECT_FALSE(winsys::IsWindow(h));
  m_ui.Drain();
}

}  // namespace

namespace {

// The fill's monitor: the one a window lies on, the primary one without a
// window, the two of a two-monitor layout told apart, and for windows inside
// another program's window, that window.
TEST(WinsysMonitorQueryTest, AnswersTheMonitorOfTheWindow) {
  setenv("VESK_MONITORS", "300x200+0+0,640x360+300+0", 1);
  vesk_test::UiThreadFixture ui;
  ASSERT_EQ(winsys::Startup(&ui.loop(), winsys::PresenterKind::kHeadless),
            winsys::PresenterKind::kHeadless);
  ui::UseWindowSystem();
  HWND second = winsys::CreateWindowEx(0, u"Probe", u"probe", WS_POPUP, 320, 20, 50, 50, nullptr,
                                       [](HWND h, UINT m, WPARAM w, LPARAM l) {
                                         return winsys::DefWindowProc(h, m, w, l);
                                       });
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(ui::MonitorSizeFor(second), (SIZE{640, 360}));
  EXPECT_EQ(ui::MonitorSizeFor(nullptr), (SIZE{300, 200}));
  // Inside another program's window (a preview's host), what its windows
  // fill is that window, down to their own children.
  const HWND host = reinterpret_cast<HWND>(uintptr_t{0x2a00011});
  winsys::SetForeignWindowSize(host, 400, 300);
  auto proc = [](HWND h, UINT m, WPARAM w, LPARAM l) { return winsys::DefWindowProc(h, m, w, l); };
  HWND inside = winsys::CreateWindowEx(0, u"Probe", u"inside", WS_CHILD | WS_VISIBLE, 0, 0, 400,
                                       300, host, proc);
  ASSERT_NE(inside, nullptr);
  HWND innermost = winsys::CreateWindowEx(0, u"Probe", u"innermost", WS_CHILD | WS_VISIBLE, 10, 10,
                                          50, 50, inside, proc);
  ASSERT_NE(innermost, nullptr);
  EXPECT_EQ(ui::MonitorSizeFor(inside), (SIZE{400, 300}));
  EXPECT_EQ(ui::MonitorSizeFor(innermost), (SIZE{400, 300}));
  // A child of one of our own pop-ups fills its monitor as the pop-up does.
  HWND child = winsys::CreateWindowEx(0, u"Probe", u"child", WS_CHILD | WS_VISIBLE, 0, 0, 20, 20,
                                      second, proc);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(ui::MonitorSizeFor(child), (SIZE{640, 360}));
  winsys::DestroyWindow(inside);
  winsys::DestroyWindow(second);
  ui::SetMonitorQuery(nullptr);
  ui::SetWindowHostFactory(nullptr);
  winsys::Shutdown();
  unsetenv("VESK_MONITORS");
}

}  // namespace
