// The recommendation panel on the hand-driven clock: the content handed over
// as the download thread hands it, the unfold and fold steps with the top
// control's margin, the fold click, content that is not shown, and the jump.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/shell/url_opener.h"
#include "platform/ui/dpi.h"
#include "VeskScreenSaver/LogManager.h"
#include "tests/main_window/main_win_fixture.h"
#include "tests/support/screen_log.h"

namespace main_win_test {
namespace {

class RcmdTest : public MainWinTest {
 protected:
  void SetUp() override {
    LogManager::instance();  // the log opens where the test's log environment put it
    MainWinTest::SetUp();
  }
  void TearDown() override {
    shell::SetUrlLauncherForTesting(nullptr);
    MainWinTest::TearDown();
  }

  // Content whose icon and icon copy exist.
  std::shared_ptr<WallPaper2TvInfo> Content(const std::string& jumpUrl = "https://tv.example/v/1") {
    auto info = std::make_shared<WallPaper2TvInfo>();
    info->id = 77;
    info->jumpUrl = jumpUrl;
    info->jumpUrlTitle = "去看看";
    info->lockScreenVodTitle = "一部电视剧";
    info->iconPath = text::Utf8ToUtf16(WriteJpeg(m_data.file("77.jpg"), 0x808080));
    info->iconBlurPath = text::Utf8ToUtf16(WriteJpeg(m_data.file("77_gaosi.jpg"), 0x404040));
    return info;
  }

  // The window with the card as wide as the skin under test makes it.
  void OpenWithCard(int width) {
    Open();
    ASSERT_NE(m_win->m_pRcmdBig, nullptr);
    m_win->m_pRcmdBig->SetFixedWidth(width);
    m_win->EnsureLayout();
    m_ui.Advance(50);  // the panel's preparation
  }

  // Content arriving from the download thread.
  void Arrive(std::shared_ptr<WallPaper2TvInfo> info) {
    MainWin::RcmdShow show = m_win->rcmdShowCallback();
    nbase::ThreadManager::PostTask(kThreadUI, [show, info] { show(info); });
    m_ui.Drain();
  }

  int TopRight() const { return m_win->m_pTopControl->GetMargin().right; }

  // The top control's right margin after each of n steps.
  std::vector<int> Steps(int n) {
    std::vector<int> margins;
    for (int i = 0; i < n; ++i) {
      m_ui.Advance(40);
      margins.push_back(TopRight());
    }
    return margins;
  }

  // Two clicks on a jump area without the service: the opener gets the
  // address once (when it is a plain web address) and the screensaver ends.
  void ExpectJump(const std::string& url, bool opens) {
    std::vector<std::string> opened;
    shell::SetUrlLauncherForTesting([&](const std::string& u) { opened.push_back(u); });
    OpenWithCard(180);
    Arrive(Content(url));
    const size_t mark = vesk_test::LogMark();
    m_win->onBtn4RcmdJump();
    m_win->onBtn4RcmdJump();  // a second click before the window has closed
    m_ui.Drain();
    const std::string log = vesk_test::LogSince(mark);
    EXPECT_NE(log.find("rec jump event, url = " + url), std::string::npos);
    EXPECT_NE(log.find("send message to service for open web, ret = failed"), std::string::npos);
    EXPECT_EQ(opened, opens ? std::vector<std::string>{url} : std::vector<std::string>{});
    EXPECT_TRUE(Utils::m_bExiting.load());
    m_win = nullptr;
  }

