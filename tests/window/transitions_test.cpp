// The transitions: their common protocol under the test clock, the end state
// of each at several window sizes, the geometry of their steps, and the
// composed pictures.

#include <set>

#include "platform/ui/monitor.h"
#include "tests/window/transition_fixture.h"

namespace transition_test {
namespace {

// Tests every transition that newTransition builds: the index table and the intervals, the ease
// and image-attribute strings the transitions rely on, the shared start, step and finish timing
// under the test clock, the end state at many window sizes, the geometry of single steps, and
// pixels of the painted result. Each test opens layers through the fixture (OpenLayers or Fresh),
// makes a transition and calls StartAndPrepare. It then drives the transition with Steps or
// RunToEnd while the fixture counts starts, finishes and step times. Tests that build a second
// transition clear finishes and stepTimes and destroy the earlier host first.
constexpr int kAll = kTransitionCount;

// The table on real layers: the interval is the one the preparation sets
// (the protocol test below checks that the steps keep it).
class TransitionTable : public TransitionTest {};

// Each index must build its own class and, once prepared, report the interval the protocol test
// relies on: 6 for HeightToSmall and SmallToLarge, 10 for the rest.
TEST_F(TransitionTable, EveryIndexMakesItsClassWithItsInterval) {
  struct Row {
    int index;
    bool (*is)(VeskAnimBase*);
    int interval;
  };
  const Row rows[] = {
      {0, [](VeskAnimBase* a) { return dynamic_cast<Transparent0To255*>(a) != nullptr; }, 10},
      {1, [](VeskAnimBase* a) { return dynamic_cast<OpenDoor*>(a) != nullptr; }, 10},
      {2, [](VeskAnimBase* a) { return dynamic_cast<GridTransparent*>(a) != nullptr; }, 10},
      {3, [](VeskAnimBase* a) { return dynamic_cast<StraightDown*>(a) != nullptr; }, 10},
      {4, [](VeskAnimBase* a) { return dynamic_cast<HeightToSmall*>(a) != nullptr; }, 6},
      {5, [](VeskAnimBase* a) { return dynamic_cast<Mosaic*>(a) != nullptr; }, 10},
      {6, [](VeskAnimBase* a) { return dynamic_cast<HorizontalWindow*>(a) != nullptr; }, 10},
      {7, [](VeskAnimBase* a) { return dynamic_cast<VerticalWindow*>(a) != nullptr; }, 10},
      {8, [](VeskAnimBase* a) { return dynamic_cast<SmallToLarge*>(a) != nullptr; }, 6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.index);
    // Fresh opens new 64 x 48 layers before each row's transition is built on them.
    Fresh(row.index, 64, 48);
    m_anim.reset(newTransition(row.index, bg, overlay, box));
    ASSERT_NE(m_anim, nullptr);
    EXPECT_TRUE(row.is(m_anim.get()));
    StartAndPrepare(m_anim.get());
    EXPECT_EQ(m_anim->Interval(), row.interval);
  }
  // Indexes outside 0 to 8 give null, and the layers passed are null too, so the factory turns the
  // index away before it touches any layer.
  EXPECT_EQ(newTransition(9, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(newTransition(-1, nullptr, nullptr, nullptr), nullptr);
}

// AnimEase does not clamp. Frame 50 of change 100 lands just under 100, so nextInt truncates it to
// 99, and later frames keep rising: 103 at frame 51, 200 at frame 100. A transition driven by it
// has to end on its own step count, as the fifty-step tests below show.
TEST(TransitionEase, SinglePrecisionValuesOfTheSteps) {
  struct Case {
    float change;
    int frame;
    int value;
  };
  const Case cases[] = {
      {100, 1, 0},   {100, 4, 0},   {100, 5, 1},   {100, 10, 4},  {100, 15, 10}, {100, 20, 19},
      {100, 25, 29}, {100, 30, 41}, {100, 35, 54}, {100, 40, 69}, {100, 45, 84}, {100, 48, 93},
      {100, 49, 96}, {100, 50, 99}, {100, 51, 103}, {100, 52, 106}, {100, 100, 200},
      {200, 5, 2},   {200, 10, 9},  {200, 20, 38}, {200, 25, 58}, {200, 30, 82}, {200, 35, 109},
      {200, 40, 138}, {200, 45, 168}, {200, 49, 193}, {200, 50, 199}, {200, 51, 206},
  };
  for (const Case& c : cases) {
    AnimEase ease(c.change);
    int v = 0;
    // Only the value from the c.frame-th call is kept. For example, change 200 at frame 10 gives
    // 9, about twice the 4 that change 100 gives, once truncated.
    for (int i = 0; i < c.frame; ++i) v = ease.nextInt();
    EXPECT_EQ(v, c.value) << "change " << c.change << " frame " << c.frame;
  }
  AnimEase ease(100);
  for (int i = 0; i < 49; ++i) ease.next();
  // Read as a float, frame 50 shows that the 99 above comes from truncating a value within 0.0001
  // of 100, not from a short step.
  const float at50 = ease.next();
  EXPECT_LT(at50, 100.0f);
  EXPECT_GT(at50, 99.9999f);
  EXPECT_NEAR(ease.next(), 103.14f, 0.01f);
}

// A path goes inside single quotes unless it holds one, and then inside double quotes. A path that
// holds both kinds cannot be quoted, so the result is an empty string.
TEST(TransitionImageStrings, PathsGoInWithTheQuoteTheyDoNotHold) {
  EXPECT_EQ(animImageString(u"/a/b.jpg", 255), u"file='/a/b.jpg' fade='255'");
  EXPECT_EQ(animImageString(u"/a/b.jpg", 0), u"file='/a/b.jpg' fade='0'");
  EXPECT_EQ(animPieceString(u"/a/b.jpg", RECT{1, 2, 3, 4}),
            u"file='/a/b.jpg' fade='255' destscale='false' source='1,2,3,4'");
  EXPECT_EQ(animImageString(u"/it's/b.jpg", 255), u"file=\"/it's/b.jpg\" fade='255'");
  EXPECT_EQ(animImageString(u"/a \"b\"/c.jpg", 255), u"file='/a \"b\"/c.jpg' fade='255'");
  // Both quotes: refused, nothing shown.
  EXPECT_EQ(animImageString(u"/a'\"/c.jpg", 255), u"");
  EXPECT_EQ(animPieceString(u"/a'\"/c.jpg", RECT{0, 0, 1, 1}), u"");

  // No path adds keys: what is parsed back is the whole path and the keys given.
  const std::u16string hostile[] = {u"/x.jpg' source='0,0,1,1", u"/x.jpg\" fade=\"0",
                                    u"/x' fade='0' y=\".jpg"};
  // Each path tries to close its quote and add a key. Parsed back, the string must give the whole
  // path as the name and only the fade and source that were passed, or it must be refused
  // outright.
  for (const std::u16string& path : hostile) {
    ui::ImageDrawProps props;
    props.Parse(animPieceString(path, RECT{5, 6, 7, 8}));
    if (props.sImageName.empty()) continue;  // refused
    EXPECT_EQ(props.sImageName, path);
    EXPECT_EQ(props.bFade, 255);
    EXPECT_EQ(props.rcSource, (RECT{5, 6, 7, 8}));
  }
}

// Sources scale window coordinates into picture pixels with integer division. Here 144 * 1000 /
// 1920 gives 75, 72 * 500 / 1080 gives 33 (33.3 truncated), and the far corner gives 100, 50.
TEST(TransitionSources, EdgeAndStripFormsInIntegerArithmetic) {
  // A 1920 x 1080 window over a 1000 x 500 picture.
  EXPECT_EQ(animEdgeSource(144, 72, 192, 108, 1000, 500, 1920, 1080),
            (RECT{144 * 1000 / 1920, 72 * 500 / 1080, 192 * 1000 / 1920, 108 * 500 / 1080}));
  // A vertical strip 137 wide that starts at 137 maps to 137 * 1000 / 1920 = 71 (71.35 truncated),
  // for both its left edge and its width, over the picture's full 500 height.
  EXPECT_EQ(animVerticalStripSource(137, 137, 1000, 500, 1920),
            (RECT{71, 0, 71 + 71, 500}));
  // The horizontal form works the same way across the height: 90 * 500 / 1080 = 41 (41.7
  // truncated).
  EXPECT_EQ(animHorizontalStripSource(90, 90, 1000, 500, 1080), (RECT{0, 41, 1000, 41 + 41}));
}

// The control paints its background picture first and then calls m_paintCallback on the same
// target. The hook can therefore read the drawn pixel, and whatever it fills stays on top.
TEST_F(TransitionTest, AnimControlPaintsLikeAControlThenItsHook) {
  OpenLayers(40, 30);
  PaintAll();
  EXPECT_EQ(PixelAt(7, 9), Encoded(7, 9, 1));
  std::vector<uint32_t> seen;
  bg->m_paintCallback = [this, &seen](ui::IRenderContext* rc) {
    // The picture is drawn already when the hook runs.
    cairo_surface_t* s = cairo_get_target(rc->Cairo());
    cairo_surface_flush(s);
    // Reads row 9, column 7 of the 40-wide surface; the mask drops the alpha byte so that only the
    // colour is compared.
    seen.push_back(reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s))[9 * 40 + 7] &
                   0xFFFFFF);
    rc->FillRect(RECT{0, 0, 4, 4}, 0xFF123456);
  };
  PaintAll();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], Encoded(7, 9, 1));
  EXPECT_EQ(PixelAt(1, 1), 0x123456u);
  // The 4 x 4 fill does not reach (7, 9), so that pixel keeps the picture's colour.
  EXPECT_EQ(PixelAt(7, 9), Encoded(7, 9, 1));
}

