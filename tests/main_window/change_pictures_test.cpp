// Every picture of a wallpaper change, on the built skins, lies between the
// two wallpapers: nowhere does the black beneath the image layers show
// through, at any step of a transition or of the layers' fades. Each change
// is composed and captured at every millisecond of the hand-driven clock.
// The double door's black backdrop belongs to that transition and is left
// out.

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "VeskScreenSaver/window/VeskAnimTable.h"
#include "tests/main_window/main_win_fixture.h"

namespace main_win_test {
namespace {

// Two wallpapers of the same red: black showing through lowers it whatever
// the mix of the two.
constexpr uint32_t kPurple = 0xE93CD0;
constexpr uint32_t kAmber = 0xE9C040;
// What a JPEG of one colour and the blending may take from or add to a
// channel.
constexpr int kTolerance = 4;
// Spots where nothing of the skin is drawn show the wallpaper exactly (a
// soft shadow takes a few levels).
constexpr int kBareTolerance = 1;
// Long enough for every transition at 640 x 360 and the fades after it.
constexpr int kCaptureMs = 1200;
// Spots looked at: every fourth pixel each way.
constexpr int kSpotStep = 4;

constexpr int kOpenDoor = 1;
const char* const kNames[kTransitionCount] = {
    "Transparent0To255", "OpenDoor", "GridTransparent", "StraightDown", "HeightToSmall",
    "Mosaic", "HorizontalWindow", "VerticalWindow", "SmallToLarge"};

// A main window whose transition the test chooses.
class ChosenMainWin : public MainWin {
 public:
  ChosenMainWin() : MainWin(u"") {}
  using MainWin::changeStill;
};

int Channel(uint32_t p, int c) { return static_cast<int>((p >> (16 - 8 * c)) & 0xFF); }

std::string Hex(uint32_t p) {
  char text[16];
  std::snprintf(text, sizeof(text), "#%06x", p & 0xFFFFFFu);
  return text;
}

// The darkest and the brightest value each spot showed in each channel, and
// when.
class SpotRecord {
 public:
  explicit SpotRecord(std::vector<POINT> spots)
      : m_spots(std::move(spots)), m_low(m_spots.size()), m_high(m_spots.size()) {
    for (auto& l : m_low) l.fill(Seen{256, 0, 0});
    for (auto& h : m_high) h.fill(Seen{-1, 0, 0});
  }

  void Add(const winsys::Image& image, int ms) {
    for (size_t i = 0; i < m_spots.size(); ++i) {
      const uint32_t p = image.at(m_spots[i].x, m_spots[i].y) & 0xFFFFFF;
      for (int c = 0; c < 3; ++c) {
        const int v = Channel(p, c);
        if (v < m_low[i][c].value) m_low[i][c] = Seen{v, ms, p};
        if (v > m_high[i][c].value) m_high[i][c] = Seen{v, ms, p};
      }
    }
  }

  // The spots that end on the new picture must have stayed between the two
  // pictures all along; the first one that did not, described, else empty.
  // ends: the last picture.
  std::string Outside(uint32_t older, uint32_t newer, const winsys::Image& ends,
                      size_t* checked) const {
    *checked = 0;
    for (size_t i = 0; i < m_spots.size(); ++i) {
      const uint32_t last = ends.at(m_spots[i].x, m_spots[i].y) & 0xFFFFFF;
      bool onNew = true;
      for (int c = 0; c < 3; ++c) {
        onNew = onNew && std::abs(Channel(last, c) - Channel(newer, c)) <= kBareTolerance;
      }
      if (!onNew) continue;  // a control of the skin is drawn there at the end
      ++*checked;
      for (int c = 0; c < 3; ++c) {
        const int lo = std::min(Channel(older, c), Channel(newer, c)) - kTolerance;
        const int hi = std::max(Channel(older, c), Channel(newer, c)) + kTolerance;
        const Seen& dark = m_low[i][c];
        const Seen& bright = m_high[i][c];
        if (dark.value < lo || bright.value > hi) {
          const Seen& bad = dark.value < lo ? dark : bright;
          return "(" + std::to_string(m_spots[i].x) + "," + std::to_string(m_spots[i].y) +
                 ") showed " + Hex(bad.pixel) + " at " + std::to_string(bad.ms) +
                 " ms, between " + Hex(older) + " and " + Hex(newer) + " expected";
        }
      }
    }
    return {};
  }

