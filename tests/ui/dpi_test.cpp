// Skins at the display's scale: the sizes, margins, fonts and image places
// they give are design pixels; at 200 % each is doubled, at 100 % (and when
// the kit does not adapt) taken as they stand.

#include "platform/ui/dpi.h"
#include "tests/ui/ui_fixture.h"

namespace ui_test {
namespace {

const char* kSkin = R"(
  <Box name="root" bkcolor="#FF000000">
    <Label name="text" width="120" height="30" margin="10,6,0,0" font="WenQuanYi Micro Hei 22"/>
    <Label name="plain" width="auto" height="auto" margin="0,60,0,0" text="12:34"/>
    <Control name="dot" width="40" height="40" margin="0,100,0,0"
             bkimage="file='dot.png' dest='4,4,12,12'"/>
    <Control name="bar" width="40" height="10" margin="50,100,0,0"
             bkimage="file='dot.png' destscale='false' dest='4,0,12,10'"/>
  </Box>)";

class DpiTest : public UiTest {
 protected:
  ~DpiTest() override { ui::DpiManager::Set(100, false); }
  void OpenAt(int scale, bool adapt) {
    ui::DpiManager::Set(scale, adapt);
    WritePng("test/dot.png", 4, 4, 0xFFFF0000);
    WriteSkin("dpi.xml", kSkin);
    w = Open(u"dpi.xml");
    Host(w)->PaintPending();
  }
  RECT Pos(const char16_t* name) { return w->FindControl(name)->GetPos(); }
  TestWindow* w = nullptr;
};

TEST_F(DpiTest, AtTwiceTheScaleTheSkinIsDrawnTwiceAsLarge) {
  OpenAt(100, true);
  const SIZE plainText = ui::MeasureText(u"12:34", ui::DefaultFont());
  const SIZE bigText = ui::MeasureText(u"12:34", "WenQuanYi Micro Hei 24");
  Host(w)->Destroy();
  m_windows.clear();

  OpenAt(200, true);
  EXPECT_EQ(Pos(u"text"), (RECT{20, 12, 260, 72}));
  EXPECT_EQ(ui::ControlCast<ui::Label>(w->FindControl(u"text"))->GetTextStyle().font,
            "WenQuanYi Micro Hei 44");
  // A label of the default font is sized by its text, at twice the size.
  const RECT plain = Pos(u"plain");
  EXPECT_EQ(plain.top, 120);
  EXPECT_EQ(plain.right - plain.left, bigText.cx);
  EXPECT_EQ(plain.bottom - plain.top, bigText.cy);
  EXPECT_GT(bigText.cy, plainText.cy * 19 / 10);
  // The image's place in the control is scaled with it...
  EXPECT_EQ(Pos(u"dot"), (RECT{0, 200, 80, 280}));
  EXPECT_EQ(Host(w)->Pixel(7, 207), 0xFF000000u);
  EXPECT_EQ(Host(w)->Pixel(8, 208), 0xFFFF0000u);
  EXPECT_EQ(Host(w)->Pixel(23, 223), 0xFFFF0000u);
  EXPECT_EQ(Host(w)->Pixel(24, 224), 0xFF000000u);
  // ...unless the image string gives it in window pixels.
  EXPECT_EQ(Pos(u"bar"), (RECT{100, 200, 180, 220}));
  EXPECT_EQ(Host(w)->Pixel(103, 205), 0xFF000000u);
  EXPECT_EQ(Host(w)->Pixel(104, 205), 0xFFFF0000u);
  EXPECT_EQ(Host(w)->Pixel(111, 205), 0xFFFF0000u);
  EXPECT_EQ(Host(w)->Pixel(112, 205), 0xFF000000u);
}

TEST_F(DpiTest, AtOneHundredOrWithoutAdaptingTheSkinStandsAsItIs) {
  for (const auto& [scale, adapt] : {std::pair{100, true}, std::pair{200, false}}) {
    SCOPED_TRACE(scale);
    OpenAt(scale, adapt);
    EXPECT_EQ(Pos(u"text"), (RECT{10, 6, 130, 36}));
    EXPECT_EQ(ui::ControlCast<ui::Label>(w->FindControl(u"text"))->GetTextStyle().font,
              "WenQuanYi Micro Hei 22");
    EXPECT_EQ(Pos(u"dot"), (RECT{0, 100, 40, 140}));
    EXPECT_EQ(Host(w)->Pixel(4, 104), 0xFFFF0000u);
    EXPECT_EQ(Host(w)->Pixel(12, 112), 0xFF000000u);
    Host(w)->Destroy();
    m_windows.clear();
  }
}

TEST(DpiScaleFont, ScalesTheSizeOfADescription) {
  ui::DpiManager::Set(150, true);
  struct Case {
    const char* font;
    const char* scaled;
  } cases[] = {
      {"WenQuanYi Micro Hei 22", "WenQuanYi Micro Hei 33"},
      {"WenQuanYi Micro Hei 11", "WenQuanYi Micro Hei 16.5"},
      {"WenQuanYi Micro Hei Bold 14px", "WenQuanYi Micro Hei Bold 21px"},
      {"WenQuanYi Micro Hei", "WenQuanYi Micro Hei"},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::DpiManager::ScaleFont(c.font), c.scaled) << c.font;
  ui::DpiManager::Set(100, false);
}

}  // namespace
}  // namespace ui_test