TEST_F(TransitionTest, AFadingLayerPaintsItsPictureAtBothAlphas) {
  // The picture's own alpha times the fade's, whether drawn alone or
  // through an alpha group (a hook makes it paint more than its picture).
  OpenLayers(40, 30);
  const uint32_t picture = 0xE93CD0;
  const std::string solid = m_theme.file("solid.png");
  // Writes a solid RGB24 picture so that every channel has a known value to scale.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 40, 30);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 0xE9 / 255.0, 0x3C / 255.0, 0xD0 / 255.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  ASSERT_EQ(cairo_surface_write_to_png(s, solid.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(s);
  // A 300 ms fade-out sampled at 150 ms leaves PaintAlpha between the bounds checked below, far
  // from both 0 and 255, so the effect of both alphas shows in the pixel.
  bg->ApplyXmlAttribute(u"fadeoutduration", u"300");
  bg->SetBkImage(animImageString(text::Utf8ToUtf16(solid), 128));
  PaintAll();
  bg->SetFadeVisible(false);
  m_ui.Advance(150);
  const int fade = bg->PaintAlpha();
  ASSERT_GT(fade, 60);
  ASSERT_LT(fade, 200);
  for (bool hook : {false, true}) {
    if (hook) bg->m_paintCallback = [](ui::IRenderContext*) {};
    PaintAll();
    const uint32_t p = PixelAt(7, 9);
    for (int shift : {16, 8, 0}) {
      // The expected channel is the picture's value times 128/255 (the fade in the image string)
      // times fade/255, with each division truncating; a difference of 2 levels is allowed for
      // rounding.
      const int want = static_cast<int>((picture >> shift) & 0xFF) * 128 / 255 * fade / 255;
      EXPECT_NEAR(static_cast<int>((p >> shift) & 0xFF), want, 2) << hook << " " << shift;
    }
  }
}

