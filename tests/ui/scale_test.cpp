// The kit's own bilinear scaler against cairo's bilinear drawing of the
// same with padded edges: the same pixels, over pictures whose neighbouring
// pixels differ widely, so that a sample a step off or a weight off by one
// shows.

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ui/blend_rows.h"
#include "platform/ui/image.h"
#include "platform/ui/render_context.h"
#include "platform/ui/scale_rows.h"
#include "tests/ui/pixel_loops.h"

namespace ui_test {
namespace {

uint32_t Noise(uint32_t* state) {
  uint32_t x = *state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return *state = x;
}

// A picture of noise (its top byte too, which RGB24 ignores).
cairo_surface_t* NoisePicture(int w, int h, uint32_t seed) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  auto* p = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s));
  const int stride = cairo_image_surface_get_stride(s) / 4;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) p[y * stride + x] = Noise(&seed);
  }
  cairo_surface_mark_dirty(s);
  return s;
}

// A window of translucent noise, premultiplied.
cairo_surface_t* NoiseWindow(int w, int h, uint32_t seed) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  auto* p = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s));
  const int stride = cairo_image_surface_get_stride(s) / 4;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t n = Noise(&seed);
      const uint32_t a = n >> 24;
      const uint32_t r = ((n >> 16) & 0xFF) * a / 255, g = ((n >> 8) & 0xFF) * a / 255,
                     b = (n & 0xFF) * a / 255;
      p[y * stride + x] = a << 24 | r << 16 | g << 8 | b;
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

// The drawing as the render context handed it to cairo: source scaled
// over dest, bilinear with padded edges, clipped to clip.
void CairoDraw(cairo_surface_t* target, cairo_surface_t* picture, const RECT& source,
               const RECT& dest, const RECT& clip) {
  cairo_t* cr = cairo_create(target);
  cairo_rectangle(cr, clip.left, clip.top, clip.width(), clip.height());
  cairo_clip(cr);
  cairo_translate(cr, dest.left, dest.top);
  cairo_scale(cr, static_cast<double>(dest.width()) / source.width(),
              static_cast<double>(dest.height()) / source.height());
  cairo_set_source_surface(cr, picture, -source.left, -source.top);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(target);
}

std::vector<uint32_t> Pixels(cairo_surface_t* s) {
  cairo_surface_flush(s);
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s) / 4;
  const auto* p = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s));
  std::vector<uint32_t> out;
  for (int y = 0; y < h; ++y) out.insert(out.end(), p + y * stride, p + y * stride + w);
  return out;
}

struct Case {
  SIZE picture;
  RECT source, dest, clip;
  SIZE window;
};

std::string Describe(const Case& c) {
  std::ostringstream o;
  o << "picture " << c.picture.cx << "x" << c.picture.cy << ", source (" << c.source.left << ","
    << c.source.top << ")-(" << c.source.right << "," << c.source.bottom << "), dest ("
    << c.dest.left << "," << c.dest.top << ")-(" << c.dest.right << "," << c.dest.bottom
    << "), clip (" << c.clip.left << "," << c.clip.top << ")-(" << c.clip.right << ","
    << c.clip.bottom << ")";
  return o.str();
}

// The first pixel where the two differ, or "" when none does.
std::string FirstDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                            int width) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    std::ostringstream o;
    o << "at " << i % width << "," << i / width << ": " << std::hex << a[i] << " vs cairo's "
      << b[i];
    return o.str();
  }
  return "";
}

// The scaler's drawing, with the wide loops and with the plain ones, and
// cairo's, over the same window: all three the same to the bit.
void ExpectSameAsCairo(const Case& c, uint32_t seed) {
  cairo_surface_t* picture = NoisePicture(c.picture.cx, c.picture.cy, seed);
  cairo_surface_t* reference = NoiseWindow(c.window.cx, c.window.cy, seed + 1);
  CairoDraw(reference, picture, c.source, c.dest, c.clip);
  const std::vector<uint32_t> want = Pixels(reference);
  for (bool plain : {false, true}) {
    cairo_surface_t* window = NoiseWindow(c.window.cx, c.window.cy, seed + 1);
    ui::UsePlainPixelLoops(plain);
    ui::DrawOpaqueBilinear(cairo_image_surface_get_data(window),
                           cairo_image_surface_get_stride(window), c.clip, c.dest,
                           cairo_image_surface_get_data(picture),
                           cairo_image_surface_get_stride(picture), c.picture, c.source);
    ui::UsePlainPixelLoops(false);
    cairo_surface_mark_dirty(window);
    EXPECT_EQ(FirstDifference(Pixels(window), want, c.window.cx), "")
        << (plain ? "plain" : "wide") << " loops, " << Describe(c);
    cairo_surface_destroy(window);
  }
  cairo_surface_destroy(reference);
  cairo_surface_destroy(picture);
}