  static std::vector<int> Range(int from, int to, int step) {
    std::vector<int> out;
    for (int v = from; step > 0 ? v <= to : v >= to; v += step) out.push_back(v);
    return out;
  }
};

TEST_F(RcmdTest, UnfoldAndFoldStepsFollowTheCardWidth) {
  // The card of 180 and the built skin's card of 280.
  for (int width : {180, 280}) {
    SCOPED_TRACE(width);
    if (m_win) {
      winsys::DestroyWindow(Hwnd());
      m_ui.Drain();
    }
    OpenWithCard(width);
    Arrive(Content());
    const int steps = width / 10;
    EXPECT_EQ(Steps(steps), Range(82, width + 72, 10));
    EXPECT_TRUE(m_win->m_pRcmdBig->IsVisible());
    EXPECT_EQ(m_win->m_pRcmdBigShadow->GetFixedWidth(), width);
    EXPECT_FALSE(m_win->m_pRcmdBigShadow->IsEnabled());
    {
      // The whole card shows: the clip's triangle spans its top-right half.
      const RECT r = m_win->m_pRcmdBig->GetPos();
      const POINT* p = m_win->m_pRcmdBig->TrianglePoints();
      EXPECT_EQ(r.right - r.left, width);
      EXPECT_EQ(p[0].x, r.left);
      EXPECT_EQ(p[2].y, r.top + width);
    }
    m_ui.Advance(40);  // fully unfolded
    EXPECT_EQ(TopRight(), width + 72);
    EXPECT_TRUE(m_win->m_pRcmdBigShadow->IsEnabled());
    m_ui.Advance(5990);
    EXPECT_EQ(m_win->m_nRcmdOffset, width);  // still unfolded
    m_ui.Advance(10);  // 6 s: folding begins
    EXPECT_EQ(Steps(steps - 1), Range(width + 62, 82, -10));
    EXPECT_EQ(m_win->m_pRcmdBigShadow->GetFixedWidth(), 10);
    m_ui.Advance(40);  // folded
    EXPECT_EQ(TopRight(), 72);
    EXPECT_FALSE(m_win->m_pRcmdBig->IsVisible());
    EXPECT_TRUE(m_win->m_pRcmdSmall->IsVisible());
    EXPECT_EQ(Steps(3), (std::vector<int>{72, 72, 72}));  // no timer left
  }
}

// The pixels of the built skin's card as it unfolds: within the square of
// the unfolded triangle's side at the card's top-right corner, the card
// above the fold and the back of the fold, light paper, below it; the
// wallpaper around. Fully open, the icon shows whole. At 100 % and at 200 %
// desktop scale, where the card's place is in window pixels.
class RcmdCardTest : public RcmdTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    ui::DpiManager::Set(GetParam(), GetParam() != 100);
    RcmdTest::SetUp();
  }
  void TearDown() override {
    RcmdTest::TearDown();
    ui::DpiManager::Set(100, false);
  }
  std::string Monitors() const override { return "1280x720+0+0"; }
  SIZE WindowSize() const override { return SIZE{1280, 720}; }
};

