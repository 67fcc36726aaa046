// The window base: loading animation, program tags, the registry by id and
// the quit request, the store save on close, and the icon.

#include <cairo.h>

#include "VeskScreenSaver/DesktopDataStore.h"
#include "tests/window/window_fixture.h"
#include "ui_components/anim_control/AnimControl.h"
#include "ui_components/player_control/AdPlayerControl.h"

namespace window_test {
namespace {

// Tests the window base class through TestWindowBase: the control_loading frame animation and its
// timer, which skin tags become controls, the CefDevSwitch setting, the registry of windows by id
// and the quit request posted when it empties, the store save queued on each close, and the shared
// icon. Windows open from skins the fixture writes, and the fixture's test clock drives them
// through m_ui.Advance and Drain. Closes and quits are posted, so the tests Drain before they
// check them.
constexpr const char* kLoadingSkin = R"(
  <Box name="root">
    <Control name="control_loading" width="64" height="64" bkimage="../loading/0.png"/>
    <Label name="text" text="hi"/>
  </Box>)";

// Builds the relative path of loading frame i, in the same form the skin's bkimage uses.
std::u16string Frame(int i) { return text::Utf8ToUtf16("../loading/" + std::to_string(i) + ".png"); }

// Starting from frame 0, each 60 ms tick moves to the next frame: 42 ticks show frames 1 to 39 and
// then wrap round to 0, 1 and 2.
TEST_F(WindowTest, LoadingFramesCountUpEvery60msAndWrapAfter39) {
  WriteSkin("loading.xml", kLoadingSkin);
  auto* w = Open(new TestWindowBase(u"main", u"loading.xml"));
  ui::Control* loading = w->Loading();
  ASSERT_NE(loading, nullptr);
  EXPECT_TRUE(loading->IsVisible()) << "InitWindow starts the animation";

  std::vector<std::u16string> seen;
  for (int i = 0; i < 42; ++i) {
    m_ui.Advance(60);
    seen.push_back(loading->GetBkImage());
  }
  std::vector<std::u16string> expected;
  for (int i = 1; i <= 39; ++i) expected.push_back(Frame(i));
  for (int i : {0, 1, 2}) expected.push_back(Frame(i));
  EXPECT_EQ(seen, expected);
}

TEST_F(WindowTest, ShowingTwiceStartsOneTimerAndHideThenShowContinues) {
  WriteSkin("loading.xml", kLoadingSkin);
  auto* w = Open(new TestWindowBase(u"main", u"loading.xml"));
  ui::Control* loading = w->Loading();
  ASSERT_NE(loading, nullptr);
  // The control is already visible from InitWindow, so this call must not start a second timer; a
  // second timer would move two frames every 60 ms.
  w->ShowLoading();  // already visible: nothing new
  m_ui.Advance(60);
  EXPECT_EQ(w->LoadingFrame(), 1);
  m_ui.Advance(60);
  EXPECT_EQ(w->LoadingFrame(), 2);

  w->HideLoading();
  EXPECT_FALSE(loading->IsVisible());
  // Hiding stops the timer but keeps the frame number, so showing again resumes at frame 3 instead
  // of starting over at 0.
  m_ui.Advance(600);
  EXPECT_EQ(w->LoadingFrame(), 2) << "hidden: the timer is stopped";

  w->ShowLoading();
  EXPECT_TRUE(loading->IsVisible());
  m_ui.Advance(60);
  EXPECT_EQ(loading->GetBkImage(), Frame(3));

  // RevealAfterLoading stops the animation and shows what it is given.
  ui::Control* label = w->FindControl(u"text");
  label->SetVisible(false);
  w->RevealAfterLoading(label, false, false);
  EXPECT_FALSE(loading->IsVisible());
  EXPECT_TRUE(label->IsVisible());
  m_ui.Advance(600);
  EXPECT_EQ(w->LoadingFrame(), 3);
}

TEST_F(WindowTest, WithoutLoadingControlShowAndHideDoNothing) {
  WriteSkin("plain.xml", R"(<Box name="root"><Label name="text"/></Box>)");
  auto* w = Open(new TestWindowBase(u"main", u"plain.xml"));
  EXPECT_EQ(w->Loading(), nullptr);
  w->ShowLoading();
  w->HideLoading();
  m_ui.Advance(600);
  // Without control_loading, both calls return without starting a timer, and the frame stays at 0.
  EXPECT_EQ(w->LoadingFrame(), 0);
}

TEST_F(WindowTest, AnimationStopsWithTheWindow) {
  WriteSkin("loading.xml", kLoadingSkin);
  bool deleted = false;
  auto* w = Open(new TestWindowBase(u"main", u"loading.xml"));
  // The deleted flag shows when the window is gone; ticking 600 ms after that must not reach the
  // deleted window's timer.
  w->deleted = &deleted;
  m_ui.Advance(60);
  w->Close(1);
  m_ui.Drain();
  ASSERT_TRUE(deleted);
  m_ui.Advance(600);  // a tick for the deleted window would crash here
}

TEST_F(WindowTest, ProgramTagsMakeTheirControlsAndUnknownOnesAreSkippedWithTheirChildren) {
  // The tree leaves out CefControl together with every child under it, CefControl_Dev even with
  // the developer switch on, and the lowercase cefcontrol. AnimControl and AdPlayerControl make
  // their own classes, and the sibling after them still loads.
  WriteSkin("tags.xml", R"(
    <Box name="root">
      <AnimControl name="bk_screensaver"/>
      <AdPlayerControl name="player_render"/>
      <CefControl name="cef_control"><Label name="inside"/></CefControl>
      <CefControl_Dev name="cef_control_dev"/>
      <cefcontrol name="lower"/>
      <Label name="kept"/>
    </Box>)");
  WriteIni("[DataConfig]\nCefDevSwitch=1\n");
  auto* w = Open(new TestWindowBase(u"main", u"tags.xml"));
  for (const char16_t* name : {u"cef_control", u"inside", u"cef_control_dev", u"lower"}) {
    EXPECT_EQ(w->FindControl(name), nullptr) << text::Utf16ToUtf8(name);
  }
  EXPECT_NE(dynamic_cast<qd_comp::AdPlayerControl*>(w->FindControl(u"player_render")), nullptr);
  EXPECT_NE(dynamic_cast<qd_comp::AnimControl*>(w->FindControl(u"bk_screensaver")), nullptr);
  EXPECT_NE(w->FindControl(u"kept"), nullptr);
}

TEST_F(WindowTest, DeveloperToolsSwitchIsOnOnlyForTheValueOne) {
  // The section and key match regardless of case, and spaces around the equals sign are allowed.
  // Only a value of exactly 1 turns the switch on; a missing file, another section or an empty
  // value leaves it off.
  struct Case {
    const char* content;
    bool on;
  } cases[] = {
      {"[DataConfig]\nCefDevSwitch=1\n", true},
      {"[dataconfig]\ncefdevswitch = 1\n", true},
      {"[DataConfig]\nCefDevSwitch=2\n", false},
      {"[DataConfig]\nCefDevSwitch=true\n", false},
      {"[DataConfig]\nCefDevSwitch=\n", false},
      {"[Other]\nCefDevSwitch=1\n", false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    WriteIni(c.content);
    EXPECT_EQ(cefDevSwitchOn(), c.on) << (c.content ? c.content : "(no file)");
  }
}

TEST_F(WindowTest, OnlyTheWindowThatEmptiesTheRegistryByIdAsksForTheQuit) {
  WriteSkin("plain.xml", R"(<Box name="root"/>)");
  auto* main = Open(new TestWindowBase(u"main", u"plain.xml"));
  auto* owner = Open(new TestWindowBase(u"main_owner", u"plain.xml"));
  auto* unnamed = Open(new TestWindowBase(u"", u"plain.xml"));
  auto* twin = Open(new TestWindowBase(u"main", u"plain.xml"));
  auto& registry = WindowRegistryById();
  // The registry keeps one entry for each non-empty id, held by the first window of that id, so
  // these four windows give two entries.
  EXPECT_EQ(registry.size(), 2u);
  auto entry = [&](const std::u16string& id) -> WindowBase* {
    auto it = registry.find(id);
    return it == registry.end() ? nullptr : it->second;
  };
  EXPECT_EQ(entry(u"main"), main) << "the first window of an id keeps the entry";

  // Neither the unnamed window nor the second one of an id ends anything,
  // and the second does not take the first one's entry with it.
  Host(unnamed)->Destroy();
  Host(twin)->Destroy();
  m_ui.Drain();
  EXPECT_EQ(registry.size(), 2u);
  EXPECT_EQ(entry(u"main"), main);

  Host(owner)->Destroy();
  m_ui.Drain();
  EXPECT_TRUE(m_quits.empty());
  // Only destroying the window whose removal empties the registry posts the quit. It carries code
  // 0 and arrives only once the queue is drained.
  Host(main)->Destroy();
  EXPECT_TRUE(m_quits.empty()) << "the request is posted, not run inside the destructor";
  m_ui.Drain();
  EXPECT_EQ(m_quits, std::vector<int>{0});
  EXPECT_TRUE(registry.empty());
}

TEST_F(WindowTest, LastWindowWaitsForALiveBrowserBeforeTheQuit) {
  WriteSkin("plain.xml", R"(<Box name="root"/>)");
  auto* main = Open(new TestWindowBase(u"main", u"plain.xml"));
  auto* cef = qd_comp::CefManager::GetInstance();
  // While CefManager counts a live browser, the quit is held back; in this run it comes 500 ms
  // after the count drops back to zero.
  cef->IncrementBrowserCount();
  main->Close(1);
  m_ui.Drain();
  ASSERT_TRUE(WindowRegistryById().empty());
  m_ui.Advance(1000);
  EXPECT_TRUE(m_quits.empty()) << "a browser is still alive";
  cef->DecrementBrowserCount();
  m_ui.Advance(499);
  EXPECT_TRUE(m_quits.empty());
  m_ui.Advance(1);
  EXPECT_EQ(m_quits, std::vector<int>{0});
}

TEST_F(WindowTest, EveryCloseSavesTheStoreOnThread1) {
  // Each close posts one save of DesktopDataStore to the kThreadGlobalMisc thread, which
  // ManualThread runs here by hand. The file appears only when that pending task runs, and
  // removing it between the closes shows that the second close saves again.
  ManualThread misc(kThreadGlobalMisc);
  DesktopDataStore* store = DesktopDataStore::GetInstance();
  store->load();
  store->setValue("closed_by", "test", false);
  std::filesystem::remove(store->path());

  WriteSkin("plain.xml", R"(<Box name="root"/>)");
  auto* a = Open(new TestWindowBase(u"main", u"plain.xml"));
  auto* b = Open(new TestWindowBase(u"main_owner", u"plain.xml"));
  a->Close(1);
  m_ui.Drain();
  EXPECT_FALSE(std::filesystem::exists(store->path())) << "the save runs on thread 1, not here";
  EXPECT_TRUE(misc.RunPending());
  EXPECT_NE(vesk_test::ReadFile(store->path()).find("closed_by=\"test\""), std::string::npos);

  std::filesystem::remove(store->path());
  EXPECT_FALSE(misc.RunPending()) << "one save per close";
  b->Close(1);
  m_ui.Drain();
  EXPECT_TRUE(misc.RunPending());
  EXPECT_TRUE(std::filesystem::exists(store->path()));
}

TEST_F(WindowTest, WindowGetsTheProgramIconInBothSizes) {
  WriteSkin("plain.xml", R"(<Box name="root"/>)");
  auto* w = Open(new TestWindowBase(u"main", u"plain.xml"));
  // The big icon is 32 wide and the small one 16; a second window gets back the same surface
  // pointer.
  cairo_surface_t* big = Host(w)->Icon(true);
  cairo_surface_t* small = Host(w)->Icon(false);
  ASSERT_NE(big, nullptr);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(cairo_image_surface_get_width(big), 32);
  EXPECT_EQ(cairo_image_surface_get_width(small), 16);
  auto* other = Open(new TestWindowBase(u"main_owner", u"plain.xml"));
  EXPECT_EQ(Host(other)->Icon(true), big) << "loaded once, shared";
}

}  // namespace
}  // namespace window_test
