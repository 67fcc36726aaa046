// Slider2, the progress controls, the special box colour, the triangular
// clip and the factory's tags.

#include "platform/ui/dpi.h"
#include "platform/ui/progress.h"
#include "platform/ui/slider2.h"
#include "tests/ui/ui_fixture.h"

namespace ui_test {
namespace {

class SliderTest : public UiTest {
 protected:
  // The slider is 200 wide with a 10-wide thumb, so values map onto the 190 pixels between x 5 and
  // x 195, in steps of 5 and with a hover growth of 4. Every value-change event bumps changes, and
  // the first paint lays the control out so that GetPos and Y are meaningful.
  void SetUp() override {
    WritePng("test/track.png", 4, 4, 0xFF404040);
    WritePng("test/thumb.png", 4, 4, 0xFFFFFFFF);
    WritePng("test/pushed.png", 4, 4, 0xFFFF00FF);
    WritePng("test/marker.png", 4, 4, 0xFF00FFFF);
    WriteSkin("slider.xml", R"(
      <Box name="root" bkcolor="#FF000000">
        <Slider2 name="s" width="200" height="6" margin="0,100,0,0" thumbsize="10,10"
                 min="0" max="100" value="0" step="5" hovAdd="4"
                 bkimage="file='track.png' dest='0,1,0,1'" progresscolor="#FFFF0000"
                 thumbnormalimage="thumb.png" thumbpushedimage="pushed.png"
                 divideImg="marker.png"/>
      </Box>)");
    w = Open(u"slider.xml");
    s = ui::ControlCast<ui::Slider2>(w->FindControl(u"s"));
    ASSERT_NE(s, nullptr);
    s->AttachEvent(ui::kEventValueChange, [this](ui::EventArgs*) {
      ++changes;
      return true;
    });
    Host(w)->PaintPending();
  }
  // The point travels packed in lParam; wp carries extra data such as the wheel delta.
  void Mouse(UINT message, int x, int y, WPARAM wp = 0) {
    Host(w)->Send(message, wp, ui::LParamFromPoint(x, y));
  }
  // The vertical middle of the bar, so a press lands on it whatever its current height.
  int Y() const { return (s->GetPos().top + s->GetPos().bottom) / 2; }