TEST_P(RcmdCardTest, TheCardUnfoldsAsACornerFoldingOpen) {
  Remember(WriteJpeg(m_data.file("green.jpg"), 0x20C040));
  Open();
  m_win->EnsureLayout();
  m_ui.Advance(50);
  auto info = Content();
  info->iconPath = text::Utf8ToUtf16(WriteJpeg(m_data.file("red.jpg"), 0xE03020));
  info->iconBlurPath = text::Utf8ToUtf16(WriteJpeg(m_data.file("blue.jpg"), 0x3050C0));
  Arrive(info);
  auto paper = [](uint32_t p) {
    return std::min({R(p), G(p), B(p)}) > 150 && std::max({R(p), G(p), B(p)}) -
                                                     std::min({R(p), G(p), B(p)}) < 30;
  };
  auto wallpaper = [](uint32_t p) { return G(p) > R(p) + 60 && G(p) > B(p) + 60; };
  auto icon = [](uint32_t p) { return R(p) > G(p) + 60 && R(p) > B(p) + 60; };
  auto card = [](uint32_t p) { return B(p) > R(p) + 40 && B(p) > G(p) + 30; };
  // The screen now, kept where VESK_TEST_SHOTS names a folder.
  winsys::Image screen;
  auto capture = [&](const char* name) {
    m_ui.Drain();
    winsys::ComposeNow();
    ASSERT_TRUE(winsys::CaptureMonitor(0, &screen));
    const char* shots = std::getenv("VESK_TEST_SHOTS");
    if (shots && shots[0]) winsys::SavePng(screen, std::string(shots) + "/" + name + ".png");
  };
  auto px = [&](int x, int y) { return screen.at(x, y) & 0xFFFFFF; };
  const int w = m_win->m_pRcmdBig->GetFixedWidth();
  ASSERT_EQ(w, ui::DpiManager::ScaleInt(280));
  const std::string scale = std::to_string(GetParam());

  Steps(w / 20);  // half way
  capture(("rcmd_half_" + scale).c_str());
  RECT r = m_win->m_pRcmdBig->GetPos();
  ASSERT_EQ(r.bottom - r.top, w) << "a square card";
  int o = m_win->m_nRcmdOffset;
  ASSERT_EQ(o, w / 2);
  // (x, y) of the square at the corner, in tenths of its side.
  auto at = [&](int x, int y) { return px(r.right - o + o * x / 10, r.top + o * y / 10); };
  EXPECT_TRUE(icon(at(8, 2))) << std::hex << at(8, 2);
  EXPECT_TRUE(card(px(r.right - 4, r.top + o / 2))) << "the card right of its icon";
  EXPECT_TRUE(paper(at(2, 8))) << std::hex << at(2, 8);
  EXPECT_TRUE(paper(at(1, 5))) << std::hex << at(1, 5);
  EXPECT_TRUE(wallpaper(px(r.right - o - 10, r.top + 10))) << "left of the square";
  EXPECT_TRUE(wallpaper(px(r.right - 10, r.top + o + 10))) << "below the square";
  EXPECT_TRUE(wallpaper(px(r.left + 10, r.bottom - 10))) << "the card's far corner";

  Steps(w / 20 + 1);  // fully open
  ASSERT_TRUE(m_win->m_pRcmdBigShadow->IsEnabled());
  capture(("rcmd_open_" + scale).c_str());
  r = m_win->m_pRcmdBig->GetPos();
  o = w;
  const RECT pic = m_win->m_pRcmdBigIcon->GetPos();
  int notIcon = 0;
  for (int y = pic.top + 2; y < pic.bottom - 2; ++y) {
    for (int x = pic.left + 2; x < pic.right - 2; ++x) notIcon += !icon(px(x, y));
  }
  EXPECT_EQ(notIcon, 0) << "the icon is cut";
  EXPECT_TRUE(paper(at(1, 9))) << std::hex << at(1, 9);
  EXPECT_TRUE(paper(at(3, 6))) << std::hex << at(3, 6);
  EXPECT_TRUE(card(at(9, 7))) << std::hex << at(9, 7);
  EXPECT_TRUE(wallpaper(px(r.left - 10, r.top + 10)));
}

INSTANTIATE_TEST_SUITE_P(Scales, RcmdCardTest, ::testing::Values(100, 200));

TEST_F(RcmdTest, AFoldClickWhileUnfoldingFoldsFromTheStart) {
  OpenWithCard(180);
  Arrive(Content());
  Steps(5);
  m_win->onRcmdFoldClick();
  EXPECT_EQ(m_win->m_nRcmdOffset, 0);
  EXPECT_EQ(Steps(17), Range(242, 82, -10));
  m_ui.Advance(40);
  EXPECT_TRUE(m_win->m_pRcmdSmall->IsVisible());
  EXPECT_EQ(TopRight(), 72);
}

TEST_F(RcmdTest, IncompleteContentLeavesThePanelHidden) {
  struct Case {
    const char* what;
    void (*spoil)(WallPaper2TvInfo&);
    const char* log;
  } cases[] = {
      {"no icon copy", [](WallPaper2TvInfo& i) { i.iconBlurPath += u".gone"; }, "iconCopy not find"},
      {"no icon", [](WallPaper2TvInfo& i) { i.iconPath.clear(); }, "icon not find"},
      {"no jump title", [](WallPaper2TvInfo& i) { i.jumpUrlTitle.clear(); }, "title is empty"},
      {"no address", [](WallPaper2TvInfo& i) { i.jumpUrl.clear(); }, "title is empty"},
  };
  OpenWithCard(180);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto info = Content();
    c.spoil(*info);
    const size_t mark = vesk_test::LogMark();
    Arrive(info);
    EXPECT_NE(vesk_test::LogSince(mark).find(c.log), std::string::npos);
    Steps(3);
    EXPECT_FALSE(m_win->m_pRcmdBig->IsVisible());
    EXPECT_FALSE(m_win->m_pRcmdSmall->IsVisible());
    EXPECT_EQ(m_win->m_strRcmdJumpUrl, "");
  }
}