// ---- the protocol ----

TEST_F(TransitionTest, ProtocolUnderTheTestClock) {
  // Start waits 20 ms before it prepares. At 19 ms nothing has started and the box is still empty,
  // at 20 ms the start counter moves, and the first step follows one Interval later, at 20 +
  // Interval from Start.
  for (int index = 0; index < kAll; ++index) {
    SCOPED_TRACE(index);
    VeskAnimBase* t = Fresh(index, 64, 48);
    const int64_t t0 = nbase::Clock::Now().count();
    t->Start(from, to);
    m_ui.Advance(19);
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(box->GetCount(), 0u);
    m_ui.Advance(1);
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(stepTimes.empty());
    m_ui.Advance(t->Interval());
    ASSERT_EQ(stepTimes.size(), 1u);
    EXPECT_EQ(stepTimes[0] - t0, 20 + t->Interval());
    RunToEnd(t);
    const size_t steps = stepTimes.size();
    ExpectEndState();
    // Evenly spaced, and nothing after the end.
    for (size_t i = 1; i < steps; ++i) EXPECT_EQ(stepTimes[i] - stepTimes[i - 1], t->Interval());
    // A further second after the end must add no step, no second finish and no second start.
    m_ui.Advance(1000);
    EXPECT_EQ(stepTimes.size(), steps);
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(starts, 1);
  }
}

// A 64 x 36 picture is shown under windows from 0 x 0 up to 3840 x 2160. Each transition is
// stepped until it finishes or reaches 200 steps, and the test records the most pieces the box
// held at once.
TEST_F(TransitionTest, EveryTransitionEndsAtEverySize) {
  struct Size {
    int w, h;
  };
  // Small pictures: the size of the window matters here, not the picture's.
  const Size sizes[] = {{1366, 768}, {1920, 1080}, {3840, 2160}, {10, 10}, {0, 0}};
  for (const Size& size : sizes) {
    for (int index = 0; index < kAll; ++index) {
      SCOPED_TRACE(testing::Message() << size.w << "x" << size.h << " index " << index);
      VeskAnimBase* t = Fresh(index, size.w, size.h, 64, 36);
      StartAndPrepare(t);
      size_t most = 0;
      // The 200-step cap stops a transition that never finishes from hanging the test;
      // ExpectEndState then reports the failure.
      while (finishes == 0 && stepTimes.size() < 200) {
        most = std::max(most, box->GetCount());
        Steps(t, 1);
      }
      ExpectEndState();
      if (size.w == 0) {
        // Nothing to cut or grow: no pieces, and the first step ends (the
        // fade runs its course whatever the size).
        EXPECT_EQ(most, 0u);
        // Index 0 is the fade, which keeps its own number of steps at any size, so only the other
        // indexes must end on their first step.
        if (index != 0) {
          EXPECT_EQ(stepTimes.size(), 1u);
        }
      }
    }
  }
}