 private:
  struct Seen {
    int value;
    int ms;
    uint32_t pixel;
  };
  std::vector<POINT> m_spots;
  std::vector<std::array<Seen, 3>> m_low;
  std::vector<std::array<Seen, 3>> m_high;
};

class ChangePictureTest : public MainWinTest {
 protected:
  MainWin* NewWindow() override { return new ChosenMainWin; }

  winsys::Image Capture() {
    winsys::ComposeNow();
    winsys::Image image;
    EXPECT_TRUE(winsys::CaptureMonitor(0, &image));
    return image;
  }

  // The spots of the picture that show the colour.
  static std::vector<POINT> SpotsOf(const winsys::Image& image, uint32_t rgb) {
    std::vector<POINT> spots;
    for (int y = 0; y < image.height; y += kSpotStep) {
      for (int x = 0; x < image.width; x += kSpotStep) {
        const uint32_t p = image.at(x, y) & 0xFFFFFF;
        bool same = true;
        for (int c = 0; c < 3; ++c) {
          same = same && std::abs(Channel(p, c) - Channel(rgb, c)) <= kBareTolerance;
        }
        if (same) spots.push_back(POINT{x, y});
      }
    }
    return spots;
  }

  // The wallpaper colour as the window shows it, where nothing is drawn over it.
  uint32_t Shown() { return BarePixel() & 0xFFFFFF; }
};

struct Case {
  int index;
  bool purpleFirst;
};

class EveryTransition : public ChangePictureTest, public ::testing::WithParamInterface<Case> {};

TEST_P(EveryTransition, NoPictureIsDarkerThanTheTwoWallpapers) {
  const Case c = GetParam();
  const std::string first = WriteJpeg(m_data.file("first.jpg"), c.purpleFirst ? kPurple : kAmber);
  const std::string second =
      WriteJpeg(m_data.file("second.jpg"), c.purpleFirst ? kAmber : kPurple);
  Remember(first);
  Open();
  auto* win = static_cast<ChosenMainWin*>(m_win);
  const uint32_t older = Shown();
  SpotRecord record(SpotsOf(Capture(), older));

  win->changeStill(c.index, text::Utf8ToUtf16(first), text::Utf8ToUtf16(second));
  record.Add(Capture(), 0);
  for (int ms = 1; ms <= kCaptureMs; ++ms) {
    m_ui.Advance(1);
    record.Add(Capture(), ms);
  }
  ASSERT_EQ(win->m_pAnim, nullptr) << "still running after " << kCaptureMs << " ms";
  const uint32_t newer = Shown();
  size_t checked = 0;
  EXPECT_EQ(record.Outside(older, newer, Capture(), &checked), "");
  // Most of the window shows the wallpaper: the clock, the buttons and their
  // shadows take the rest.
  EXPECT_GT(checked, 5000u);
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (int i = 0; i < kTransitionCount; ++i) {
    if (i == kOpenDoor) continue;  // its black backdrop is its own
    cases.push_back({i, true});
    cases.push_back({i, false});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Changes, EveryTransition, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(kNames[info.param.index]) +
                                  (info.param.purpleFirst ? "_PurpleToAmber" : "_AmberToPurple");
                         });

// From a video back to a still the still is whole in the first picture: the
// video layer beneath has stopped, so a still fading in would rise from
// black.
TEST_F(ChangePictureTest, FromAVideoTheStillShowsWholeAtOnce) {
  OpenOnAVideo("901");
  m_ui.Advance(1000);  // the first still has faded out
  m_strategy.papers.push_back(
      {"902", "https://img.example/902.jpg", WriteJpeg(m_data.file("902.jpg"), kPurple)});
  const std::vector<POINT> spots = SpotsOf(Capture(), 0x000000);
  ASSERT_GT(spots.size(), 5000u);
  m_win->onBtnClickChange(true);
  m_ui.Drain();
  SpotRecord record(spots);
  record.Add(Capture(), 0);
  for (int ms = 1; ms <= 600; ++ms) {
    m_ui.Advance(1);
    record.Add(Capture(), ms);
  }
  const uint32_t still = Shown();
  size_t checked = 0;
  EXPECT_EQ(record.Outside(still, still, Capture(), &checked), "");
  EXPECT_GT(checked, 5000u);
}

}  // namespace
}  // namespace main_win_test