// The content's files in a folder whose name holds an apostrophe (a home
// folder may), or reads like an image string: the card and its icon still
// show their pictures, the icon centred.
TEST_F(RcmdTest, PicturesInFoldersOfAnyNameAreShown) {
  OpenWithCard(180);
  for (const std::string folder : {"it's home", "a file='b"}) {
    SCOPED_TRACE(folder);
    std::filesystem::create_directories(m_data.file(folder));
    auto info = Content();
    info->iconPath = text::Utf8ToUtf16(WriteJpeg(m_data.file(folder + "/77.jpg"), 0x808080));
    info->iconBlurPath =
        text::Utf8ToUtf16(WriteJpeg(m_data.file(folder + "/77_gaosi.jpg"), 0x404040));
    Arrive(info);
    EXPECT_GT(m_win->m_pRcmdBigIcon->PreloadBkImage().cx, 0);
    EXPECT_TRUE(m_win->m_pRcmdBigIcon->BkImageAttribute().props.bCenter);
    EXPECT_GT(m_win->m_pRcmdBig->PreloadBkImage().cx, 0);
  }
}

TEST_F(RcmdTest, ContentArrivingAfterTheWindowHasGoneDoesNothing) {
  OpenWithCard(180);
  MainWin::RcmdShow show = m_win->rcmdShowCallback();
  winsys::DestroyWindow(Hwnd());
  m_ui.Drain();
  m_win = nullptr;
  auto info = Content();
  nbase::ThreadManager::PostTask(kThreadUI, [show, info] { show(info); });
  m_ui.Drain();
  m_ui.Advance(400);
  EXPECT_EQ(info.use_count(), 1);  // the task has run and let go of it
}

// After a key press has ended the screensaver, what the panel receives in
// the same turn does nothing: a jump or fold click reports and opens
// nothing, and content that arrives is not shown.
TEST_F(RcmdTest, NothingOfThePanelRunsBehindTheEnd) {
  std::vector<std::string> opened;
  shell::SetUrlLauncherForTesting([&](const std::string& u) { opened.push_back(u); });
  OpenWithCard(180);
  Arrive(Content("https://tv.example/v/1"));
  Steps(3);
  const size_t mark = vesk_test::LogMark();
  winsys::InjectKey(WM_KEYDOWN, 'A');
  ASSERT_TRUE(m_win->m_bExited);  // its close is posted: the window is still there
  m_win->onBtn4RcmdJump();
  m_win->onRcmdFoldClick();
  m_win->fillRcmdUI(Content("https://tv.example/v/2"));
  EXPECT_EQ(m_win->m_strRcmdJumpUrl, "https://tv.example/v/1");
  m_ui.Drain();
  m_win = nullptr;
  EXPECT_TRUE(opened.empty());
  const std::string log = vesk_test::LogSince(mark);
  EXPECT_EQ(log.find("send message to service for open web"), std::string::npos) << log;
  for (const char* report : {"guide_folded_up", "wp_see_video"}) {
    EXPECT_EQ(log.find(report), std::string::npos) << report << "\n" << log;
  }
}

TEST_F(RcmdTest, AJumpWithoutTheServiceOpensTheAddressOnceAndEnds) {
  ExpectJump("https://tv.example/v/1?from=lock", true);
}

TEST_F(RcmdTest, AJumpToAnAddressThatIsNotWebIsRefusedAndStillEnds) {
  ExpectJump("file:///etc/passwd", false);
}

TEST_F(RcmdTest, InPreviewNothingIsFoundOrBound) {
  Open(true);
  m_ui.Advance(100);
  EXPECT_EQ(m_win->m_pRcmdBig, nullptr);
  EXPECT_EQ(m_win->m_pRcmdSmall, nullptr);
}

}  // namespace
}  // namespace main_win_test
