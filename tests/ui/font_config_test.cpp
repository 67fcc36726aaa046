// The kit's own font configuration: its font found and drawn exactly as
// under the system's configuration, pixel for pixel, at the sizes the skins
// use.
#include "platform/ui/font_config.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The picture of `text` in `font`, white on black, under `config`.
std::vector<unsigned char> Draw(FcConfig* config, const char* font, const char* text) {
  // Each call builds its own font map and points it at `config`, so the two drawings compared in
  // the test resolve the font through different configurations.
  PangoFontMap* map = pango_cairo_font_map_new();
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
  // The picture is 900 x 140 ARGB32, painted opaque black before the white text goes on, so every
  // byte outside the glyphs has a known value.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 900, 140);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  cairo_paint(cr);
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  PangoContext* context = pango_font_map_create_context(map);
  pango_cairo_update_context(cr, context);
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* desc = pango_font_description_from_string(font);
  pango_layout_set_font_description(layout, desc);
  pango_layout_set_text(layout, text, -1);
  pango_cairo_show_layout(cr, layout);
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  // The copy takes stride x 140 bytes, row padding included, and it is made before the surface is
  // destroyed below, so the vector outlives the cairo objects.
  std::vector<unsigned char> pixels(
      data, data + static_cast<size_t>(cairo_image_surface_get_stride(surface)) * 140);
  pango_font_description_free(desc);
  g_object_unref(layout);
  g_object_unref(context);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  g_object_unref(map);
  return pixels;
}

// Gives the file fontconfig picks for `family` under `config`, or an empty string when nothing
// matches or the match names no file.
std::string MatchedFile(FcConfig* config, const char* family) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
  // Config substitution comes before the default one and before FcFontMatch, so each configuration
  // is asked about the family in the same way.
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcChar8* file = nullptr;
  std::string out;
  if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    out = reinterpret_cast<const char*>(file);
  }
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return out;
}

TEST(FontConfigTest, TheKitsFontIsDrawnAsUnderTheSystemsConfiguration) {
  // A configuration of its own, freshly loaded from the system's files, kept apart from the
  // current one that the kit is about to install.
  FcConfig* system = FcInitLoadConfigAndFonts();
  ASSERT_NE(system, nullptr);
  ui::UseKitFontConfig();
  FcConfig* kit = FcConfigGetCurrent();
  // The kit's own, read from no file (the system's lists its files).
  FcStrList* files = FcConfigGetConfigFiles(kit);
  // A configuration read from files lists them here, so an empty list shows the kit's
  // configuration was built without any.
  EXPECT_EQ(FcStrListNext(files), nullptr);
  FcStrListDone(files);

  EXPECT_NE(MatchedFile(kit, "WenQuanYi Micro Hei").find("wqy-microhei"), std::string::npos);
  EXPECT_EQ(MatchedFile(kit, "WenQuanYi Micro Hei"), MatchedFile(system, "WenQuanYi Micro Hei"));
  // Digits, CJK characters and Latin letters with an ascender and a descender, so several glyph
  // kinds are covered at every size.
  const char* text = "21:54 2026 12 16 三 设为壁纸 设置 砚舟锁屏 Wg";
  for (const char* font : {"WenQuanYi Micro Hei 5", "WenQuanYi Micro Hei 11",
                           "WenQuanYi Micro Hei 12", "WenQuanYi Micro Hei 22",
                           "WenQuanYi Micro Hei 80"}) {
    const std::vector<unsigned char> expected = Draw(system, font, text);
    const std::vector<unsigned char> drawn = Draw(kit, font, text);
    size_t lit = 0;
    // Counts bytes that are neither 0 nor 0xFF. Only antialiased glyph edges give such values,
    // because the background is pure black and opaque.
    for (unsigned char b : expected) lit += b != 0 && b != 0xFF;
    EXPECT_GT(lit, 0u) << font;  // antialiased text was drawn at all
    // Byte-for-byte equality of both pictures, padding included.
    EXPECT_TRUE(drawn == expected) << font;
  }
  // `kit` came from FcConfigGetCurrent, which takes no reference, so only `system`, created here,
  // is destroyed.
  FcConfigDestroy(system);
}

}  // namespace