// With Utils::m_bExiting set before the 20 ms delay runs out, the preparation is skipped: there is
// no start and no pieces, and the overlay keeps its image. The overlay and box are hidden only
// when the owner deletes the transition.
TEST_F(TransitionTest, QuittingBeforeThePreparationLeavesItForTheOwnerToFree) {
  for (int index = 0; index < kAll; ++index) {
    SCOPED_TRACE(index);
    VeskAnimBase* t = Fresh(index, 64, 48);
    t->Start(from, to);
    const std::u16string overlayImage = overlay->GetBkImage();
    Utils::m_bExiting = true;
    m_ui.Advance(500);
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(finishes, 0);
    EXPECT_TRUE(stepTimes.empty());
    EXPECT_EQ(box->GetCount(), 0u);
    EXPECT_EQ(overlay->GetBkImage(), overlayImage);
    // The owner frees it as the window closes.
    m_anim.reset();
    EXPECT_FALSE(overlay->IsInternVisible());
    EXPECT_FALSE(box->IsInternVisible());
    Utils::m_bExiting = false;
  }
}

// Index 5 is the mosaic. Once m_bExiting is set, further ticks neither hide more cells nor finish
// the transition. The cells it already made stay in the box until the transition is deleted, and
// deleting it removes them.
TEST_F(TransitionTest, QuittingWhileRunningIgnoresTheTicks) {
  OpenLayers(64, 48);
  VeskAnimBase* t = MakeIndex(5);
  StartAndPrepare(t);
  Steps(t, 2);
  const size_t cells = box->GetCount();
  ASSERT_GT(cells, 0u);
  Utils::m_bExiting = true;
  Steps(t, 50);
  EXPECT_EQ(finishes, 0);
  EXPECT_EQ(box->GetCount(), cells);
  m_anim.reset();
  EXPECT_EQ(box->GetCount(), 0u);
}

// The first half deletes the transition 10 ms into its 20 ms delay, the second half after one
// step. In both cases no timer may fire later, and deleting the transition hides the overlay and
// the box and empties the box.
TEST_F(TransitionTest, DeletedBeforeItsPreparationOrMidwayNothingMoreRuns) {
  for (int index = 0; index < kAll; ++index) {
    SCOPED_TRACE(index);
    VeskAnimBase* t = Fresh(index, 64, 48);
    t->Start(from, to);
    m_ui.Advance(10);
    m_anim.reset();
    m_ui.Advance(500);
    EXPECT_EQ(starts, 0);
    EXPECT_FALSE(overlay->IsInternVisible());
    EXPECT_EQ(box->GetCount(), 0u);

    t = MakeIndex(index);
    StartAndPrepare(t);
    Steps(t, 1);
    m_anim.reset();
    EXPECT_EQ(box->GetCount(), 0u);
    EXPECT_FALSE(box->IsInternVisible());
    EXPECT_FALSE(overlay->IsInternVisible());
    m_ui.Advance(500);
    EXPECT_EQ(finishes, 0);
  }
}

// The finish callback deletes the transition it is given. The run must survive this, call the
// callback only once and still leave the background on the new picture at full fade. The host is
// destroyed each round because OpenLayers opens a new one.
TEST_F(TransitionTest, TheFinishCallbackMayDeleteTheTransition) {
  for (int index = 0; index < kAll; ++index) {
    SCOPED_TRACE(index);
    OpenLayers(64, 48);
    int calls = 0;
    VeskAnimBase* t = newTransition(index, bg, overlay, box);
    t->SetFinishCallback([&calls](VeskAnimBase* self) {
      ++calls;
      delete self;
    });
    t->Start(from, to);
    m_ui.Advance(5000);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(bg->GetBkImage(), animImageString(to, 255));
    Host(m_window)->Destroy();
  }
}

// ---- geometry of the steps ----

TEST_F(TransitionTest, OpenDoorHalvesAndTheGrowingNewImage) {
  // At 1920 x 1080 over a 64 x 36 picture, OpenDoor adds four controls: a black backdrop, two
  // doors cut from the old picture's halves (source x 0 to 32 and 32 to 64), each 960 wide, and
  // the growing new image.
  OpenLayers(1920, 1080, 64, 36);
  auto* t = Make<OpenDoor>();
  StartAndPrepare(t);
  ASSERT_EQ(box->GetCount(), 4u);
  EXPECT_EQ(t->m_pBackdrop->GetBkColor(), 0xFF000000u);
  EXPECT_EQ(t->m_pLeftDoor->GetBkImage(), animPieceString(from, RECT{0, 0, 32, 36}));
  EXPECT_EQ(t->m_pRightDoor->GetBkImage(), animPieceString(from, RECT{32, 0, 64, 36}));
  EXPECT_EQ(t->m_pRightDoor->GetFixedWidth(), 960);
  Steps(t, 10);
  EXPECT_EQ(t->m_pLeftDoor->GetMargin().left, -46);
  EXPECT_EQ(t->m_pNewImage->GetFixedWidth(), 0);  // v below 50
  Steps(t, 20);
  // After 30 steps the doors have moved apart by the same amount: the left door's margin is -395
  // and the right door's is 960 + 395 = 1355.
  EXPECT_EQ(t->m_pLeftDoor->GetMargin().left, -395);
  EXPECT_EQ(t->m_pRightDoor->GetMargin().left, 1355);
  EXPECT_EQ(t->m_pNewImage->GetFixedWidth(), 672);
  EXPECT_EQ(t->m_pNewImage->GetFixedHeight(), 378);
  Steps(t, 20);
  // At step 50 the left door stands at -959, one pixel short of its width, because the ease stays
  // just under its change; the 51st step ends the transition.
  EXPECT_EQ(t->m_pLeftDoor->GetMargin().left, -959);
  EXPECT_EQ(finishes, 0);
  Steps(t, 1);
  ExpectEndState();
  EXPECT_EQ(stepTimes.size(), 51u);
}

