// Fonts loaded ahead on a thread: handed to the thread that started the
// loading at its first text, to that thread only, and dropped when unused.
#include "platform/ui/font_loading.h"

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <thread>

#include "platform/ui/render_context.h"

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