RECT Inside(const RECT& a, const RECT& b) { return ui::RectIntersect(a, b); }

TEST(ScaleTest, SamePixelsAsCairo) {
  const SIZE win{120, 90};
  const RECT all{0, 0, win.cx, win.cy};
  struct Named {
    const char* what;
    Case c;
  } cases[] = {
      {"squeezed down only", {{120, 90}, {0, 0, 120, 90}, {0, 0, 120, 61}, {0, 0, 120, 61}, win}},
      {"squeezed down to a sliver", {{120, 90}, {0, 0, 120, 90}, {0, 10, 120, 13}, {0, 10, 120, 13}, win}},
      {"stretched down only", {{50, 20}, {0, 0, 50, 20}, {7, 3, 57, 88}, {7, 3, 57, 88}, win}},
      {"squeezed down, a part of the source",
       {{100, 80}, {13, 9, 80, 70}, {20, 5, 87, 50}, {20, 5, 87, 50}, win}},
      {"squeezed across only", {{120, 90}, {0, 0, 120, 90}, {10, 0, 83, 90}, {10, 0, 83, 90}, win}},
      {"squeezed both ways", {{120, 90}, {0, 0, 120, 90}, {25, 14, 96, 70}, {25, 14, 96, 70}, win}},
      {"squeezed to under half", {{120, 90}, {0, 0, 120, 90}, {40, 30, 77, 55}, {40, 30, 77, 55}, win}},
      {"squeezed a little", {{120, 90}, {0, 0, 120, 90}, {2, 1, 115, 86}, {2, 1, 115, 86}, win}},
      {"stretched both ways", {{17, 11}, {0, 0, 17, 11}, {0, 0, 120, 90}, all, win}},
      {"stretched from a part", {{60, 40}, {21, 7, 30, 19}, {-5, -8, 113, 95}, all, win}},
      {"odd sizes both ways", {{97, 61}, {3, 2, 94, 58}, {11, 7, 60, 88}, {11, 7, 60, 88}, win}},
      {"clipped", {{120, 90}, {0, 0, 120, 90}, {-30, -20, 150, 100}, {13, 9, 71, 64}, win}},
      {"clipped, squeezed", {{120, 90}, {5, 5, 115, 85}, {10, 10, 110, 70}, {33, 21, 64, 47}, win}},
      {"clipped, down only", {{120, 90}, {0, 0, 120, 90}, {0, -9, 120, 80}, {30, 0, 77, 50}, win}},
      {"one pixel wide", {{120, 90}, {0, 0, 120, 90}, {60, 0, 61, 90}, {60, 0, 61, 90}, win}},
      {"one pixel high", {{120, 90}, {0, 0, 120, 90}, {0, 44, 120, 45}, {0, 44, 120, 45}, win}},
      {"one pixel", {{120, 90}, {0, 0, 120, 90}, {70, 20, 71, 21}, {70, 20, 71, 21}, win}},
      {"from one pixel", {{120, 90}, {30, 40, 31, 41}, {10, 10, 50, 30}, {10, 10, 50, 30}, win}},
      {"from one column", {{120, 90}, {30, 0, 31, 90}, {10, 0, 90, 60}, {10, 0, 90, 60}, win}},
      {"the picture's last column and row", {{120, 90}, {100, 70, 120, 90}, {0, 0, 90, 77}, {0, 0, 90, 77}, win}},
      {"a full-window height shrink",
       {{120, 90}, {0, 0, 120, 90}, {0, 0, 120, 88}, {0, 0, 120, 88}, win}},
      // Far from the origin the rounding of the scale to fixed point tells.
      {"a large picture squeezed down",
       {{1931, 1087}, {0, 0, 1931, 1087}, {0, 0, 1931, 1041}, {0, 0, 1931, 1041}, {1931, 1087}}},
      {"a large picture squeezed, centred",
       {{1931, 1087}, {0, 0, 1931, 1087}, {411, 231, 1520, 855}, {411, 231, 1520, 855}, {1931, 1087}}},
  };
  uint32_t seed = 7;
  for (const Named& n : cases) {
    SCOPED_TRACE(n.what);
    Case c = n.c;
    c.clip = Inside(c.clip, Inside(c.dest, RECT{0, 0, c.window.cx, c.window.cy}));
    ExpectSameAsCairo(c, seed += 11);
  }
}