TEST_F(TransitionTest, StraightDownEndsByItsSpacingOrAfterThePeakOnTallScreens) {
  struct Case {
    int h;
    size_t endFrame;
  };
  // The last frame grows with the height: 35 steps at 1080 and 53 at 2160, while the two tallest
  // screens both end at step 101.
  const Case cases[] = {{1080, 35}, {1440, 41}, {2160, 53}, {4020, 101}, {4320, 101}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.h);
    OpenLayers(64, c.h, 64, 36);
    // Each case clears its counters, so that the frame RunToEnd returns and the single finish
    // refer to this case only.
    finishes = 0;
    stepTimes.clear();
    auto* t = Make<StraightDown>();
    StartAndPrepare(t);
    ASSERT_EQ(t->m_pieces.size(), 20u);
    if (c.h == 1080) {
      Steps(t, 20);
      EXPECT_EQ(t->m_pieces[19]->GetMargin().top, 361);
    }
    EXPECT_EQ(RunToEnd(t), c.endFrame);
    ExpectEndState();
    m_anim.reset();
    Host(m_window)->Destroy();
  }
}

// The pieces are cut from the pictures the layers hold: filled to the
// window, the sources in their pixels. A piece loading its own unfilled
// decode shows the wrong part of a picture of another size, and the
// background decodes the new picture again at the end.
TEST_F(TransitionTest, PiecesShareTheLayersFilledPictures) {
  // Layers load their pictures filled to the window, and the monitor query reports 160 x 90 to
  // match the 160 x 90 window. The Reset guard clears the query even when an assertion leaves the
  // test early.
  m_fillLayers = true;
  ui::SetMonitorQuery([](HWND) { return SIZE{160, 90}; });
  struct Reset {
    ~Reset() { ui::SetMonitorQuery(nullptr); }
  } reset;
  // Only the indexes whose preparation puts pieces in the box are checked here.
  for (int index : {1, 2, 3, 5, 6, 7}) {
    SCOPED_TRACE(index);
    VeskAnimBase* t = Fresh(index, 160, 90, 320, 240);
    StartAndPrepare(t);
    ASSERT_GT(box->GetCount(), 0u);
    const ui::ImageInfo* newPicture = nullptr;
    for (size_t i = 0; i < box->GetCount(); ++i) {
      const auto& info = box->GetItemAt(i)->BkImageAttribute().info;
      if (!info) continue;  // the door's backdrop
      EXPECT_EQ(info->nX, 160);
      EXPECT_EQ(info->nY, 90);
      // A piece whose picture is not the background's shows the new picture. At the end the
      // background must hold that same ImageInfo rather than one it decoded again.
      if (info != bg->BkImageAttribute().info) newPicture = info.get();
    }
    RunToEnd(t);
    ExpectEndState();
    // The background takes the pieces' picture of the new one.
    if (newPicture) {
      EXPECT_EQ(bg->BkImageAttribute().info.get(), newPicture);
    }
  }
}

TEST_F(TransitionTest, HeightToSmallFlattensTwoPercentAStep) {
  // The overlay holds the old picture over the background's new one. Its height falls by 2 percent
  // of 1080 a step, truncated: 1080, 1058 (1058.4), 1036 (1036.8), and so on down to 21 (21.6) at
  // step 50; step 51 ends.
  OpenLayers(64, 1080, 64, 36);
  auto* t = Make<HeightToSmall>();
  StartAndPrepare(t);
  EXPECT_EQ(bg->GetBkImage(), animImageString(to, 255));
  EXPECT_EQ(overlay->GetBkImage(), animImageString(from, 255));
  std::vector<int> heights;
  while (finishes == 0) {
    Steps(t, 1);
    if (finishes == 0) heights.push_back(overlay->GetFixedHeight());
  }
  ASSERT_EQ(heights.size(), 50u);
  EXPECT_EQ(heights[0], 1080);
  EXPECT_EQ(heights[1], 1058);
  EXPECT_EQ(heights[2], 1036);
  EXPECT_EQ(heights[49], 21);
  EXPECT_EQ(stepTimes.size(), 51u);
  ExpectEndState();
  // The overlay keeps the size its skin gives it.
  EXPECT_EQ(overlay->GetFixedHeight(), ui::kStretch);
  EXPECT_FALSE(overlay->IsInternVisible());
}

