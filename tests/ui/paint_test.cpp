// Painting only what was invalidated; fades under the hand-driven clock; text.

#include "tests/ui/ui_fixture.h"

namespace ui_test {
namespace {

// Root background 0xFF000040 shows wherever no child paints. Pixel checks use points inside
// children: (15,105) lies in fader (10..50, 100..140), (70,110) in plain, (115,105) in outfader.
// The hidden group's member covers {200,50,220,70}.
const char* kSkin = R"(
  <Box name="root" bkcolor="#FF000040">
    <Probe name="probe" width="50" height="50" margin="300,200,0,0"/>
    <Label name="clock" width="120" height="30" margin="10,10,0,0" text="12:00"
           textcolor="#FFFFFFFF"/>
    <Control name="fader" width="40" height="40" margin="10,100,0,0" bkcolor="#FFFF0000"
             fadeduration="300"/>
    <Control name="plain" width="40" height="40" margin="60,100,0,0" bkcolor="#FF00FF00"/>
    <Control name="outfader" width="40" height="40" margin="110,100,0,0" bkcolor="#FFFFFF00"
             fadeoutduration="300"/>
    <Box name="group" visible="false">
      <Control name="member" width="20" height="20" margin="200,50,0,0" bkcolor="#FF0000FF"/>
    </Box>
  </Box>)";

class PaintTest : public UiTest {
 protected:
  // Probe is not a built-in tag, so the factory builds it. The first paint, log clear and
  // paint-count reset leave every test with nothing pending or logged and paints at zero.
  void SetUp() override {
    WriteSkin("paint.xml", kSkin);
    w = Open(u"paint.xml", [](TestWindow* win) {
      win->custom = [](const std::u16string& tag) -> ui::Control* {
        return tag == u"Probe" ? new Probe : nullptr;
      };
    });
    probe = ui::ControlCast<Probe>(w->FindControl(u"probe"));
    clock = ui::ControlCast<ui::Label>(w->FindControl(u"clock"));
    ASSERT_NE(probe, nullptr);
    ASSERT_NE(clock, nullptr);
    Host(w)->PaintPending();
    Host(w)->ClearLog();
    probe->paints = 0;
  }
  TestWindow* w = nullptr;
  Probe* probe = nullptr;
  ui::Label* clock = nullptr;
};

TEST_F(PaintTest, FirstPaintCoversTheWindow) {
  EXPECT_EQ(probe->paints, 0);
  // A point outside every child shows the root colour; (15,105) shows fader's red.
  EXPECT_EQ(Host(w)->Pixel(399, 299), 0xFF000040u);
  EXPECT_EQ(Host(w)->Pixel(15, 105), 0xFFFF0000u);
}

TEST_F(PaintTest, NewTextRepaintsOnlyTheLabel) {
  // Changed text invalidates exactly the label's rectangle, once, and the paint covers only that
  // rectangle.
  clock->SetText(u"12:01");
  ASSERT_EQ(Host(w)->InvalidationLog().size(), 1u);
  EXPECT_EQ(Host(w)->InvalidationLog()[0], clock->GetPos());
  RECT painted = Host(w)->PaintPending();
  EXPECT_EQ(painted, clock->GetPos());
  EXPECT_EQ(probe->paints, 0);
}

TEST_F(PaintTest, SameTextRepaintsNothing) {
  // Unchanged text logs no invalidation, and PaintPending returns an empty rectangle.
  clock->SetText(u"12:00");
  EXPECT_TRUE(Host(w)->InvalidationLog().empty());
  EXPECT_TRUE(ui::RectEmpty(Host(w)->PaintPending()));
}

TEST_F(PaintTest, InvalidatedControlIsRepaintedAndOthersAreNot) {
  probe->Invalidate();
  Host(w)->PaintPending();
  EXPECT_EQ(probe->paints, 1);
  // Repainting the clock leaves the probe's count at 1 because the two do not overlap.
  clock->SetText(u"x");
  Host(w)->PaintPending();
  EXPECT_EQ(probe->paints, 1);
}

// Hiding invalidates the control's area so the root background is painted there again, without
// touching the probe.
TEST_F(PaintTest, HidingRepaintsTheBackgroundThere) {
  ui::Control* plain = w->FindControl(u"plain");
  EXPECT_EQ(Host(w)->Pixel(70, 110), 0xFF00FF00u);
  plain->SetVisible(false);
  Host(w)->PaintPending();
  EXPECT_EQ(Host(w)->Pixel(70, 110), 0xFF000040u);
  EXPECT_EQ(probe->paints, 0);
}

TEST_F(PaintTest, ABoxWithoutBackgroundShowsAndHidesOnlyWhereItsChildrenLie) {
  ui::Control* group = w->FindControl(u"group");
  ASSERT_NE(group, nullptr);
  // The group has no background, so showing or hiding it invalidates only its member's rectangle:
  // margin 200,50 plus 20x20.
  const RECT member{200, 50, 220, 70};
  group->SetVisible(true);
  EXPECT_EQ(Host(w)->PaintPending(), member);
  EXPECT_EQ(Host(w)->Pixel(210, 60), 0xFF0000FFu);
  EXPECT_EQ(probe->paints, 0);
  group->SetVisible(false);
  EXPECT_EQ(Host(w)->PaintPending(), member);
  EXPECT_EQ(Host(w)->Pixel(210, 60), 0xFF000040u);
}

// While plain is hidden, its size shrinks from 40x40 to 10x5. Every rectangle logged on showing
// must be the new {60,100,70,105}, not the old area. (65,110) lies below the new bottom and keeps
// the root colour.
TEST_F(PaintTest, ShownAfterAResizeWhileHiddenRepaintsOnlyWhereItNowLies) {
  ui::Control* plain = w->FindControl(u"plain");
  plain->SetVisible(false);
  Host(w)->PaintPending();
  plain->SetFixedWidth(10);
  plain->SetFixedHeight(5);
  Host(w)->ClearLog();
  plain->SetVisible(true);
  const RECT now{60, 100, 70, 105};
  for (const RECT& r : Host(w)->InvalidationLog()) EXPECT_EQ(r, now);
  EXPECT_EQ(Host(w)->PaintPending(), now);
  EXPECT_EQ(Host(w)->Pixel(65, 102), 0xFF00FF00u);
  EXPECT_EQ(Host(w)->Pixel(65, 110), 0xFF000040u);
}

// At alpha 128, green is about 255*128/255 = 128. Blue is about the root's 0x40 weighted by the
// remaining 127, giving 31. The tolerance of 2 covers rounding.
TEST_F(PaintTest, ControlAlphaBlendsWithWhatIsBelow) {
  ui::Control* plain = w->FindControl(u"plain");
  plain->SetAlpha(0);
  Host(w)->PaintPending();
  EXPECT_EQ(Host(w)->Pixel(70, 110), 0xFF000040u);
  plain->SetAlpha(128);
  Host(w)->PaintPending();
  uint32_t px = Host(w)->Pixel(70, 110);
  EXPECT_NEAR(static_cast<int>((px >> 8) & 0xFF), 128, 2);
  EXPECT_NEAR(static_cast<int>(px & 0xFF), 0x40 * 127 / 255, 2);
}

// Hiding with a fade removes the control from hit testing at once, so (15,105) finds the root. The
// picture still fades: 150 of 300 ms leaves paint alpha near 128, and red lies between the two
// ends. After 350 ms in all the fade is over.
TEST_F(PaintTest, FadeHideIsImmediateForInputAndFadesThePicture) {
  ui::Control* fader = w->FindControl(u"fader");
  fader->SetFadeVisible(false);
  EXPECT_FALSE(fader->IsVisible());
  EXPECT_TRUE(fader->IsFadingOut());
  EXPECT_EQ(w->FindControl(POINT{15, 105}), w->GetRoot());
  m_ui.Advance(150);
  EXPECT_NEAR(fader->PaintAlpha(), 128, 16);
  Host(w)->PaintPending();
  uint32_t mid = Host(w)->Pixel(15, 105);
  EXPECT_GT((mid >> 16) & 0xFF, 0x40u);
  EXPECT_LT((mid >> 16) & 0xFF, 0xD0u);
  m_ui.Advance(200);
  EXPECT_FALSE(fader->IsFadingOut());
  Host(w)->PaintPending();
  EXPECT_EQ(Host(w)->Pixel(15, 105), 0xFF000040u);
}

// Fading in starts at paint alpha 0, yet hit testing already finds the fader.
TEST_F(PaintTest, FadeShowIsImmediateForInputAndFadesIn) {
  ui::Control* fader = w->FindControl(u"fader");
  fader->SetVisible(false);
  fader->SetFadeVisible(true);
  EXPECT_TRUE(fader->IsVisible());
  EXPECT_EQ(fader->PaintAlpha(), 0);
  EXPECT_EQ(w->FindControl(POINT{15, 105}), fader);
  m_ui.Advance(150);
  EXPECT_GT(fader->PaintAlpha(), 0);
  EXPECT_LT(fader->PaintAlpha(), 255);
  m_ui.Advance(200);
  EXPECT_EQ(fader->PaintAlpha(), 255);
  Host(w)->PaintPending();
  EXPECT_EQ(Host(w)->Pixel(15, 105), 0xFFFF0000u);
}

// Without a fade duration, the fade calls act at once: no fade-out state, and full alpha on
// showing.
TEST_F(PaintTest, FadeWithoutAnimationIsImmediate) {
  ui::Control* plain = w->FindControl(u"plain");
  plain->SetFadeVisible(false);
  EXPECT_FALSE(plain->IsVisible());
  EXPECT_FALSE(plain->IsFadingOut());
  Host(w)->PaintPending();
  EXPECT_EQ(Host(w)->Pixel(70, 110), 0xFF000040u);
  plain->SetFadeVisible(true);
  EXPECT_EQ(plain->PaintAlpha(), 255);
}

// Showing mid fade-out climbs from the alpha reached, not from 0 or 255, and ends at 255.
TEST_F(PaintTest, ShowingDuringFadeOutStopsTheFade) {
  ui::Control* fader = w->FindControl(u"fader");
  fader->SetFadeVisible(false);
  m_ui.Advance(150);
  fader->SetFadeVisible(true);
  int from = fader->PaintAlpha();
  EXPECT_GT(from, 0);
  EXPECT_LT(from, 255);
  m_ui.Advance(400);
  EXPECT_EQ(fader->PaintAlpha(), 255);
  EXPECT_TRUE(fader->IsVisible());
}

// If the fade-in reached about 128 of 255, the way down takes about 150 of the 300 ms. Advancing
// 160 ms therefore finishes it. The +1 allows for rounding in the blend.
TEST_F(PaintTest, HidingDuringAFadeInGoesDownFromTheAlphaPainted) {
  ui::Control* fader = w->FindControl(u"fader");
  fader->SetVisible(false);
  fader->SetFadeVisible(true);
  m_ui.Advance(150);
  const int shown = fader->PaintAlpha();
  ASSERT_GT(shown, 0);
  ASSERT_LT(shown, 255);
  fader->SetFadeVisible(false);
  EXPECT_LE(fader->PaintAlpha(), shown);
  Host(w)->PaintPending();
  EXPECT_LE(static_cast<int>((Host(w)->Pixel(15, 105) >> 16) & 0xFF), shown + 1);
  // The way down from there takes its share of the fade time.
  m_ui.Advance(160);
  EXPECT_FALSE(fader->IsFadingOut());
  Host(w)->PaintPending();
  EXPECT_EQ(Host(w)->Pixel(15, 105), 0xFF000040u);
}

// Shown and hidden before any paint, the fader never had alpha above 0, so no fade-out starts.
// Sampling every 15 ms up to 400 ms must never show red; the streamed ms names the failing step.
TEST_F(PaintTest, ShownAndHiddenAtOncePaintsNothing) {
  ui::Control* fader = w->FindControl(u"fader");
  fader->SetVisible(false);
  Host(w)->PaintPending();
  Host(w)->ClearLog();
  fader->SetFadeVisible(true);
  fader->SetFadeVisible(false);
  EXPECT_FALSE(fader->IsFadingOut());
  for (int ms = 0; ms < 400; ms += 15) {
    m_ui.Advance(15);
    Host(w)->PaintPending();
    ASSERT_EQ(Host(w)->Pixel(15, 105), 0xFF000040u) << ms;
  }
}

// Only fadeoutduration is set, so showing takes 0 ms and hiding takes 300 ms.
TEST_F(PaintTest, AFadeTimeForTheHideOnlyShowsAtOnce) {
  ui::Control* c = w->FindControl(u"outfader");
  EXPECT_EQ(c->GetFadeDuration(true), 0);
  EXPECT_EQ(c->GetFadeDuration(false), 300);
  c->SetFadeVisible(false);
  m_ui.Advance(150);
  EXPECT_TRUE(c->IsFadingOut());
  EXPECT_NEAR(c->PaintAlpha(), 128, 16);
  // Shown again mid-way: whole at once, the fade's timer gone.
  c->SetFadeVisible(true);
  EXPECT_FALSE(c->IsFadingOut());
  EXPECT_EQ(c->PaintAlpha(), 255);
  Host(w)->PaintPending();
  EXPECT_EQ(Host(w)->Pixel(115, 105), 0xFFFFFF00u);
  Host(w)->ClearLog();
  // A second of ticks with no invalidation shows no fade timer is still running.
  m_ui.Advance(1000);
  EXPECT_TRUE(Host(w)->InvalidationLog().empty());
  // From hidden too.
  c->SetVisible(false);
  c->SetFadeVisible(true);
  EXPECT_EQ(c->PaintAlpha(), 255);
}

// After a full fade out and in, further time brings no invalidations.
TEST_F(PaintTest, AFinishedFadeLeavesNothingRunning) {
  ui::Control* fader = w->FindControl(u"fader");
  fader->SetFadeVisible(false);
  m_ui.Advance(400);
  fader->SetFadeVisible(true);
  m_ui.Advance(400);
  EXPECT_EQ(fader->PaintAlpha(), 255);
  Host(w)->PaintPending();
  Host(w)->ClearLog();
  m_ui.Advance(2000);
  EXPECT_TRUE(Host(w)->InvalidationLog().empty());
}

// Both directions are tried. The new control has no margin, so it sits at 0,0 and covers (5,5).
// Remove returning true destroys it mid-fade; the later ticks must neither touch it nor leave its
// picture behind.
TEST_F(PaintTest, AControlRemovedMidFadeTakesItsFadeWithIt) {
  for (bool show : {false, true}) {
    auto* c = new ui::Control;
    c->ApplyXmlAttribute(u"fadeduration", u"300");
    c->ApplyXmlAttribute(u"bkcolor", u"#FF0000FF");
    c->SetFixedWidth(20);
    c->SetFixedHeight(20);
    w->GetRoot()->Add(c);
    if (show) c->SetVisible(false);
    c->SetFadeVisible(show);
    m_ui.Advance(100);
    ASSERT_GT(c->PaintAlpha(), 0);
    ASSERT_LT(c->PaintAlpha(), 255);
    EXPECT_TRUE(w->GetRoot()->Remove(c));  // destroys it
    m_ui.Advance(1000);                   // its ticks find nobody
    Host(w)->PaintPending();
    EXPECT_EQ(Host(w)->Pixel(5, 5), 0xFF000040u);
  }
}

// The fresh window gets no probe factory. Only the fader's fade behaviour is checked there.
TEST_F(PaintTest, BeforeItsWindowFirstPaintsAFadeIsImmediate) {
  // A window just made, its layer hidden as it starts: nothing of it is on
  // screen yet to fade out.
  TestWindow* fresh = Open(u"paint.xml");
  ui::Control* fader = fresh->FindControl(u"fader");
  ASSERT_NE(fader, nullptr);
  fader->SetFadeVisible(false);
  EXPECT_FALSE(fader->IsFadingOut());
  Host(fresh)->PaintPending();
  EXPECT_EQ(Host(fresh)->Pixel(15, 105), 0xFF000040u);
  fader->SetFadeVisible(true);
  EXPECT_EQ(fader->PaintAlpha(), 0);  // painted once now: it fades in
}

// Each string must resolve every character through the default font.
TEST(TextTest, ChineseTextHasEveryGlyph) {
  const char16_t* texts[] = {u"砚舟锁屏壁纸", u"星期三 12月16日", u"上一张 下一张 设为壁纸",
                             u"2026年"};
  for (const char16_t* t : texts) {
    EXPECT_EQ(ui::CountMissingGlyphs(t, ui::DefaultFont()), 0);
  }
  // The check itself sees a character no font here has.
  EXPECT_GT(ui::CountMissingGlyphs(u"\U000F0000", ui::DefaultFont()), 0);
}

// More than 100 pixels in the label's rectangle differing from the root colour means glyphs were
// drawn, not just an empty box.
TEST_F(PaintTest, ChineseLabelIsDrawn) {
  clock->SetText(u"砚舟锁屏壁纸");
  Host(w)->PaintPending();
  int lit = 0;
  RECT r = clock->GetPos();
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      if (Host(w)->Pixel(x, y) != 0xFF000040u) ++lit;
    }
  }
  EXPECT_GT(lit, 100);
}

}  // namespace
}  // namespace ui_test