// Sizes at random, small enough to run many: every scale within four times
// either way, with sources and clips anywhere, for the loops' tails and the
// columns' groups.
TEST(ScaleTest, SamePixelsAsCairoAtRandomSizes) {
  uint32_t state = 12345;
  auto below = [&](int n) { return static_cast<int>(Noise(&state) % static_cast<uint32_t>(n)); };
  for (int round = 0; round < 300; ++round) {
    Case c;
    c.window = SIZE{1 + below(80), 1 + below(60)};
    c.picture = SIZE{1 + below(90), 1 + below(70)};
    const int sl = below(c.picture.cx), st = below(c.picture.cy);
    c.source = RECT{sl, st, sl + 1 + below(c.picture.cx - sl), st + 1 + below(c.picture.cy - st)};
    const int dl = below(c.window.cx + 20) - 10, dt = below(c.window.cy + 20) - 10;
    const int dw = round % 3 == 0 ? c.source.width() : 1 + below(4 * c.source.width());
    const int dh = round % 5 == 1 ? c.source.height() : 1 + below(4 * c.source.height());
    c.dest = RECT{dl, dt, dl + dw, dt + dh};
    if (c.source.width() == dw && c.source.height() == dh) c.dest.bottom += 1;
    const RECT all{0, 0, c.window.cx, c.window.cy};
    RECT clip = Inside(c.dest, all);
    if (round % 2 && !ui::RectEmpty(clip)) {
      clip.left += below(clip.width());
      clip.top += below(clip.height());
    }
    c.clip = clip;
    if (ui::RectEmpty(c.clip)) continue;
    ExpectSameAsCairo(c, static_cast<uint32_t>(round) * 31 + 1);
    if (HasFailure()) return;
  }
}

// The scaler's drawing with the given pixel loops.
std::vector<uint32_t> DrawWith(ui::PixelLoops loops, const Case& c, cairo_surface_t* picture,
                               uint32_t seed) {
  cairo_surface_t* window = NoiseWindow(c.window.cx, c.window.cy, seed);
  ui::UsePixelLoops(loops);
  ui::DrawOpaqueBilinear(cairo_image_surface_get_data(window),
                         cairo_image_surface_get_stride(window), c.clip, c.dest,
                         cairo_image_surface_get_data(picture),
                         cairo_image_surface_get_stride(picture), c.picture, c.source);
  ui::UsePixelLoops(ui::PixelLoops::kWidest);
  cairo_surface_mark_dirty(window);
  std::vector<uint32_t> p = Pixels(window);
  cairo_surface_destroy(window);
  return p;
}

// Each wide loop gives the plain loops' pixels: each width of row from one
// pixel on (the groups of four, eight and sixteen and the rows' ends), at
// scales from a strong squeeze (pixels picked one by one) to a stretch,
// the picture's edges inside and outside the drawing; and a drawing large
// enough to be streamed, its rows starting at every place of a line.
class WideScaleLoops : public testing::TestWithParam<ui::PixelLoops> {
 protected:
  void SetUp() override {
    if (const std::string why = CannotRun(GetParam()); !why.empty()) GTEST_SKIP() << why;
    if (GetParam() == ui::PixelLoops::kWidest && !ui::ProcessorRunsWidestScaler()) {
      GTEST_SKIP() << "the scaler's Avx512 loop cannot run on this processor (it lacks "
                      "AVX-512 VBMI)";
    }
  }
};
INSTANTIATE_TEST_SUITE_P(ScaleTest, WideScaleLoops,
                         testing::Values(ui::PixelLoops::kAvx2, ui::PixelLoops::kWidest),
                         LoopsParamName());