TEST_F(TransitionTest, SmallToLargeGrowsByTheEase) {
  // Width and height grow toward 1920 x 1080 by the ease. At step 50 they are one pixel short
  // because the ease stays under its change, and step 51 ends and gives back the stretch sizes.
  OpenLayers(1920, 1080, 64, 36);
  auto* t = Make<SmallToLarge>();
  StartAndPrepare(t);
  Steps(t, 25);
  EXPECT_EQ(overlay->GetFixedWidth(), 562);
  EXPECT_EQ(overlay->GetFixedHeight(), 316);
  EXPECT_TRUE(overlay->IsInternVisible());
  Steps(t, 25);
  EXPECT_EQ(overlay->GetFixedWidth(), 1919);
  EXPECT_EQ(overlay->GetFixedHeight(), 1079);
  EXPECT_EQ(finishes, 0);
  Steps(t, 1);
  ExpectEndState();
  EXPECT_FALSE(overlay->IsInternVisible());
  EXPECT_EQ(overlay->GetFixedWidth(), ui::kStretch);
  EXPECT_EQ(overlay->GetFixedHeight(), ui::kStretch);
}

TEST_F(TransitionTest, BandsThinAboutTheirCentreLinesAndFade) {
  {
    // Dividing 1366 into 14 bands makes each 97 wide (97.57 truncated), so band 13 starts at 13 *
    // 97. Band 1's data id, 145, is its centre, 97 + 48. A band's width falls by 8 a step, from 97
    // to 1 over 13 steps.
    OpenLayers(1366, 64, 64, 36);
    auto* t = Make<VerticalWindow>();
    StartAndPrepare(t);
    ASSERT_EQ(t->m_pieces.size(), 14u);
    EXPECT_EQ(t->m_pieces[13]->GetMargin().left, 13 * 97);
    EXPECT_EQ(t->m_pieces[1]->GetUTF8DataID(), "145");
    std::vector<int> widths;
    while (finishes == 0) {
      Steps(t, 1);
      if (finishes == 0) widths.push_back(t->m_pieces[0]->GetFixedWidth());
    }
    ASSERT_EQ(widths.size(), 13u);
    EXPECT_EQ(widths.front(), 97);
    EXPECT_EQ(widths[1], 89);
    EXPECT_EQ(widths.back(), 1);
    ExpectEndState();
    m_anim.reset();
    Host(m_window)->Destroy();
  }
  finishes = 0;
  stepTimes.clear();
  // Dividing 1080 into 12 strips makes each 90 tall, and strip 0's id, 45, is its centre line.
  // Each step takes 6 off the height and adds 3 to the top, so the centre stays put while the fade
  // drops. After 90 / 6 = 15 steps the height is 0, and the 17th step ends.
  OpenLayers(64, 1080, 64, 36);
  auto* t = Make<HorizontalWindow>();
  StartAndPrepare(t);
  ASSERT_EQ(t->m_pieces.size(), 12u);
  qd_comp::AnimControl* strip = t->m_pieces[0];
  EXPECT_EQ(strip->GetUTF8DataID(), "45");
  const int tops[] = {0, 3, 6};
  const int thick[] = {90, 84, 78};
  const int alpha[] = {200, 186, 173};
  for (int i = 0; i < 3; ++i) {
    Steps(t, 1);
    EXPECT_EQ(strip->GetFixedHeight(), thick[i]);
    EXPECT_EQ(strip->GetMargin().top, tops[i]);
    EXPECT_EQ(strip->BkImageAttribute().props.bFade, alpha[i]);
  }
  EXPECT_EQ(RunToEnd(t), 17u);  // 90, 84 ... 0 drawn, then the end
  ExpectEndState();
}

