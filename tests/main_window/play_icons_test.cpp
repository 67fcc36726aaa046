// The play and sound boxes as a person sees them: each box's icon, white
// over its plate, read back from the captured screen at 100 % and 200 %, and
// the preview over a still, where none of the boxes shows.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ui/dpi.h"
#include "tests/main_window/main_win_fixture.h"

namespace main_win_test {
namespace {

int Luma(uint32_t p) { return (R(p) * 299 + G(p) * 587 + B(p) * 114) / 1000; }

// A control's place on the first monitor, its pixels' luma row by row.
struct Patch {
  int w = 0, h = 0;
  std::vector<int> luma;
  int at(int x, int y) const { return luma[static_cast<size_t>(y) * w + x]; }
  bool light(int x, int y) const { return at(x, y) > 200; }
};

Patch Capture(const RECT& r, const char* shot = nullptr) {
  winsys::ComposeNow();
  winsys::Image image;
  Patch p;
  if (!winsys::CaptureMonitor(0, &image)) return p;
  if (const char* dir = std::getenv("VESK_TEST_SHOTS"); shot && dir && dir[0]) {
    winsys::SavePng(image, std::string(dir) + "/" + shot + ".png");
  }
  p.w = r.right - r.left;
  p.h = r.bottom - r.top;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) p.luma.push_back(Luma(image.at(x, y)));
  }
  return p;
}

// The runs of light pixels along row y: their first and last x.
std::vector<std::pair<int, int>> LightRuns(const Patch& p, int y) {
  std::vector<std::pair<int, int>> runs;
  for (int x = 0; x < p.w; ++x) {
    if (!p.light(x, y)) continue;
    if (runs.empty() || runs.back().second != x - 1) runs.push_back({x, x});
    runs.back().second = x;
  }
  return runs;
}

// Pixels of row y between the plate and the icon's white (the edges of a
// shape drawn soft), from x0 to x1.
int SoftPixels(const Patch& p, int y, int x0, int x1) {
  int n = 0;
  for (int x = x0; x < x1; ++x) n += p.at(x, y) > 60 && p.at(x, y) < 235;
  return n;
}

class PlayIconsTest : public MainWinTest {
 protected:
  // The design pixels of the skins, in window pixels at the scale set.
  int S(int design) const { return ui::DpiManager::ScaleInt(design); }

  RECT Place(ui::Box* box) {
    m_win->EnsureLayout();
    m_ui.Drain();
    EXPECT_TRUE(box && box->IsVisible());
    return box ? box->GetPos() : RECT{};
  }

  void Click(ui::Box* box) {
    const RECT r = Place(box);
    const POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    winsys::InjectMouse(WM_LBUTTONDOWN, at, MK_LBUTTON);
    winsys::InjectMouse(WM_LBUTTONUP, at);
    // Away again, so that no plate shows its pointer state.
    winsys::InjectMouse(WM_MOUSEMOVE, POINT{S(20), S(200)});
    m_ui.Drain();
    m_ui.Advance(1000);  // the boxes' fades
  }

  // Two upright bars side by side: two runs of light pixels across the
  // box's middle row, each a bar over most of the icon's height, with edges
  // that are sharp.
  void ExpectPauseBars(const char* shot) {
    const Patch p = Capture(Place(m_win->m_pBoxPause), shot);
    ASSERT_EQ(p.w, S(40));
    const auto runs = LightRuns(p, p.h / 2);
    ASSERT_EQ(runs.size(), 2u);
    for (const auto& [first, last] : runs) {
      EXPECT_NEAR(last - first + 1, S(4), 1);
      int tall = 0;
      for (int y = 0; y < p.h; ++y) tall += p.light((first + last) / 2, y);
      EXPECT_GE(tall, S(14));
    }
    EXPECT_GE(runs[1].first - runs[0].second - 1, S(3));
    EXPECT_EQ(SoftPixels(p, p.h / 2, S(6), S(34)), 0) << "the bars' sides are drawn soft";
  }