namespace ui_test {
namespace {

// The window reports its destruction through the flag. Drain runs the pending work so Close has
// finished before the clock advances past the fade.
TEST_F(PaintTest, ClosingDuringAFadeStopsItsTimer) {
  bool destroyed = false;
  w->destroyed = &destroyed;
  w->FindControl(u"fader")->SetFadeVisible(false);
  w->Close();
  m_ui.Drain();
  ASSERT_TRUE(destroyed);
  m_ui.Advance(1000);  // the fade's ticks find nobody
}

// Both sizes are kAuto and there is no margin. After a paint the label sits at 0,0 with exactly
// the measured text size, and it grows when the text gets longer.
TEST_F(PaintTest, AutoWidthLabelFitsItsText) {
  auto* lab = new ui::Label;
  lab->SetFixedWidth(ui::kAuto);
  lab->SetFixedHeight(ui::kAuto);
  lab->SetText(u"砚舟锁屏");
  w->GetRoot()->Add(lab);
  Host(w)->PaintPending();
  SIZE want = ui::MeasureText(u"砚舟锁屏", ui::DefaultFont());
  EXPECT_GT(want.cx, 0);
  EXPECT_EQ(lab->GetPos(), (RECT{0, 0, want.cx, want.cy}));
  lab->SetText(u"砚舟锁屏壁纸");
  Host(w)->PaintPending();
  EXPECT_GT(lab->GetPos().right, want.cx);
}

}  // namespace
}  // namespace ui_test