TEST_F(TransitionTest, MosaicCellsAndSixtyDistinctCellsAStep) {
  // At 1920 x 1080 there are 40 columns and 30 rows of 48 x 36 cells. Cell 2*40+3 is row 2, column
  // 3, at 144, 72, and its data id is its centre, 168 x 90. Its source is that rectangle scaled
  // into the 64 x 36 picture: 4, 2, 6, 3.
  OpenLayers(1920, 1080, 64, 36);
  auto* t = Make<Mosaic>();
  StartAndPrepare(t);
  ASSERT_EQ(t->m_allCells.size(), 1200u);
  qd_comp::AnimControl* cell = t->m_allCells[2 * 40 + 3];
  EXPECT_EQ(cell->GetMargin().left, 144);
  EXPECT_EQ(cell->GetMargin().top, 72);
  EXPECT_EQ(cell->GetFixedWidth(), 48);
  EXPECT_EQ(cell->GetFixedHeight(), 36);
  EXPECT_EQ(cell->GetUTF8DataID(), "168x90");
  EXPECT_EQ(cell->GetBkImage(), animPieceString(from, RECT{144 * 64 / 1920, 72 * 36 / 1080,
                                                           192 * 64 / 1920, 108 * 36 / 1080}));
  // 1200 cells at 60 a step are hidden in 20 steps, and step 21 ends.
  EXPECT_EQ(RunToEnd(t), 21u);
  ExpectEndState();
  m_anim.reset();
  Host(m_window)->Destroy();

  finishes = 0;
  stepTimes.clear();
  // At 1366 x 768 the grid has 41 columns and 31 rows, and the last cell ends at 1394, 775, beyond
  // the window's edges, so the cells cover the whole window.
  OpenLayers(1366, 768, 64, 36);
  t = Make<Mosaic>();
  StartAndPrepare(t);
  EXPECT_EQ(t->m_nCols, 41);
  EXPECT_EQ(t->m_nRows, 31);
  ASSERT_EQ(t->m_allCells.size(), 1271u);
  EXPECT_EQ(t->m_allCells.back()->GetMargin().left + t->m_allCells.back()->GetFixedWidth(), 1394);
  EXPECT_EQ(t->m_allCells.back()->GetMargin().top + t->m_allCells.back()->GetFixedHeight(), 775);
  std::set<qd_comp::AnimControl*> hidden;
  while (!t->m_remaining.empty()) {
    const size_t before = t->m_remaining.size();
    Steps(t, 1);
    const size_t gone = before - t->m_remaining.size();
    // Each step takes 60 cells out of m_remaining, or all that are left. 1271 cells take 21 full
    // steps and one step of 11, and step 23 ends.
    EXPECT_EQ(gone, std::min<size_t>(60, before));
    // What stays is still shown, and nothing hidden comes back.
    for (qd_comp::AnimControl* c : t->m_remaining) {
      EXPECT_TRUE(c->IsInternVisible());
      EXPECT_EQ(hidden.count(c), 0u);
    }
    for (qd_comp::AnimControl* c : t->m_allCells) {
      if (!c->IsInternVisible()) hidden.insert(c);
    }
    EXPECT_EQ(hidden.size() + t->m_remaining.size(), 1271u);
  }
  EXPECT_EQ(RunToEnd(t), 23u);
  ExpectEndState();
}

TEST_F(TransitionTest, MosaicPicksDifferFromOneTransitionToTheNext) {
  // Two transitions started in the same second pick differently.
  std::vector<std::set<size_t>> firstSteps;
  for (int run = 0; run < 2; ++run) {
    OpenLayers(400, 300, 40, 30);
    auto* t = Make<Mosaic>();
    StartAndPrepare(t);
    Steps(t, 1);
    std::set<size_t> picked;
    for (size_t i = 0; i < t->m_allCells.size(); ++i) {
      if (!t->m_allCells[i]->IsInternVisible()) picked.insert(i);
    }
    EXPECT_EQ(picked.size(), 60u);
    firstSteps.push_back(picked);
    m_anim.reset();
    Host(m_window)->Destroy();
  }
  // Compares the first picks of two new runs; equal sets would mean the pick order repeats from
  // one run to the next.
  EXPECT_NE(firstSteps[0], firstSteps[1]);
}