  void RunAllShapes(const std::string& scale) {
    OpenOnAVideo("921");
    m_ui.Advance(1000);  // the boxes' fades
    ASSERT_TRUE(m_win->m_pBoxPause->IsVisible());
    ExpectPauseBars(("play_icons_" + scale + "_pause").c_str());

    // A triangle pointing right: an upright left side, its width largest
    // in the middle and falling off towards its top and bottom.
    Click(m_win->m_pBoxPause);
    const Patch play = Capture(Place(m_win->m_pBoxPlay), ("play_icons_" + scale + "_play").c_str());
    std::vector<int> lefts, widths;
    for (int y = 0; y < play.h; ++y) {
      const auto runs = LightRuns(play, y);
      if (runs.empty()) continue;
      EXPECT_EQ(runs.size(), 1u) << "row " << y;
      lefts.push_back(runs.front().first);
      widths.push_back(runs.back().second - runs.front().first + 1);
    }
    ASSERT_GE(lefts.size(), static_cast<size_t>(S(14)));
    for (int left : lefts) EXPECT_NEAR(left, lefts[lefts.size() / 2], 1);
    const int middle = widths[widths.size() / 2];
    EXPECT_GE(middle, S(11));
    EXPECT_LE(widths.front(), middle / 3);
    EXPECT_LE(widths.back(), middle / 3);

    // The speaker and the speaker struck through share the speaker; only
    // the struck one is light in the icon's top-left corner, where the
    // stroke begins, and the two differ along the stroke.
    const Patch voice = Capture(Place(m_win->m_pBoxVoice), ("play_icons_" + scale + "_voice").c_str());
    Click(m_win->m_pBoxVoice);
    const Patch unvoice =
        Capture(Place(m_win->m_pBoxUnvoice), ("play_icons_" + scale + "_unvoice").c_str());
    ASSERT_EQ(voice.w, unvoice.w);
    auto lightIn = [this](const Patch& p, int x0, int y0, int x1, int y1) {
      int n = 0;
      for (int y = S(y0); y < S(y1); ++y) {
        for (int x = S(x0); x < S(x1); ++x) n += p.light(x, y);
      }
      return n;
    };
    EXPECT_GT(lightIn(voice, 10, 17, 14, 23), S(4) * S(5)) << "the speaker's body";
    EXPECT_GT(lightIn(unvoice, 10, 17, 14, 23), S(2) * S(4)) << "the speaker's body";
    EXPECT_EQ(lightIn(voice, 9, 9, 13, 13), 0);
    EXPECT_GT(lightIn(unvoice, 9, 9, 13, 13), S(2));
    int differ = 0;
    for (int i = S(10); i < S(30); ++i) differ += voice.light(i, i) != unvoice.light(i, i);
    EXPECT_GE(differ, S(6));
  }
};

TEST_F(PlayIconsTest, EachBoxShowsItsIconOverThePlate) { RunAllShapes("100"); }

class PlayIconsAt200Test : public PlayIconsTest {
 protected:
  void SetUp() override {
    ui::DpiManager::Set(200, true);
    PlayIconsTest::SetUp();
  }
  void TearDown() override {
    PlayIconsTest::TearDown();
    ui::DpiManager::Set(100, false);
  }
  std::string Monitors() const override { return "1280x720+0+0"; }
  SIZE WindowSize() const override { return SIZE{1280, 720}; }
};

// Twice as large, and as sharp: the icons are drawn for that scale, not
// stretched from smaller ones.
TEST_F(PlayIconsAt200Test, EachBoxShowsItsIconTwiceAsLargeAndSharp) { RunAllShapes("200"); }

// A video without sound: the sound-off box is inactive, its struck-through
// speaker shown dimmed, clearly lighter than the plate but not white.
TEST_F(PlayIconsTest, ASilentVideosSoundOffBoxShowsItsIconDimmed) {
  m_strategy.papers.push_back({"922", "https://img.example/922.mp4",
                               WriteJpeg(m_data.file("922.mp4.jpg"), 0), true, false});
  Open();
  m_win->onBtnClickChange(true);
  m_ui.Drain();
  ASSERT_EQ(m_win->m_pBoxUnvoice->GetUTF8DataID(), "disable");
  const Patch p = Capture(Place(m_win->m_pBoxUnvoice), "play_icons_silent");
  int brightest = 0, plate = 255;
  for (int i = S(11); i < S(29); ++i) brightest = std::max(brightest, p.at(i, i));
  for (int x = S(30); x < S(36); ++x) plate = std::min(plate, p.at(x, S(8)));
  EXPECT_LT(brightest, 200);
  EXPECT_GT(brightest, plate + 40);
}

// Nothing lays the play controls out in preview: over a still, the row
// shows the wallpaper left of "next", where the boxes would stand.
TEST_F(PlayIconsTest, PreviewOfAStillShowsNoPlayOrSoundBoxLeftOfNext) {
  Remember(WriteJpeg(m_data.file("green.jpg"), 0x20C040));
  Open(true);
  m_win->EnsureLayout();
  m_ui.Advance(1000);
  const RECT next = m_win->m_pBtnNext->GetPos();
  ASSERT_GT(next.left, 4 * 34);
  const Patch row = Capture(RECT{next.left - 4 * 34, next.top, next.left - 3, next.bottom},
                            "play_icons_preview");
  const int wallpaper = Luma(0x20C040);
  int other = 0;
  for (int v : row.luma) other += std::abs(v - wallpaper) > 12;
  EXPECT_EQ(other, 0);
}

}  // namespace
}  // namespace main_win_test