TEST_P(WideScaleLoops, WideAndPlainLoopsAgree) {
  cairo_surface_t* picture = NoisePicture(150, 40, 21);
  const SIZE win{160, 24};
  for (int width = 1; width <= 100; ++width) {
    for (int sourceWidth : {width, width * 3 / 2 + 1, width * 17 / 16 + 2, width * 2, width / 2 + 1,
                            width * 3}) {
      const int sw = std::min(sourceWidth, 150);
      const int sl = (width * 7) % (150 - sw + 1);
      Case c;
      c.picture = SIZE{150, 40};
      c.source = RECT{sl, width % 5, sl + sw, 40 - width % 3};
      c.dest = RECT{width % 9, 1, width % 9 + width, 1 + 9 + width % 13};
      c.clip = c.dest;
      c.window = win;
      const uint32_t seed = static_cast<uint32_t>(width);
      const std::vector<uint32_t> plain = DrawWith(ui::PixelLoops::kPlain, c, picture, seed);
      ASSERT_EQ(FirstDifference(DrawWith(GetParam(), c, picture, seed), plain, win.cx), "")
          << Describe(c);
    }
  }
  cairo_surface_destroy(picture);

  // A picture growing about the middle to its full size, squeezed both ways
  // alike (one output row or two a pass, down-weights on either side of a
  // half), and the same stretched.
  cairo_surface_t* grown = NoisePicture(120, 90, 8);
  for (int percent = 48; percent <= 140; percent += percent < 100 ? 3 : 13) {
    const int w = 120 * percent / 100, h = 90 * percent / 100;
    Case c;
    c.picture = SIZE{120, 90};
    c.source = RECT{0, 0, 120, 90};
    c.window = SIZE{170, 130};
    c.dest = RECT{(170 - w) / 2, (130 - h) / 2, (170 - w) / 2 + w, (130 - h) / 2 + h};
    c.clip = Inside(c.dest, RECT{percent % 5, 1, 170, 129});
    const uint32_t seed = static_cast<uint32_t>(percent);
    ASSERT_EQ(FirstDifference(DrawWith(GetParam(), c, grown, seed),
                              DrawWith(ui::PixelLoops::kPlain, c, grown, seed), c.window.cx),
              "")
        << Describe(c);
  }
  cairo_surface_destroy(grown);

  cairo_surface_t* large = NoisePicture(2400, 1040, 5);
  for (int left = 0; left < 16; left += 3) {
    for (const RECT& source : {RECT{0, 0, 1200, 500}, RECT{30, 20, 2400, 1040}}) {
      Case c;
      c.picture = SIZE{2400, 1040};
      c.source = source;
      c.window = SIZE{2304, 1000};  // rows a whole number of 64-byte lines
      c.dest = RECT{left, 0, left + 2280, 995};
      c.clip = RECT{left, 1, left + 2279 - left % 2, 995};
      const std::vector<uint32_t> plain = DrawWith(ui::PixelLoops::kPlain, c, large, 3);
      ASSERT_EQ(FirstDifference(DrawWith(GetParam(), c, large, 3), plain,
                                c.window.cx),
                "")
          << Describe(c);
    }
  }
  cairo_surface_destroy(large);
}

// The render context draws an opaque picture scaled at alpha 255 straight
// onto the window with the scaler: cairo's pixels, also over a late cover.
TEST(ScaleTest, RenderContextDrawsScaledPicturesAsCairo) {
  const SIZE win{110, 70};
  cairo_surface_t* surface = NoisePicture(150, 100, 3);
  ui::ImageInfo image(surface, "noise", false);
  cairo_surface_t* coverSurface = NoisePicture(win.cx, win.cy, 9);
  ui::ImageInfo cover(coverSurface, "cover", false);
  struct Scaled {
    RECT source, dest;
  } drawings[] = {
      {{0, 0, 150, 100}, {0, 0, 110, 52}},
      {{10, 20, 140, 90}, {30, 8, 97, 60}},
      {{0, 0, 150, 100}, {-20, 10, 130, 50}},
      // Squeezed across as much as stretched down, whole pixels apart:
      // cairo takes the nearest pixel there.
      {{25, 8, 40, 12}, {14, 5, 17, 25}},
      {{30, 10, 36, 60}, {50, 6, 62, 31}},
  };
  const RECT paint{4, 3, 101, 66};
  for (const Scaled& d : drawings) {
    for (bool overCover : {false, true}) {
      cairo_surface_t* mine = NoiseWindow(win.cx, win.cy, 5);
      cairo_surface_t* theirs = NoiseWindow(win.cx, win.cy, 5);
      {
        ui::CairoRenderContext rc(mine, paint);
        if (overCover) rc.DrawImage(cover, RECT{0, 0, win.cx, win.cy}, RECT{0, 0, win.cx, win.cy}, 255);
        rc.DrawImage(image, d.source, d.dest, 255);
      }
      if (overCover) {
        cairo_t* cr = cairo_create(theirs);
        cairo_rectangle(cr, paint.left, paint.top, paint.width(), paint.height());
        cairo_clip(cr);
        cairo_set_source_surface(cr, coverSurface, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
      }
      CairoDraw(theirs, surface, d.source, d.dest, Inside(d.dest, paint));
      EXPECT_EQ(FirstDifference(Pixels(mine), Pixels(theirs), win.cx), "")
          << "dest " << d.dest.left << "," << d.dest.top << (overCover ? ", over the cover" : "");
      cairo_surface_destroy(mine);
      cairo_surface_destroy(theirs);
    }
  }
}

}  // namespace
}  // namespace ui_test