TEST_F(TransitionTest, GridTransparentShrinksCellsAboutTheirCentres) {
  struct Case {
    int w, h;
    size_t endFrame;
  };
  const Case cases[] = {{1920, 1080, 47}, {1366, 768, 39}, {2560, 1440, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    finishes = 0;
    stepTimes.clear();
    OpenLayers(c.w, c.h, 64, 36);
    // At 1920 x 1080 there are 8 x 6 cells of 240 x 180, so piece 9 is row 1, column 1, with its
    // centre at 360, 270. Each cell shrinks about its centre: the margins are the centre minus
    // half the current size.
    auto* t = Make<GridTransparent>();
    StartAndPrepare(t);
    // Once prepared, the background is hidden and the cells alone show the picture.
    EXPECT_FALSE(bg->IsInternVisible());
    if (c.w == 1920) {
      ASSERT_EQ(t->m_pieces.size(), 48u);
      Steps(t, 20);
      qd_comp::AnimControl* cell = t->m_pieces[9];  // row 1, column 1: centre 360x270
      EXPECT_EQ(cell->GetFixedWidth(), 202);
      EXPECT_EQ(cell->GetFixedHeight(), 142);
      EXPECT_EQ(cell->GetMargin().left, 360 - 101);
      EXPECT_EQ(cell->GetMargin().top, 270 - 71);
      EXPECT_EQ(cell->BkImageAttribute().props.bFade, 197);
    }
    if (c.w == 1366) {
      EXPECT_EQ(t->m_pieces.size(), 54u);
    }
    EXPECT_EQ(RunToEnd(t), c.endFrame);
    ExpectEndState();
    m_anim.reset();
    Host(m_window)->Destroy();
  }
}

TEST_F(TransitionTest, FadeSwitchesTheBackgroundOnceAtAlpha200) {
  OpenLayers(64, 48);
  auto* t = Make<Transparent0To255>();
  t->Start(from, to);
  // The overlay takes the new picture at fade 0 as soon as Start runs, before the 20 ms delay. Its
  // fade rises by 10 a step, from 0 to 250 over 26 steps, and the 27th step ends.
  EXPECT_EQ(overlay->GetBkImage(), animImageString(to, 0));
  m_ui.Advance(20);
  std::vector<std::u16string> backgrounds;
  std::vector<int> alphas;
  while (finishes == 0) {
    Steps(t, 1);
    if (finishes) break;
    // Records every change of the background image. It must change exactly once, from the old
    // picture to the new, and the background must be hidden from the step at which the fade
    // reaches 200.
    if (backgrounds.empty() || backgrounds.back() != bg->GetBkImage()) {
      backgrounds.push_back(bg->GetBkImage());
    }
    alphas.push_back(overlay->BkImageAttribute().props.bFade);
    if (alphas.back() >= 200) {
      EXPECT_FALSE(bg->IsInternVisible());
    }
  }
  EXPECT_EQ(stepTimes.size(), 27u);
  ASSERT_EQ(alphas.size(), 26u);
  EXPECT_EQ(alphas.front(), 0);
  EXPECT_EQ(alphas.back(), 250);
  EXPECT_EQ(backgrounds,
            (std::vector<std::u16string>{animImageString(from, 255), animImageString(to, 255)}));
  ExpectEndState();
}

// ---- composed pictures ----

TEST_F(TransitionTest, EveryTransitionEndsOnTheNewPicture) {
  for (int index = 0; index < kAll; ++index) {
    SCOPED_TRACE(index);
    OpenLayers(320, 240);
    finishes = 0;
    // After five steps and a paint, RunToEnd must leave the corners, the centre and an off-centre
    // point showing the new picture's encoded pixels at every index.
    VeskAnimBase* t = MakeIndex(index);
    StartAndPrepare(t);
    Steps(t, 5);
    PaintAll();
    RunToEnd(t);
    for (POINT p : {POINT{0, 0}, POINT{319, 239}, POINT{160, 120}, POINT{17, 201}}) {
      EXPECT_EQ(PixelAt(p.x, p.y), Encoded(p.x, p.y, 2)) << p.x << "," << p.y;
    }
    m_anim.reset();
    Host(m_window)->Destroy();
  }
}

TEST_F(TransitionTest, OpenDoorPictureMidway) {
  OpenLayers(400, 300);
  auto* t = Make<OpenDoor>();
  StartAndPrepare(t);
  Steps(t, 30);
  PaintAll();
  // v is how far each door has moved, the negated margin of the left door. Points 5 pixels beyond
  // each door's inner edge must show the old picture 5 columns from the seam (195 and 205), so the
  // halves moved without being rescaled.
  const int v = -t->m_pLeftDoor->GetMargin().left;
  ASSERT_GT(v, 50);
  // The right half of the old picture has moved right by v; the left half left.
  EXPECT_EQ(PixelAt(200 + v + 5, 40), Encoded(205, 40, 1));
  EXPECT_EQ(PixelAt(200 - v - 5, 40), Encoded(195, 40, 1));
  // Between them, the new picture scaled about the centre over black.
  const int w = t->m_pNewImage->GetFixedWidth();
  ASSERT_GT(w, 0);
  // Only the two low bits are compared at the centre, where the new image is drawn scaled.
  EXPECT_EQ(PixelAt(200, 150) & 0x3, 2u);
  // Just outside the new image's left edge, near the top, the black backdrop shows.
  EXPECT_EQ(PixelAt(200 - w / 2 - 2, 2), 0x000000u);
}

TEST_F(TransitionTest, StraightDownAndMosaicPicturesMidway) {
  OpenLayers(400, 300);
  auto* t = Make<StraightDown>();
  StartAndPrepare(t);
  Steps(t, 10);
  // At 400 x 300 each band holds 15 rows of the picture (300 / 20), and band k sits at top k * v,
  // so later bands lie over earlier ones.
  const int v = t->m_pieces[1]->GetMargin().top;
  ASSERT_GT(v, 0);
  // Band 19 (the bottom band of the new picture) lies on top at 19 v.
  EXPECT_EQ(PixelAt(10, 19 * v + 2), Encoded(10, 19 * 15 + 2, 2));
  // Band 3 shows where bands 4 and above do not cover it.
  EXPECT_EQ(PixelAt(30, 3 * v + 1), Encoded(30, 3 * 15 + 1, 2));
  m_anim.reset();
  Host(m_window)->Destroy();

  OpenLayers(400, 300);
  auto* m = Make<Mosaic>();
  StartAndPrepare(m);
  // Three steps hide 3 * 60 = 180 of the 1200 cells. A point inside each cell must show the old
  // picture while the cell is visible, and the new picture through the cell once it is hidden.
  Steps(m, 3);
  PaintAll();
  int oldSeen = 0, newSeen = 0;
  for (qd_comp::AnimControl* cell : m->m_allCells) {
    const RECT mg = cell->GetMargin();
    const int x = mg.left + 3, y = mg.top + 2;
    if (cell->IsInternVisible()) {
      EXPECT_EQ(PixelAt(x, y), Encoded(x, y, 1));
      ++oldSeen;
    } else {
      EXPECT_EQ(PixelAt(x, y), Encoded(x, y, 2));
      ++newSeen;
    }
  }
  EXPECT_EQ(newSeen, 180);
  EXPECT_EQ(oldSeen, 1200 - 180);
}

}  // namespace
}  // namespace transition_test