  TestWindow* w = nullptr;
  ui::Slider2* s = nullptr;
  int changes = 0;
};

// Each press and release sets the value at (x - 5) * 100 / 190, clamped to 0..100, and raises
// exactly one event. For example, 105 gives 52.63, 195 gives exactly 100, 196 clamps to 100, and 4
// and 5 give 0.
TEST_F(SliderTest, ReleaseSetsTheValueUnderThePointerWithOneEvent) {
  struct Case {
    int x;
    double want;
  } cases[] = {{105, 100.0 * 100 / 190}, {196, 100}, {195, 100}, {4, 0}, {5, 0}, {6, 100.0 / 190}};
  int expectedChanges = 0;
  for (const auto& c : cases) {
    Mouse(ui::msg::kLButtonDown, c.x, Y());
    Mouse(ui::msg::kLButtonUp, c.x, Y());
    EXPECT_NEAR(s->GetValue(), c.want, 1e-9) << c.x;
    EXPECT_EQ(changes, ++expectedChanges) << c.x;
  }
  // The y of 0 lies far outside the bar, yet the result is the same 52.63 as a press at x 105, so
  // only x counts.
  EXPECT_NEAR(s->ValueFromPoint(POINT{105, 0}), 52.631578947, 1e-6);
}

TEST_F(SliderTest, DraggingTheThumbIsSilentUntilRelease) {
  Mouse(ui::msg::kMouseMove, 3, Y());
  // At value 0 the thumb spans x 0 to 10. The earlier move sets hover, so x 3 hits the thumb and
  // the press captures the mouse.
  Mouse(ui::msg::kLButtonDown, 3, Y());  // on the thumb at value 0
  EXPECT_EQ(w->GetCapture(), s);
  // Under capture, 300 and -50 clamp to the ends, and only the last move (90) decides the value
  // while dragging.
  for (int x : {30, 60, 300, -50, 90}) {
    Mouse(ui::msg::kMouseMove, x, Y() + 40);  // off the bar: still followed
  }
  EXPECT_EQ(changes, 0);
  EXPECT_NEAR(s->GetValue(), (90 - 5) * 100.0 / 190, 1e-9);
  Mouse(ui::msg::kLButtonUp, 120, Y() + 40);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(w->GetCapture(), nullptr);
  EXPECT_NEAR(s->GetValue(), (120 - 5) * 100.0 / 190, 1e-9);
  // A press beside the thumb captures nothing: moves do not move the value.
  Mouse(ui::msg::kLButtonDown, 20, Y());
  EXPECT_EQ(w->GetCapture(), nullptr);
  double before = s->GetValue();
  Mouse(ui::msg::kMouseMove, 30, Y());
  EXPECT_EQ(s->GetValue(), before);
  Mouse(ui::msg::kLButtonUp, 30, Y());
  // The release alone still sets the value under the pointer and raises the second event.
  EXPECT_EQ(changes, 2);
}

// SetValue raises no event, since changes counts only the wheel messages here.
TEST_F(SliderTest, WheelStepsPastTheEndUntilThePaintClamps) {
  s->SetValue(100);
  auto wheel = [&](int delta) {
    // The signed delta goes in the high word of wParam, as a wheel message carries it.
    Mouse(ui::msg::kMouseWheel, 50, Y(), static_cast<WPARAM>(static_cast<uint16_t>(delta)) << 16);
  };
  wheel(120);
  // One notch adds one step, past max; the value stays 105 until the next paint.
  EXPECT_EQ(s->GetValue(), 105);
  EXPECT_EQ(changes, 1);
  Host(w)->PaintPending();
  EXPECT_EQ(s->GetValue(), 100);
  wheel(-120);
  wheel(-240);
  // From 100, -120 gives 95 and -240 gives only 90, so each wheel message moves one step whatever
  // its delta; the clamp raises no event.
  EXPECT_EQ(s->GetValue(), 90);
  EXPECT_EQ(changes, 3);
}

// Before the hover, the white thumb pixel must not show; the hover adds hovAdd (4) to the fixed
// height, 6 + 4 = 10.
TEST_F(SliderTest, HoverGrowsTheBarAndShowsTheThumb) {
  s->SetValue(50);
  Host(w)->PaintPending();
  const int thumbX = s->ThumbRect().left + 2;
  EXPECT_EQ(s->GetFixedHeight(), 6);
  EXPECT_NE(Host(w)->Pixel(thumbX, Y()), 0xFFFFFFFFu) << "no thumb without hover";
  Mouse(ui::msg::kMouseMove, 20, Y());
  EXPECT_TRUE(s->IsHovered());
  EXPECT_EQ(s->GetFixedHeight(), 10);
  Host(w)->PaintPending();
  EXPECT_EQ(s->GetPos().height(), 10);
  EXPECT_EQ(Host(w)->Pixel(s->ThumbRect().left + 2, Y()), 0xFFFFFFFFu);
  // The marker follows the pointer: a bar from x - 1 to x + 3.
  EXPECT_EQ(Host(w)->Pixel(20, Y()), 0xFF00FFFFu);
  EXPECT_EQ(Host(w)->Pixel(19, Y()), 0xFF00FFFFu);
  // A second enter does not grow it again; leaving gives back the height.
  Mouse(ui::msg::kMouseMove, 40, Y());
  EXPECT_EQ(s->GetFixedHeight(), 10);
  Mouse(ui::msg::kMouseMove, 300, 10);
  EXPECT_FALSE(s->IsHovered());
  EXPECT_EQ(s->GetFixedHeight(), 6);
}

// At each fractional scale the hover growth is scaled, and leaving must restore exactly 7, so no
// rounding is left over between growing and shrinking.
TEST_F(SliderTest, HeightComesBackExactlyAtAnyScale) {
  for (int scale : {125, 150, 175}) {
    ui::DpiManager::Set(scale, true);
    s->SetFixedHeight(7);
    Mouse(ui::msg::kMouseMove, 20, Y());
    EXPECT_GT(s->GetFixedHeight(), 7) << scale;
    Mouse(ui::msg::kMouseMove, 300, 10);
    EXPECT_EQ(s->GetFixedHeight(), 7) << scale;
  }
  // Restores the scale, which is process-wide, for the tests after this one.
  ui::DpiManager::Set(100, false);
}

// Hovering grows the bar from the height it has, whatever gives it that
// height; leaving gives back the height as it was set.
class SliderHeightTest : public UiTest {};

// The track image is 8 high, so an auto height has content to measure. The hover always sets a
// fixed height of the shown height + 4; leaving restores the original marker (a number, kStretch
// or kAuto), and the next layout gives the old shown height back.
TEST_F(SliderHeightTest, HoverGrowsFromTheHeightItHas) {
  WritePng("test/track.png", 4, 8, 0xFF404040);
  struct Case {
    const char* what;
    const char* height;  // the slider's "height"
    int fixed;           // its fixed height before hovering
    int shown;           // its height before hovering (0: its text's)
  } cases[] = {
      {"a number", "6", 6, 6},
      {"the room of its parent", "stretch", ui::kStretch, 9},
      {"its content", "auto", ui::kAuto, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteSkin("heights.xml", std::string(R"(
      <Box name="root" bkcolor="#FF000000">
        <VBox height="9" margin="0,100,0,0">
          <Slider2 name="s" width="200" height=")") + c.height + R"(" hovAdd="4"
                   bkimage="track.png" text="50%"/>
        </VBox>
      </Box>)");
    // Each case opens its own window; the window is closed and painted at the end so the next case
    // starts fresh.
    TestWindow* w = Open(u"heights.xml");
    auto* s = ui::ControlCast<ui::Slider2>(w->FindControl(u"s"));
    ASSERT_NE(s, nullptr);
    Host(w)->PaintPending();
    ASSERT_EQ(s->GetFixedHeight(), c.fixed);
    const int shown = s->GetPos().height();
    if (c.shown > 0) {
      ASSERT_EQ(shown, c.shown);
    } else {
      ASSERT_GT(shown, 0);
    }
    // Two pixels below the top, which lies inside the bar for any of the three heights.
    const int y = s->GetPos().top + 2;
    Host(w)->Send(ui::msg::kMouseMove, 0, ui::LParamFromPoint(20, y));
    EXPECT_TRUE(s->IsHovered());
    EXPECT_EQ(s->GetFixedHeight(), shown + 4);
    Host(w)->PaintPending();
    EXPECT_EQ(s->GetPos().height(), shown + 4);
    Host(w)->Send(ui::msg::kMouseMove, 0, ui::LParamFromPoint(300, 10));
    EXPECT_FALSE(s->IsHovered());
    EXPECT_EQ(s->GetFixedHeight(), c.fixed);
    Host(w)->PaintPending();
    EXPECT_EQ(s->GetPos().height(), shown);
    w->Close();
    Host(w)->PaintPending();
  }
}

// ProgressRect is relative to the control: its top is 1, not 101.
TEST_F(SliderTest, ProgressFillsUpToTheValueInsideTheBand) {
  s->SetValue(50);
  Host(w)->PaintPending();
  // Band: from 1 below the top to 1 above the bottom; the fill ends at
  // (200 - 10) x 0.5 + 5 + 0.5 = 100.
  const RECT bar = s->ProgressRect();
  EXPECT_EQ(bar.right, 100);
  EXPECT_EQ(bar.top, 1);
  EXPECT_EQ(bar.bottom, 5);
  EXPECT_EQ(Host(w)->Pixel(99, Y()), 0xFFFF0000u);
  // At x 100 the track colour shows again, so the fill ends exactly at the computed 100.
  EXPECT_EQ(Host(w)->Pixel(100, Y()), 0xFF404040u);
}

// With min equal to max, the range is widened to max 11. A zero-size position then still yields 11
// from ValueFromPoint, and a non-negative progress edge.
TEST(SliderRangeTest, EmptyRangeNeverDividesByZero) {
  ui::Slider2 s;
  s.ApplyXmlAttribute(u"min", u"10");
  s.ApplyXmlAttribute(u"max", u"10");
  s.SetPos(RECT{0, 0, 0, 0});  // before any layout
  double v = s.ValueFromPoint(POINT{0, 0});
  EXPECT_EQ(v, 11);
  RECT t = s.ThumbRect();
  RECT p = s.ProgressRect();
  EXPECT_EQ(s.GetMaxValue(), 11);
  (void)t;
  EXPECT_GE(p.right, 0);
}

class ControlsTest : public UiTest {};

// Tags match by exact case. The lower-case "slider2" creates nothing and is handed to the window's
// custom-tag hook, which records it, and CreateByTag rejects upper case too.
TEST_F(ControlsTest, FactoryKnowsSlider2ExactlyAndSkipsOtherCases) {
  WriteSkin("tags.xml", R"(
    <Box name="root">
      <Slider2 name="a"/><slider2 name="b"/><Progress name="c"/><CircleProgress name="d"/>
    </Box>)");
  TestWindow* w = Open(u"tags.xml");
  EXPECT_NE(ui::ControlCast<ui::Slider2>(w->FindControl(u"a")), nullptr);
  EXPECT_EQ(w->FindControl(u"b"), nullptr);
  EXPECT_EQ(w->customTags, std::vector<std::u16string>{u"slider2"});
  EXPECT_NE(ui::ControlCast<ui::Progress>(w->FindControl(u"c")), nullptr);
  EXPECT_NE(ui::ControlCast<ui::CircleProgress>(w->FindControl(u"d")), nullptr);
  EXPECT_EQ(ui::SkinControlFactory::CreateByTag(u"SLIDER2"), nullptr);
}

// A box named main_top_special paints the registered skin colour instead of its own bkcolor, and
// only when it has a bkcolor at all. A box with another name paints its own red.
TEST_F(ControlsTest, MainTopSpecialPaintsTheSkinColour) {
  ui::GlobalManager::AddColor(u"bk_transparent_00", 0xFF00FF00);
  WriteSkin("special.xml", R"(
    <Box name="root" bkcolor="#FF000000">
      <Box name="main_top_special" width="20" height="20" bkcolor="#FFFF0000"/>
      <Box name="main_top_special" width="20" height="20" margin="30,0,0,0"/>
      <Box name="other" width="20" height="20" margin="60,0,0,0" bkcolor="#FFFF0000"/>
    </Box>)");
  TestWindow* w = Open(u"special.xml");
  Host(w)->PaintPending();
  EXPECT_EQ(Host(w)->Pixel(10, 10), 0xFF00FF00u);
  EXPECT_EQ(Host(w)->Pixel(40, 10), 0xFF000000u) << "no bkcolor: nothing painted";
  EXPECT_EQ(Host(w)->Pixel(70, 10), 0xFFFF0000u);
}

// Without the registered colour, even a bkcolor paints nothing, so the root's black shows.
TEST_F(ControlsTest, MainTopSpecialWithoutTheSkinColourPaintsNothing) {
  WriteSkin("special.xml", R"(
    <Box name="root" bkcolor="#FF000000">
      <Box name="main_top_special" width="20" height="20" bkcolor="#FFFF0000"/>
    </Box>)");
  TestWindow* w = Open(u"special.xml");
  Host(w)->PaintPending();
  EXPECT_EQ(Host(w)->Pixel(10, 10), 0xFF000000u);
}

// The inner disc is filled with the bk_transparent_99 colour. It is drawn for both the filled and
// the ring variants, but only when twice circlewidth fits the size: 2 × 5 ≤ 40 gives a disc, 2 ×
// 21 = 42 > 40 does not.
TEST_F(ControlsTest, CircleProgressFillsTheInnerDiscOnlyWhenThereIsRoom) {
  ui::GlobalManager::AddColor(u"bk_transparent_99", 0xFF0000FF);
  WriteSkin("circle.xml", R"(
    <Box name="root" bkcolor="#FF000000">
      <CircleProgress name="ok" width="40" height="40" circlewidth="5" circular="false"/>
      <CircleProgress name="ring" width="40" height="40" margin="50,0,0,0" circlewidth="5"
                      bgcolor="#FF00FF00" fgcolor="#FFFF0000" value="50"/>
      <CircleProgress name="thick" width="40" height="40" margin="100,0,0,0" circlewidth="21"
                      circular="false"/>
    </Box>)");
  TestWindow* w = Open(u"circle.xml");
  Host(w)->PaintPending();
  EXPECT_EQ(Host(w)->Pixel(20, 20), 0xFF0000FFu) << "centre of the disc";
  EXPECT_EQ(Host(w)->Pixel(7, 7), 0xFF000000u) << "corner outside the disc";
  EXPECT_EQ(Host(w)->Pixel(70, 20), 0xFF0000FFu);
  // Ring: the right half (0 to 50 % from twelve o'clock, clockwise) red,
  // the left half green.
  EXPECT_EQ(Host(w)->Pixel(50 + 37, 20), 0xFFFF0000u);
  EXPECT_EQ(Host(w)->Pixel(50 + 2, 20), 0xFF00FF00u);
  EXPECT_EQ(Host(w)->Pixel(120, 20), 0xFF000000u) << "2 x 21 > 40: no disc";
}

TEST_F(ControlsTest, TriangleClipPaintsOnlyTheUpperRightHalf) {
  WriteSkin("tri.xml", R"(
    <Box name="root" bkcolor="#FF000000">
      <Box name="t" width="100" height="100" margin="50,50,0,0" bkcolor="#FFFF0000">
        <Control name="child" width="100" height="100" bkcolor="#FF00FF00" alpha="128"/>
      </Box>
    </Box>)");
  TestWindow* w = Open(u"tri.xml");
  Host(w)->PaintPending();
  ui::Control* t = w->FindControl(u"t");
  const RECT r = t->GetPos();
  // The triangle runs from top-left to top-right to bottom-right, which keeps the half above the
  // diagonal.
  t->SetTriangleClip(POINT{r.left, r.top}, POINT{r.right, r.top}, POINT{r.right, r.bottom});
  Host(w)->PaintPending();
  int inside = 0, outside = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      const uint32_t px = Host(w)->Pixel(x, y);
      const int dx = x - r.left, dy = y - r.top;
      // Pixels within one of the diagonal are not checked, since either side may own them.
      if (dx > dy + 1) {
        // The box's red under its half-transparent green child.
        EXPECT_NE(px, 0xFF000000u) << x << "," << y;
        ++inside;
      } else if (dx < dy - 1) {
        EXPECT_EQ(px, 0xFF000000u) << x << "," << y;
        ++outside;
      }
      // Stops at the first failure rather than reporting up to 10000 pixels.
      if (::testing::Test::HasFailure()) return;
    }
  }
  // Each strict side holds about 4950 pixels of the 100 × 100 box.
  EXPECT_GT(inside, 4000);
  EXPECT_GT(outside, 4000);
  // Edges are hard: every pixel is one colour or the other.
  for (int i = 0; i < 100; ++i) {
    const uint32_t px = Host(w)->Pixel(r.left + i, r.top + i);
    // The top-right pixel is a sample of the inside colour, so no diagonal pixel may be a blend of
    // the two.
    EXPECT_TRUE(px == 0xFF000000u || px == Host(w)->Pixel(r.right - 1, r.top)) << i;
  }
}

// When adapting at 150 %, each point is scaled and rounded half away from zero: -3 becomes -5
// (from -4.5) and 7 becomes 11 (from 10.5). Without adapting, points stand as given, and a
// triangle with two equal points still counts as a clip.
TEST(TriangleClipTest, PointsFollowTheDisplayScale) {
  ui::DpiManager::Set(150, true);
  ui::Control c;
  c.SetTriangleClip(POINT{100, 40}, POINT{0, 0}, POINT{-3, 7});
  EXPECT_EQ(c.TrianglePoints()[0], (POINT{150, 60}));
  EXPECT_EQ(c.TrianglePoints()[2], (POINT{-5, 11}));
  ui::DpiManager::Set(150, false);
  c.SetTriangleClip(POINT{100, 40}, POINT{0, 0}, POINT{0, 0});
  EXPECT_EQ(c.TrianglePoints()[0], (POINT{100, 40}));
  EXPECT_TRUE(c.HasTriangleClip());
  ui::DpiManager::Set(100, false);
}

}  // namespace
}  // namespace ui_test
