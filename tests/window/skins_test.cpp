// The theme's skin files and images, as built beside the executable.

#include <filesystem>
#include <functional>
#include <regex>

#include "tests/window/window_fixture.h"

namespace window_test {
namespace {

// Stands for a control the program makes by tag.
class ProgramControl : public ui::Control {
 public:
  // The tag given by the skin builder is kept, so IsKind and the tag check can tell which program
  // tag made the control.
  explicit ProgramControl(std::u16string tag) : tag(std::move(tag)) {}
  std::u16string tag;
};

// This is the class a named control must have: kAnim and kPlayer match program controls by their
// tag, and the others match ui classes by dynamic_cast.
enum class Kind { kBox, kLabel, kButton, kAnim, kPlayer };

struct Named {
  const char16_t* name;
  Kind kind;
};

// These names must all be in the main skin; mainwin.xml and mainwin_preview.xml share this list.
const std::vector<Named> kMainWin = {
    {u"bk_screensaver", Kind::kAnim},     {u"bk_screensaver2", Kind::kAnim},
    {u"box_screensaver", Kind::kBox},     {u"lab_time", Kind::kLabel},
    {u"lab_year", Kind::kLabel},          {u"lab_month", Kind::kLabel},
    {u"lab_day", Kind::kLabel},           {u"lab_week", Kind::kLabel},
    {u"btn_pre", Kind::kButton},          {u"btn_next", Kind::kButton},
    {u"btn_setting_expand", Kind::kButton}, {u"btn_has_set_wp_expand", Kind::kButton},
    {u"top_control", Kind::kBox},         {u"box_play", Kind::kBox},
    {u"box_pause", Kind::kBox},           {u"box_voice", Kind::kBox},
    {u"box_unvoice", Kind::kBox},         {u"lab_play", Kind::kLabel},
    {u"lab_pause", Kind::kLabel},         {u"lab_voice", Kind::kLabel},
    {u"lab_unvoice", Kind::kLabel},       {u"btn_play", Kind::kButton},
    {u"btn_pause", Kind::kButton},        {u"btn_voice", Kind::kButton},
    {u"btn_unvoice", Kind::kButton},      {u"rcmd_big", Kind::kBox},
    {u"rcmd_big_icon", Kind::kBox},       {u"rcmd_big_shadow", Kind::kBox},
    {u"rcmd_big_shadow_refer", Kind::kBox}, {u"rcmd_shadow_click_rect", Kind::kBox},
    {u"rcmd_shadow_jump_rect", Kind::kBox}, {u"rcmd_shadow_jump_rect2", Kind::kBox},
    {u"rcmd_small", Kind::kBox},          {u"rcmd_small_title", Kind::kLabel},
    {u"rcmd_big_title", Kind::kLabel},    {u"rcmd_jump_title", Kind::kLabel},
    {u"rcmd_small_play", Kind::kBox},     {u"rcmd_jump_click_rect", Kind::kBox},
};

struct SkinCase {
  const char* file;
  std::vector<Named> named;
};

// Each file is relative to ThemeDir, listed with the controls that it must hold.
const SkinCase kSkins[] = {
    {"screensaver/mainwin.xml", kMainWin},
    {"screensaver/mainwin_preview.xml", kMainWin},
    {"screensaver/mainownerwin.xml", {{u"player_render", Kind::kPlayer}}},
    {"screensaver/secondarywin.xml",
     {{u"bk_screensaver", Kind::kAnim}, {u"bk_screensaver2", Kind::kAnim}}},
    {"toast/toast.xml", {{u"content", Kind::kLabel}, {u"close_btn", Kind::kButton}}},
};

// ProgramControl derives straight from ui::Control, so a program-made control passes only the
// kAnim or kPlayer case, and only with the matching tag.
bool IsKind(ui::Control* c, Kind kind) {
  auto* program = dynamic_cast<ProgramControl*>(c);
  switch (kind) {
    case Kind::kBox:
      return dynamic_cast<ui::Box*>(c) != nullptr;
    case Kind::kLabel:
      return dynamic_cast<ui::Label*>(c) != nullptr;
    case Kind::kButton:
      return dynamic_cast<ui::Button*>(c) != nullptr;
    case Kind::kAnim:
      return program && program->tag == u"AnimControl";
    case Kind::kPlayer:
      return program && program->tag == u"AdPlayerControl";
  }
  // This is reached only for a value outside the enum.
  return false;
}

// The path is joined with no separator, so it relies on ModuleDir ending in one.
std::string ThemeDir() { return shell::ModuleDir() + "resources/themes/default/"; }

// The walk is depth-first, with each control visited before its children; only Boxes are descended
// into.
void ForEachControl(ui::Control* c, const std::function<void(ui::Control*)>& fn) {
  fn(c);
  if (auto* box = dynamic_cast<ui::Box*>(c)) {
    for (size_t i = 0; i < box->GetCount(); ++i) ForEachControl(box->GetItemAt(i), fn);
  }
}

TEST(ThemeSkins, EverySkinHoldsTheNamedControlsAndNoLoadingControl) {
  for (const SkinCase& skin : kSkins) {
    SCOPED_TRACE(skin.file);
    // Every custom tag the builder hands over becomes a ProgramControl; the unique_ptr owns the
    // built tree.
    std::unique_ptr<ui::Box> root(ui::BuildSkin(
        ThemeDir() + skin.file, [](const std::u16string& tag) -> ui::Control* {
          return new ProgramControl(tag);
        }));
    ASSERT_NE(root, nullptr);
    for (const Named& n : skin.named) {
      ui::Control* c = root->FindSubControl(n.name);
      EXPECT_NE(c, nullptr) << text::Utf16ToUtf8(n.name);
      // The c check keeps a missing control from being dereferenced; a missing name fails both
      // expectations.
      EXPECT_TRUE(c && IsKind(c, n.kind)) << text::Utf16ToUtf8(n.name);
    }
    // The window base shows a loading control at start and nothing hides it
    // again, so it would cover the window for good.
    EXPECT_EQ(root->FindSubControl(u"control_loading"), nullptr);
    // Only the program's own tags reach the custom hook.
    ForEachControl(root.get(), [](ui::Control* c) {
      if (auto* p = dynamic_cast<ProgramControl*>(c)) {
        EXPECT_TRUE(p->tag == u"AnimControl" || p->tag == u"AdPlayerControl")
            << text::Utf16ToUtf8(p->tag);
      }
    });
  }
}

// The background must be a 1920 x 1080 opaque picture. The loading frames are exactly 0.png to
// 39.png, each 64 wide with alpha: 40.png must not load.
TEST(ThemeImages, BackgroundAndLoadingFramesDecode) {
  auto bk = ui::ImageFileLoader::Load(ThemeDir() + "screensaver/defaultBk.jpg", false, nullptr,
                                      false);
  ASSERT_NE(bk, nullptr);
  EXPECT_EQ(bk->nX, 1920);
  EXPECT_EQ(bk->nY, 1080);
  EXPECT_FALSE(bk->bAlphaChannel);
  for (int i = 0; i < 40; ++i) {
    auto frame = ui::ImageFileLoader::Load(
        ThemeDir() + "loading/" + std::to_string(i) + ".png", false, nullptr, false);
    ASSERT_NE(frame, nullptr) << i;
    EXPECT_EQ(frame->nX, 64);
    EXPECT_TRUE(frame->bAlphaChannel);
  }
  EXPECT_EQ(ui::ImageFileLoader::Load(ThemeDir() + "loading/40.png", false, nullptr, false),
            nullptr);
}

// A skin's image that is not there leaves its control without it, silently.
TEST(ThemeImages, EveryImageASkinNamesDecodes) {
  // This matches any attribute whose name ends in "image", capturing the name and the quoted
  // value. For example, bkimage="a.png" gives group 1 bkimage and group 2 a.png.
  const std::regex attribute(R"re(\b(\w*image)="([^"]+)")re");
  int named = 0;
  for (const SkinCase& skin : kSkins) {
    const std::string path = ThemeDir() + skin.file;
    const std::string text = vesk_test::ReadFile(path);
    ASSERT_FALSE(text.empty()) << path;
    // Image values resolve against the folder of the skin that names them.
    const std::string folder = std::filesystem::path(path).parent_path().string() + "/";
    for (std::sregex_iterator m(text.begin(), text.end(), attribute), end; m != end; ++m) {
      SCOPED_TRACE(std::string(skin.file) + ": " + (*m)[1].str());
      ++named;
      EXPECT_NE(ui::ImageFileLoader::Load(folder + (*m)[2].str(), false, nullptr, false), nullptr)
          << (*m)[2].str();
    }
  }
  // This keeps a regex that matches nothing from passing the test with no images checked.
  EXPECT_GT(named, 0);
}

TEST_F(WindowTest, MainSkinShowsTheDefaultBackground) {
  UseBuiltTheme();
  auto* w = Open(new TestWindowBase(u"main", u"mainwin.xml", true));
  Host(w)->PaintPending();
  // The generated picture: a blue night sky above dark hills.
  const uint32_t sky = Host(w)->Pixel(4, 4);
  const uint32_t hills = Host(w)->Pixel(kWidth / 2, kHeight - 2);
  EXPECT_EQ(sky >> 24, 0xFFu);
  // Blue above red, and above 0x20 so near-black fails, marks the sky as blue.
  EXPECT_GT(sky & 0xFF, (sky >> 16) & 0xFF) << std::hex << sky;
  EXPECT_GT(sky & 0xFF, 0x20u) << std::hex << sky;
  EXPECT_EQ(hills >> 24, 0xFFu);
  // The hills must be opaque and less blue than the sky.
  EXPECT_LT(hills & 0xFF, sky & 0xFF) << std::hex << hills;
}

}  // namespace
}  // namespace window_test
