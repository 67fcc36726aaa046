// Fonts loaded ahead on a thread: handed to the thread that started the
// loading at its first text, to that thread only, and dropped when unused.
#include "platform/ui/font_loading.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>
#include <sys/stat.h>

#include <thread>

#include "platform/ui/render_context.h"
#include "tests/support/test_support.h"

namespace {

const char16_t kText[] = u"砚舟锁屏 12:34";

// Runs `body` on a thread of its own, whose font map starts empty.
template <typename F>
void OnFreshThread(F body) {
  std::thread(body).join();
}

PangoFontMap* CurrentFontMap() { return pango_cairo_font_map_get_default(); }

TEST(FontLoadingTest, TheStartingThreadMeasuresWithTheLoadedFontMap) {
  SIZE own{};
  OnFreshThread([&] { own = ui::MeasureText(kText, ui::DefaultFont()); });
  OnFreshThread([&] {
    PangoFontMap* before = CurrentFontMap();
    ui::StartFontLoading();
    ui::UseLoadedFonts();
    EXPECT_NE(CurrentFontMap(), before);
    const SIZE loaded = ui::MeasureText(kText, ui::DefaultFont());
    EXPECT_EQ(loaded.cx, own.cx);
    EXPECT_EQ(loaded.cy, own.cy);
    // Handed over once: later calls keep the map.
    PangoFontMap* after = CurrentFontMap();
    ui::UseLoadedFonts();
    EXPECT_EQ(CurrentFontMap(), after);
  });
}

TEST(FontLoadingTest, OtherThreadsKeepTheirOwnFontMaps) {
  OnFreshThread([] {
    ui::StartFontLoading();
    PangoFontMap* other = nullptr;
    OnFreshThread([&] {
      ui::UseLoadedFonts();
      other = CurrentFontMap();
      EXPECT_GT(ui::MeasureText(kText, ui::DefaultFont()).cx, 0);
    });
    ui::UseLoadedFonts();
    EXPECT_NE(CurrentFontMap(), other);
    EXPECT_GT(ui::MeasureText(kText, ui::DefaultFont()).cx, 0);
  });
}

TEST(FontLoadingTest, AnUnusedLoadingIsDroppedAndANewOneCanStart) {
  OnFreshThread([] {
    ui::DropFontLoading();  // nothing under way
    ui::StartFontLoading();
    ui::StartFontLoading();  // one under way already: nothing more
    ui::DropFontLoading();
    PangoFontMap* before = CurrentFontMap();
    ui::UseLoadedFonts();  // dropped: nothing to hand over
    EXPECT_EQ(CurrentFontMap(), before);
    ui::StartFontLoading();
    ui::UseLoadedFonts();
    EXPECT_NE(CurrentFontMap(), before);
  });
}

}  // namespace

// The kit draws with the system's font configuration, the user's own rules
// included, and finds the skins' font through it.
namespace {

// The skins' font as the loaded font map resolves it, and the characters of
// the skins' texts it lacks.
TEST(FontLoadingTest, TheSkinsFontIsFoundWithEveryCharacterOfTheSkins) {
  OnFreshThread([] {
    ui::StartFontLoading();
    ui::UseLoadedFonts();
    PangoContext* context = pango_font_map_create_context(CurrentFontMap());
    PangoFontDescription* desc = pango_font_description_from_string(ui::DefaultFont().c_str());
    PangoFont* font = pango_context_load_font(context, desc);
    ASSERT_NE(font, nullptr);
    PangoFontDescription* found = pango_font_describe(font);
    EXPECT_STREQ(pango_font_description_get_family(found), "WenQuanYi Micro Hei");
    pango_font_description_free(found);
    g_object_unref(font);
    pango_font_description_free(desc);
    g_object_unref(context);
    EXPECT_EQ(ui::CountMissingGlyphs(u"21:54 2026年12月16日 星期三 设为壁纸 设置 砚舟锁屏 这个屏幕保护程序没有可以设置的选项。",
                                     ui::DefaultFont()),
              0);
  });
}

// Partly covered pixels of the text drawn white on a transparent picture,
// and the fully covered ones.
struct Coverage {
  int partial = 0;
  int full = 0;
};

Coverage DrawnCoverage(const std::u16string& text) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 60);
  {
    ui::CairoRenderContext rc(surface, RECT{0, 0, 400, 60});
    rc.DrawText(text, RECT{0, 0, 400, 60}, ui::TextStyle{"WenQuanYi Micro Hei 22", 0xFFFFFFFF, 0});
  }
  cairo_surface_flush(surface);
  Coverage c;
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 400; ++x) {
      const unsigned a = data[y * stride + x * 4 + 3];
      c.partial += a != 0 && a != 255;
      c.full += a == 255;
    }
  }
  cairo_surface_destroy(surface);
  return c;
}

TEST(FontLoadingTest, TheKitsTextFollowsTheUsersFontConfiguration) {
  // The user's own rule: no antialiasing, for every font.
  vesk_test::TempDir config;
  ASSERT_EQ(mkdir(config.file("fontconfig").c_str(), 0700), 0);
  ASSERT_TRUE(vesk_test::WriteFile(config.file("fontconfig/fonts.conf"), R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <match target="font"><edit name="antialias" mode="assign"><bool>false</bool></edit></match>
</fontconfig>
)"));
  Coverage plain, ruled;
  OnFreshThread([&] { plain = DrawnCoverage(kText); });
  {
    vesk_test::ScopedEnv user("XDG_CONFIG_HOME", config.path());
    ASSERT_TRUE(FcInitReinitialize());
    OnFreshThread([&] {
      ui::StartFontLoading();
      ui::UseLoadedFonts();
      ruled = DrawnCoverage(kText);
    });
  }
  FcInitReinitialize();
  EXPECT_GT(plain.partial, 0) << "the system's configuration antialiases";
  EXPECT_GT(ruled.full, 0);
  EXPECT_EQ(ruled.partial, 0) << "the user's rule was not followed";
}

}  // namespace
