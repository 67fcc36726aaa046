// The render context's own drawing of faded opaque pictures, and of what it
// draws late (the clear, a covering picture), against cairo's drawing of the
// same; painting that skips what an opaque cover hides.

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/ui/blend_rows.h"
#include "platform/ui/image.h"
#include "platform/ui/render_context.h"
#include "tests/ui/pixel_loops.h"
#include "tests/ui/ui_fixture.h"

namespace ui_test {
namespace {

constexpr int kW = 97;
constexpr int kH = 61;

// An opaque picture whose pixels encode their place (neighbours differ by
// at most 3 in a channel); the top byte is junk, as RGB24 allows.
ui::ImageInfo* Picture(int w, int h, int seed) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  auto* p = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s));
  const int stride = cairo_image_surface_get_stride(s) / 4;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      p[y * stride + x] = (static_cast<uint32_t>((x * 7 + y + seed) & 0xFF) << 24) |
                          static_cast<uint32_t>(x * 2 + seed) << 16 |
                          static_cast<uint32_t>(y * 3) << 8 | static_cast<uint32_t>(x + y);
    }
  }
  cairo_surface_mark_dirty(s);
  return new ui::ImageInfo(s, "picture", false);
}

// A window surface holding translucent and opaque pixels.
cairo_surface_t* Window() {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  auto* p = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s));
  for (int i = 0; i < kW * kH; ++i) {
    const uint32_t a = (i % 3 == 0) ? 0xFF : static_cast<uint32_t>(i * 13 & 0xFF);
    const uint32_t c = (a * ((i * 29) & 0xFF)) / 255;
    p[i] = a << 24 | c << 16 | ((c * 3) & 0xFF) * a / 255 << 8 | c / 2;
  }
  cairo_surface_mark_dirty(s);
  return s;
}

std::vector<uint32_t> Pixels(cairo_surface_t* s) {
  cairo_surface_flush(s);
  const auto* p = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s));
  return std::vector<uint32_t>(p, p + kW * kH);
}

int MaxChannelDifference(uint32_t a, uint32_t b) {
  int most = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    most = std::max(most, std::abs(static_cast<int>((a >> shift) & 0xFF) -
                                   static_cast<int>((b >> shift) & 0xFF)));
  }
  return most;
}

// Runs draw once straight on the window and once on a window whose pixels
// lie one row and column further in (a device offset), where cairo does all
// the drawing; the pictures must be the same. Scaled, where a pixel centre
// falls on a border the two may take the neighbouring source pixel, which
// in these pictures differs by at most 3 in a channel (tolerance).
void ExpectSameAsCairo(const RECT& paint, const std::function<void(ui::IRenderContext*)>& draw,
                       const char* what, int tolerance = 0) {
  cairo_surface_t* direct = Window();
  cairo_surface_t* window = Window();
  cairo_surface_t* general = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW + 1, kH + 1);
  {
    cairo_t* cr = cairo_create(general);
    cairo_set_source_surface(cr, window, 1, 1);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  cairo_surface_set_device_offset(general, 1, 1);
  {
    ui::CairoRenderContext rc(direct, paint);
    draw(&rc);
  }
  {
    ui::CairoRenderContext rc(general, paint);
    draw(&rc);
  }
  const std::vector<uint32_t> a = Pixels(direct);
  cairo_surface_flush(general);
  const auto* g = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(general));
  const int gs = cairo_image_surface_get_stride(general) / 4;
  int differing = 0;
  int first = -1;
  uint32_t firstGeneral = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const uint32_t b = g[(y + 1) * gs + x + 1];
      if (MaxChannelDifference(a[y * kW + x], b) <= tolerance) continue;
      if (first < 0) {
        first = y * kW + x;
        firstGeneral = b;
      }
      ++differing;
    }
  }
  EXPECT_EQ(differing, 0) << what << ": first at " << first % kW << "," << first / kW << " "
                          << std::hex << a[first < 0 ? 0 : first] << " vs " << firstGeneral;
  cairo_surface_destroy(direct);
  cairo_surface_destroy(window);
  cairo_surface_destroy(general);
}

TEST(DrawTest, FadedOpaquePictureMatchesCairo) {
  std::unique_ptr<ui::ImageInfo> image(Picture(80, 50, 0));
  struct Case {
    const char* what;
    RECT source;
    RECT dest;
    RECT paint;
    int alpha;
  } cases[] = {
      {"unscaled", {0, 0, 80, 50}, {5, 4, 85, 54}, {0, 0, kW, kH}, 200},
      {"unscaled part, clipped", {10, 7, 50, 40}, {-6, 20, 34, 53}, {3, 2, 70, 58}, 77},
      {"squeezed across", {8, 0, 45, 50}, {30, 0, 47, 50}, {0, 0, kW, kH}, 186},
      {"squeezed down", {0, 10, 80, 40}, {0, 17, 80, 26}, {0, 0, kW, kH}, 1},
      {"squeezed both, centred", {20, 10, 60, 40}, {41, 27, 58, 35}, {0, 0, kW, kH}, 250},
      {"enlarged", {3, 4, 13, 9}, {0, 0, kW, kH}, {10, 10, 60, 40}, 128},
      {"off the window", {0, 0, 80, 50}, {60, 40, 140, 90}, {0, 0, kW, kH}, 254},
  };
  for (const Case& c : cases) {
    const bool scaled =
        c.source.width() != c.dest.width() || c.source.height() != c.dest.height();
    ExpectSameAsCairo(
        c.paint,
        [&](ui::IRenderContext* rc) {
          rc->DrawImage(*image, c.source, c.dest, static_cast<uint8_t>(c.alpha));
        },
        c.what, scaled ? 3 : 0);
  }
}

// Each pixel takes the source pixel that cairo's nearest filter takes (the
// one holding its sample in cairo's fixed point, the lower one where the
// sample falls on a border: picks that the exact centre would tie), whatever
// the scale, also where the drawing is cut at its left (the rows' picks
// then start inside it) and its rows are several vector steps long.
TEST(DrawTest, NearestSourcePixel) {
  std::unique_ptr<ui::ImageInfo> image(Picture(80, 50, 0));
  cairo_surface_t* src = image->Surface();
  const int ss = cairo_image_surface_get_stride(src) / 4;
  struct Case {
    RECT source, dest, clip;
  } cases[] = {
      {{0, 0, 80, 50}, {0, 0, 80, 50}, {0, 0, 80, 50}},
      {{10, 5, 70, 35}, {3, 2, 23, 12}, {3, 2, 23, 12}},
      {{0, 0, 9, 7}, {0, 0, 90, 56}, {4, 3, 77, 50}},
      {{20, 0, 57, 50}, {-10, 0, 3, 50}, {0, 0, 3, 50}},
      {{1, 1, 80, 50}, {0, 0, 17, 95}, {0, 0, 17, 60}},
      {{2, 0, 80, 50}, {-13, 1, 40, 51}, {0, 1, 40, 51}},
      {{0, 0, 80, 50}, {-9, 0, 61, 50}, {0, 0, 61, 50}},
      {{0, 0, 80, 50}, {-7, 0, 93, 50}, {0, 0, 93, 50}},
      {{4, 2, 80, 50}, {-21, 3, 99, 60}, {0, 5, 99, 58}},
      // Squeezed to two thirds: every third pixel's centre falls on a
      // border, where cairo's rounded step takes the pixel after it.
      {{0, 0, 60, 48}, {0, 0, 40, 32}, {0, 0, 40, 32}},
      {{6, 3, 36, 33}, {1, 1, 21, 21}, {1, 1, 21, 21}},
  };
  std::vector<uint32_t> dst(100 * 60);
  for (const Case& c : cases) {
    std::fill(dst.begin(), dst.end(), 0x12345678u);
    ui::BlendOpaqueScaled(reinterpret_cast<uint8_t*>(dst.data()), 100 * 4, c.clip, c.dest,
                          cairo_image_surface_get_data(src), ss * 4, SIZE{80, 50}, c.source, 255);
    std::vector<uint32_t> want(100 * 60, 0x12345678u);
    cairo_surface_t* reference = cairo_image_surface_create_for_data(
        reinterpret_cast<uint8_t*>(want.data()), CAIRO_FORMAT_ARGB32, 100, 60, 100 * 4);
    cairo_t* cr = cairo_create(reference);
    cairo_rectangle(cr, c.clip.left, c.clip.top, c.clip.width(), c.clip.height());
    cairo_clip(cr);
    cairo_translate(cr, c.dest.left, c.dest.top);
    cairo_scale(cr, static_cast<double>(c.dest.width()) / c.source.width(),
                static_cast<double>(c.dest.height()) / c.source.height());
    cairo_set_source_surface(cr, src, -c.source.left, -c.source.top);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(reference);
    for (int y = 0; y < 60; ++y) {
      for (int x = 0; x < 100; ++x) {
        ASSERT_EQ(dst[y * 100 + x], want[y * 100 + x])
            << x << "," << y << " of (" << c.dest.left << "," << c.dest.top << ")-("
            << c.dest.right << "," << c.dest.bottom << ")";
      }
    }
  }
}

// The first drawing covering the paint area (the clear, a covering picture)
// is drawn late, only where nothing opaque was drawn over it and read from
// the picture itself beneath faded pictures.
TEST(DrawTest, LateCoverMatchesCairo) {
  std::unique_ptr<ui::ImageInfo> cover(Picture(kW + 10, kH + 6, 3));
  std::unique_ptr<ui::ImageInfo> piece(Picture(40, 30, 9));
  const RECT paint{2, 3, kW - 4, kH - 1};
  const RECT whole{0, 0, 40, 30};
  auto drawCover = [&](ui::IRenderContext* rc) {
    rc->DrawImage(*cover, RECT{10, 6, kW + 10, kH + 6}, RECT{0, 0, kW, kH}, 255);
  };
  auto clear = [](ui::IRenderContext* rc) { static_cast<ui::CairoRenderContext*>(rc)->Clear(); };
  const std::vector<std::pair<const char*, std::function<void(ui::IRenderContext*)>>> cases = {
      {"cover alone", drawCover},
      {"clear alone", clear},
      {"faded pieces over the cover, one over another",
       [&](ui::IRenderContext* rc) {
         drawCover(rc);
         rc->DrawImage(*piece, whole, RECT{5, 5, 45, 35}, 120);
         rc->DrawImage(*piece, RECT{5, 5, 30, 25}, RECT{30, 20, 55, 40}, 200);
         rc->DrawImage(*piece, whole, RECT{-20, 40, 20, 70}, 20);
       }},
      {"faded pieces over the clear",
       [&](ui::IRenderContext* rc) {
         clear(rc);
         rc->DrawImage(*piece, whole, RECT{5, 5, 45, 35}, 120);
         rc->DrawImage(*piece, whole, RECT{20, 10, 90, 70}, 33);
       }},
      {"opaque pieces, then a faded one across them",
       [&](ui::IRenderContext* rc) {
         drawCover(rc);
         rc->DrawImage(*piece, whole, RECT{0, 0, 40, 30}, 255);
         rc->DrawImage(*piece, whole, RECT{50, 30, 70, 45}, 255);
         rc->DrawImage(*piece, whole, RECT{20, 10, 80, 50}, 90);
       }},
      {"a colour and text after the cover",
       [&](ui::IRenderContext* rc) {
         drawCover(rc);
         rc->DrawImage(*piece, whole, RECT{5, 5, 45, 35}, 60);
         rc->FillRect(RECT{10, 10, 20, 20}, 0x80FF0000);
         rc->DrawImage(*piece, whole, RECT{8, 8, 30, 30}, 60);
       }},
      {"an opaque colour as the cover",
       [&](ui::IRenderContext* rc) {
         rc->FillRect(RECT{-3, 0, kW + 2, kH}, 0xFF103050);
         rc->DrawImage(*piece, whole, RECT{5, 5, 45, 35}, 255);
         rc->DrawImage(*piece, whole, RECT{30, 20, 70, 50}, 150);
         rc->DrawImage(*piece, RECT{2, 2, 30, 20}, RECT{50, 2, 60, 30}, 90);
       }},
      {"faded pieces, then opaque ones across them, then faded again",
       [&](ui::IRenderContext* rc) {
         drawCover(rc);
         rc->DrawImage(*piece, whole, RECT{5, 5, 45, 35}, 120);
         rc->DrawImage(*piece, RECT{0, 0, 30, 30}, RECT{50, 8, 70, 50}, 70);
         rc->DrawImage(*piece, whole, RECT{30, 20, 70, 50}, 255);
         rc->DrawImage(*piece, whole, RECT{0, 25, 60, 45}, 255);
         rc->DrawImage(*piece, whole, RECT{20, 0, 60, 30}, 90);
       }},
      {"faded cells side by side, squeezed, some touching, some apart",
       [&](ui::IRenderContext* rc) {
         drawCover(rc);
         for (int row = 0; row < 3; ++row) {
           for (int col = 0; col < 4; ++col) {
             const int x = col * 24 + (col == 2 ? 0 : 2) - (row == 1 ? 1 : 0);
             const int y = row * 20 + 1;
             rc->DrawImage(*piece, RECT{col * 10, row * 10, col * 10 + 10 + row, row * 10 + 20},
                           RECT{x, y, x + 22 - (col == 1 ? 2 : 0), y + 17}, 40 + 50 * col + row);
           }
         }
       }},
      {"faded strips from edge to edge",
       [&](ui::IRenderContext* rc) {
         drawCover(rc);
         for (int x = -3; x < kW; x += 19) {
           rc->DrawImage(*piece, RECT{x > 0 ? x % 40 : 0, 0, 40, 30}, RECT{x, -2, x + 17, kH + 2},
                         static_cast<uint8_t>(30 + x));
         }
       }},
      {"a second cover replaces the first",
       [&](ui::IRenderContext* rc) {
         clear(rc);
         rc->DrawImage(*piece, whole, RECT{5, 5, 45, 35}, 60);
         drawCover(rc);
         rc->DrawImage(*piece, whole, RECT{30, 5, 45, 35}, 160);
       }},
  };
  for (const auto& [what, draw] : cases) ExpectSameAsCairo(paint, draw, what, 3);
  // Unscaled, to the last bit.
  ExpectSameAsCairo(
      paint,
      [&](ui::IRenderContext* rc) {
        drawCover(rc);
        rc->DrawImage(*piece, whole, RECT{5, 5, 45, 35}, 120);
        rc->DrawImage(*piece, whole, RECT{30, 20, 70, 50}, 200);
        rc->DrawImage(*piece, whole, RECT{60, 40, 100, 70}, 255);
        rc->DrawImage(*piece, whole, RECT{50, 30, 90, 60}, 7);
      },
      "unscaled pieces over the cover");
}

// Cells of one picture, each at its own place in it, side by side in rows
// (copied together), with what lies between or across them drawn in order.
TEST(DrawTest, CellsOfOnePictureMatchCairo) {
  std::unique_ptr<ui::ImageInfo> picture(Picture(kW, kH, 4));
  std::unique_ptr<ui::ImageInfo> other(Picture(kW, kH, 8));
  std::unique_ptr<ui::ImageInfo> cover(Picture(kW, kH, 2));
  // The grid's cells row by row, from (x0, y0), 11 x 9 pixels each; skip
  // leaves a cell out, and between runs after each cell drawn.
  auto cells = [&](ui::IRenderContext* rc, int x0, int y0, int cols, int rows,
                   const std::function<bool(int, int)>& skip,
                   const std::function<void(ui::IRenderContext*, int, int)>& between) {
    for (int r = 0; r < rows; ++r) {
      for (int k = 0; k < cols; ++k) {
        if (skip(k, r)) continue;
        const RECT cell{x0 + k * 11, y0 + r * 9, x0 + (k + 1) * 11, y0 + (r + 1) * 9};
        rc->DrawImage(*picture, cell, cell, 255);
        between(rc, k, r);
      }
    }
  };
  auto none = [](int, int) { return false; };
  auto nothing = [](ui::IRenderContext*, int, int) {};
  auto drawCover = [&](ui::IRenderContext* rc) {
    rc->DrawImage(*cover, RECT{0, 0, kW, kH}, RECT{0, 0, kW, kH}, 255);
  };
  const std::vector<std::pair<const char*, std::function<void(ui::IRenderContext*)>>> cases = {
      {"a whole grid over the window",
       [&](ui::IRenderContext* rc) { cells(rc, 3, 2, 8, 6, none, nothing); }},
      {"a grid with holes over the cover",
       [&](ui::IRenderContext* rc) {
         drawCover(rc);
         cells(rc, 0, 0, 9, 7, [](int k, int r) { return (k * 3 + r) % 5 == 0; }, nothing);
       }},
      {"a faded piece across the cells drawn so far, then more cells over it",
       [&](ui::IRenderContext* rc) {
         drawCover(rc);
         cells(rc, 0, 0, 8, 6, none, [&](ui::IRenderContext* c, int k, int r) {
           if (k == 4 && r == 2) c->DrawImage(*other, RECT{5, 5, 45, 35}, RECT{20, 10, 60, 40}, 130);
         });
       }},
      {"another picture and a colour among the cells",
       [&](ui::IRenderContext* rc) {
         cells(rc, 2, 1, 8, 6, none, [&](ui::IRenderContext* c, int k, int r) {
           const RECT next{2 + (k + 1) * 11, 1 + r * 9, 2 + (k + 2) * 11, 1 + (r + 1) * 9};
           if ((k + r) % 4 == 1) c->DrawImage(*other, next, next, 255);
           if (k == 6 && r == 3) c->FillRect(RECT{10, 10, 50, 30}, 0x80204060);
         });
       }},
      {"the cells, then a cover over them all, then cells again",
       [&](ui::IRenderContext* rc) {
         cells(rc, 0, 0, 8, 6, none, nothing);
         drawCover(rc);
         cells(rc, 0, 0, 4, 3, [](int k, int r) { return k == r; }, nothing);
       }},
  };
  for (const auto& [what, draw] : cases) ExpectSameAsCairo(RECT{0, 0, kW, kH}, draw, what);
  // A paint of part of the window cuts the cells.
  ExpectSameAsCairo(
      RECT{7, 5, kW - 9, kH - 4},
      [&](ui::IRenderContext* rc) { cells(rc, 0, 0, 9, 7, none, nothing); }, "cells cut");
}

// ---- sequences of drawings against cairo's own ----

// One drawing: a picture (scaled or not, faded or not), a colour, or the
// clear.
struct Drawing {
  enum Kind { kPicture, kColour, kClear } kind;
  int picture;  // which of the pictures
  RECT source, dest;
  int alpha;
  uint32_t colour;
};

// What cairo gives for the drawings, drawn with its own calls as the
// render context asks cairo for each (the context's general path).
void DrawWithCairo(cairo_surface_t* target, const RECT& paint, const std::vector<Drawing>& drawings,
                   const std::vector<std::unique_ptr<ui::ImageInfo>>& pictures) {
  cairo_t* cr = cairo_create(target);
  cairo_rectangle(cr, paint.left, paint.top, paint.width(), paint.height());
  cairo_clip(cr);
  for (const Drawing& d : drawings) {
    cairo_save(cr);
    if (d.kind == Drawing::kClear) {
      cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
      cairo_paint(cr);
    } else if (d.kind == Drawing::kColour) {
      const uint32_t c = d.colour;
      cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                            (c & 0xFF) / 255.0, ((c >> 24) & 0xFF) / 255.0);
      cairo_rectangle(cr, d.dest.left, d.dest.top, d.dest.width(), d.dest.height());
      cairo_fill(cr);
    } else {
      const double sx = static_cast<double>(d.dest.width()) / d.source.width();
      const double sy = static_cast<double>(d.dest.height()) / d.source.height();
      cairo_rectangle(cr, d.dest.left, d.dest.top, d.dest.width(), d.dest.height());
      cairo_clip(cr);
      cairo_translate(cr, d.dest.left, d.dest.top);
      cairo_scale(cr, sx, sy);
      cairo_set_source_surface(cr, pictures[d.picture]->Surface(), -d.source.left, -d.source.top);
      cairo_pattern_t* pattern = cairo_get_source(cr);
      if (sx == 1.0 && sy == 1.0) {
        cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
      } else {
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
        cairo_pattern_set_filter(pattern,
                                 d.alpha < 255 ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
      }
      cairo_paint_with_alpha(cr, d.alpha / 255.0);
    }
    cairo_restore(cr);
  }
  cairo_destroy(cr);
}

// Copies of one picture from different places over a cover (a door's
// halves drawn apart), which wait to be drawn row by row with the cover's
// gaps, among the drawings that must come before or after them.
TEST(DrawTest, HalvesDrawnApartMatchCairo) {
  std::unique_ptr<ui::ImageInfo> picture(Picture(kW, kH, 4));
  std::unique_ptr<ui::ImageInfo> other(Picture(kW, kH, 8));
  const int half = kW / 2;
  // The halves moved v apart, the other picture scaled into the gap.
  auto door = [&](ui::IRenderContext* rc, int v) {
    rc->FillRect(RECT{0, 0, kW, kH}, 0xFF000000);
    rc->DrawImage(*picture, RECT{v, 0, half, kH}, RECT{0, 0, half - v, kH}, 255);
    rc->DrawImage(*picture, RECT{half, 0, kW - v, kH}, RECT{half + v, 0, kW, kH}, 255);
    if (v > 4) {
      rc->DrawImage(*other, RECT{0, 0, kW, kH}, RECT{half - v + 2, 9, half + v - 2, kH - 9}, 255);
    }
  };
  const std::vector<std::pair<const char*, std::function<void(ui::IRenderContext*)>>> cases = {
      {"closed", [&](ui::IRenderContext* rc) { door(rc, 0); }},
      {"ajar", [&](ui::IRenderContext* rc) { door(rc, 3); }},
      {"open", [&](ui::IRenderContext* rc) { door(rc, 17); }},
      {"a scaled picture over a waiting half",
       [&](ui::IRenderContext* rc) {
         door(rc, 9);
         rc->DrawImage(*other, RECT{0, 0, 20, 20}, RECT{5, 5, 45, 30}, 255);
       }},
      {"a half over a waiting half",
       [&](ui::IRenderContext* rc) {
         door(rc, 9);
         rc->DrawImage(*other, RECT{30, 20, 60, 40}, RECT{10, 30, 40, 50}, 255);
         rc->DrawImage(*picture, RECT{0, 0, 30, 20}, RECT{20, 35, 50, 55}, 255);
       }},
      {"a faded picture over the halves",
       [&](ui::IRenderContext* rc) {
         door(rc, 9);
         rc->DrawImage(*other, RECT{0, 0, 60, 40}, RECT{20, 10, 80, 50}, 140);
       }},
      {"a translucent colour over the halves",
       [&](ui::IRenderContext* rc) {
         door(rc, 9);
         rc->FillRect(RECT{10, 10, 60, 50}, 0x80204060);
       }},
      {"more pieces from different places than wait",
       [&](ui::IRenderContext* rc) {
         rc->DrawImage(*other, RECT{0, 0, kW, kH}, RECT{0, 0, kW, kH}, 255);
         for (int i = 0; i < 45; ++i) {
           const int x = i * 2, y = i % 9;
           rc->DrawImage(*picture, RECT{i % 7, i % 5, i % 7 + 2, i % 5 + 40},
                         RECT{x, y, x + 2, y + 40}, 255);
         }
       }},
  };
  for (const auto& [what, draw] : cases) ExpectSameAsCairo(RECT{0, 0, kW, kH}, draw, what);
  ExpectSameAsCairo(
      RECT{7, 5, kW - 9, kH - 4}, [&](ui::IRenderContext* rc) { door(rc, 4); }, "door cut");
}

// Each of the pixel loops, those the processor cannot run skipped.
class DrawLoops : public testing::TestWithParam<ui::PixelLoops> {
 protected:
  void SetUp() override {
    if (const std::string why = CannotRun(GetParam()); !why.empty()) GTEST_SKIP() << why;
  }
  WithPixelLoops m_loops{GetParam()};
};
INSTANTIATE_TEST_SUITE_P(DrawTest, DrawLoops,
                         testing::Values(ui::PixelLoops::kPlain, ui::PixelLoops::kAvx2,
                                         ui::PixelLoops::kWidest),
                         LoopsParamName());

// Random drawings over a small window, many of them over a first drawing
// that covers the paint area (which the render context draws late, row by
// row with the faded pictures over it), many overlapping: the render
// context gives cairo's pixels to the last bit, with every loop.
TEST_P(DrawLoops, RandomDrawingsMatchCairo) {
  constexpr int kWidth = 48, kHeight = 28;
  std::mt19937 rng(2024);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Pictures of random pixels, so that a wrong pick or a wrong order shows.
  std::vector<std::unique_ptr<ui::ImageInfo>> pictures;
  for (SIZE size : {SIZE{kWidth, kHeight}, SIZE{31, 23}, SIZE{9, 7}}) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, size.cx, size.cy);
    auto* p = cairo_image_surface_get_data(s);
    for (int i = 0; i < cairo_image_surface_get_stride(s) * size.cy; ++i) {
      p[i] = static_cast<uint8_t>(uniform(0, 255));
    }
    cairo_surface_mark_dirty(s);
    pictures.emplace_back(new ui::ImageInfo(s, "picture", false));
  }
  auto window = [&](uint32_t seed) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    auto* p = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s));
    std::mt19937 pixels(seed);
    for (int i = 0; i < kWidth * kHeight; ++i) {
      const uint32_t a = pixels() % 3 == 0 ? 0xFF : pixels() & 0xFF;
      uint32_t v = a << 24;
      for (int shift = 0; shift < 24; shift += 8) v |= (pixels() % (a + 1)) << shift;
      p[i] = v;
    }
    cairo_surface_mark_dirty(s);
    return s;
  };
  auto randomRect = [&](int w, int h) {
    const int left = uniform(-4, w - 1), top = uniform(-4, h - 1);
    return RECT{left, top, uniform(left + 1, w + 4), uniform(top + 1, h + 4)};
  };
  const RECT all{0, 0, kWidth, kHeight};
  auto cover = [&]() -> Drawing {
    switch (uniform(0, 2)) {
      case 0: return Drawing{Drawing::kClear, 0, {}, {}, 255, 0};
      case 1: return Drawing{Drawing::kColour, 0, {}, RECT{-2, -1, kWidth + 1, kHeight}, 255,
                             0xFF000000u | static_cast<uint32_t>(rng() & 0xFFFFFF)};
      default: return Drawing{Drawing::kPicture, 0, all, all, 255, 0};
    }
  };
  auto piece = [&]() -> Drawing {
    if (uniform(0, 9) == 0) {
      return Drawing{Drawing::kColour, 0, {}, randomRect(kWidth, kHeight), 255,
                     uniform(0, 1) ? 0xFF000000u | static_cast<uint32_t>(rng() & 0xFFFFFF)
                                   : 0x80402010u};
    }
    Drawing d{Drawing::kPicture, uniform(0, 2), {}, randomRect(kWidth, kHeight), 255, 0};
    const RECT whole{0, 0, cairo_image_surface_get_width(pictures[d.picture]->Surface()),
                     cairo_image_surface_get_height(pictures[d.picture]->Surface())};
    if (uniform(0, 1)) {
      // Unscaled: the source the size of dest, where the picture allows.
      const int w = std::min(d.dest.width(), whole.right), h = std::min(d.dest.height(), whole.bottom);
      d.dest.right = d.dest.left + w;
      d.dest.bottom = d.dest.top + h;
      const int x = uniform(0, whole.right - w), y = uniform(0, whole.bottom - h);
      d.source = RECT{x, y, x + w, y + h};
    } else {
      const int x = uniform(0, whole.right - 1), y = uniform(0, whole.bottom - 1);
      d.source = RECT{x, y, uniform(x + 1, whole.right), uniform(y + 1, whole.bottom)};
    }
    d.alpha = uniform(0, 2) ? uniform(1, 254) : 255;
    return d;
  };
  auto draw = [&](ui::IRenderContext* rc, const std::vector<Drawing>& drawings) {
    for (const Drawing& d : drawings) {
      if (d.kind == Drawing::kClear) {
        static_cast<ui::CairoRenderContext*>(rc)->Clear();
      } else if (d.kind == Drawing::kColour) {
        rc->FillRect(d.dest, d.colour);
      } else {
        rc->DrawImage(*pictures[d.picture], d.source, d.dest, static_cast<uint8_t>(d.alpha));
      }
    }
  };
  auto faded = [](int picture, const RECT& source, int x, int y, int alpha) {
    return Drawing{Drawing::kPicture, picture, source,
                   RECT{x, y, x + source.width(), y + source.height()}, alpha, 0};
  };
  struct Sequence {
    std::string what;
    RECT paint;
    std::vector<Drawing> drawings;
  };
  std::vector<Sequence> sequences = {
      {"a faded picture over two, the later of them further left",
       all,
       {Drawing{Drawing::kPicture, 0, all, all, 255, 0}, faded(1, RECT{0, 0, 30, 20}, 10, 0, 100),
        faded(1, RECT{21, 3, 31, 23}, 0, 0, 150), faded(0, RECT{8, 8, 48, 28}, 0, 0, 90)}},
  };
  for (int i = 0; i < 4000; ++i) {
    Sequence s{"random sequence " + std::to_string(i), all, {}};
    if (uniform(0, 3) == 0) s.paint = randomRect(kWidth, kHeight);
    if (uniform(0, 3) != 0) s.drawings.push_back(cover());
    for (int n = uniform(1, 8); n > 0; --n) s.drawings.push_back(piece());
    if (uniform(0, 7) == 0) s.drawings.push_back(cover());
    for (int n = uniform(0, 2); n > 0; --n) s.drawings.push_back(piece());
    sequences.push_back(std::move(s));
  }
  // The first few sequences that differ are told.
  int failures = 0;
  for (size_t i = 0; i < sequences.size() && failures < 5; ++i) {
    const Sequence& s = sequences[i];
    const RECT paint = ui::RectIntersect(s.paint, all);
    if (ui::RectEmpty(paint)) continue;
    cairo_surface_t* kit = window(static_cast<uint32_t>(i));
    cairo_surface_t* reference = window(static_cast<uint32_t>(i));
    {
      ui::CairoRenderContext rc(kit, paint);
      draw(&rc, s.drawings);
    }
    DrawWithCairo(reference, paint, s.drawings, pictures);
    cairo_surface_flush(kit);
    cairo_surface_flush(reference);
    const auto* a = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(kit));
    const auto* b = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(reference));
    int differing = 0, first = -1;
    for (int k = 0; k < kWidth * kHeight; ++k) {
      if (a[k] == b[k]) continue;
      if (first < 0) first = k;
      ++differing;
    }
    if (differing > 0) {
      ++failures;
      std::string list;
      for (const Drawing& d : s.drawings) {
        const char* kinds[] = {"picture", "colour", "clear"};
        list += std::string("\n  ") + kinds[d.kind] + " " + std::to_string(d.picture) + " (" +
                std::to_string(d.source.left) + "," + std::to_string(d.source.top) + ")-(" +
                std::to_string(d.source.right) + "," + std::to_string(d.source.bottom) +
                ") to (" + std::to_string(d.dest.left) + "," + std::to_string(d.dest.top) +
                ")-(" + std::to_string(d.dest.right) + "," + std::to_string(d.dest.bottom) +
                ") alpha " + std::to_string(d.alpha);
      }
      ADD_FAILURE() << s.what << ": " << differing << " pixels differ, the first at "
                    << first % kWidth << "," << first / kWidth << "; paint (" << paint.left
                    << "," << paint.top << ")-(" << paint.right << "," << paint.bottom << ")"
                    << list;
    }
    cairo_surface_destroy(kit);
    cairo_surface_destroy(reference);
  }
}

TEST(DrawTest, ManyOpaquePiecesOverTheCover) {
  std::unique_ptr<ui::ImageInfo> cover(Picture(kW, kH, 1));
  std::unique_ptr<ui::ImageInfo> piece(Picture(8, 8, 5));
  ExpectSameAsCairo(
      RECT{0, 0, kW, kH},
      [&](ui::IRenderContext* rc) {
        rc->DrawImage(*cover, RECT{0, 0, kW, kH}, RECT{0, 0, kW, kH}, 255);
        // More than are kept track of: the cover is drawn once they overflow.
        for (int i = 0; i < 90; ++i) {
          const int x = (i * 7) % (kW - 8), y = (i * 5) % (kH - 8);
          rc->DrawImage(*piece, RECT{0, 0, 8, 8}, RECT{x, y, x + 6, y + 6}, i % 3 ? 255 : 140);
        }
      },
      "many pieces", 3);
}

// The wide vector loops, one by one.
class WideDrawLoops : public DrawLoops {};
INSTANTIATE_TEST_SUITE_P(DrawTest, WideDrawLoops,
                         testing::Values(ui::PixelLoops::kAvx2, ui::PixelLoops::kWidest),
                         LoopsParamName());

// Each wide vector loop and the plain ones give the same pixels: every row
// length up to a few vectors (the tails), squeezed, stretched and unscaled,
// picks near the source row's end, over the window's own pixels, over a
// picture, a colour and transparency.
TEST_P(WideDrawLoops, WideAndPlainLoopsAgree) {
  std::unique_ptr<ui::ImageInfo> image(Picture(80, 50, 4));
  std::unique_ptr<ui::ImageInfo> under(Picture(kW, kH, 8));
  cairo_surface_t* src = image->Surface();
  const ui::Beneath picture{cairo_image_surface_get_data(under->Surface()),
                            cairo_image_surface_get_stride(under->Surface()), 0, 0};
  const ui::Beneath clear{};
  const ui::Beneath colour{nullptr, 0, 0, 0, 0xFF405060};
  const ui::Beneath* beneaths[] = {nullptr, &picture, &clear, &colour};
  auto draw = [&](ui::PixelLoops loops, const RECT& dest, const RECT& source, int alpha,
                  const ui::Beneath* beneath) {
    cairo_surface_t* w = Window();
    ui::UsePixelLoops(loops);
    ui::BlendOpaqueScaled(cairo_image_surface_get_data(w), cairo_image_surface_get_stride(w),
                          ui::RectIntersect(dest, RECT{0, 0, kW, kH}), dest,
                          cairo_image_surface_get_data(src), cairo_image_surface_get_stride(src),
                          SIZE{80, 50}, source, static_cast<uint8_t>(alpha), beneath);
    if (beneath) {
      ui::FillFromBeneath(cairo_image_surface_get_data(w), cairo_image_surface_get_stride(w),
                          RECT{0, kH - 3, dest.width() % kW + 1, kH}, *beneath);
    }
    ui::UsePixelLoops(GetParam());
    std::vector<uint32_t> p = Pixels(w);
    cairo_surface_destroy(w);
    return p;
  };
  for (int width = 1; width <= 72; ++width) {
    for (const RECT& source : {RECT{3, 2, 3 + width, 30}, RECT{0, 0, 80, 50}, RECT{5, 5, 9, 8},
                               RECT{std::max(0, 80 - width * 3 / 2 - 1), 0, 80, 50},
                               RECT{0, 0, std::min(80, width * 2), 9}}) {
      for (const ui::Beneath* beneath : beneaths) {
        const int alpha = (width * 37) % 254 + 1;
        const RECT dest{width % 7, 3, width % 7 + width, 40};
        const std::vector<uint32_t> plain = draw(ui::PixelLoops::kPlain, dest, source, alpha,
                                                 beneath);
        ASSERT_EQ(plain, draw(GetParam(), dest, source, alpha, beneath))
            << "width " << width << ", source " << source.width() << "x" << source.height()
            << ", alpha " << alpha;
      }
    }
  }
}

// A colour streamed as a part of a large paint fills its rectangle and
// nothing else, whatever the rows' alignment and width, with every loop.
TEST_P(DrawLoops, StreamedColourFillsOnlyItsRectangle) {
  const ui::Beneath colour{nullptr, 0, 0, 0, 0xFF405060};
  cairo_surface_t* untouched = Window();
  const std::vector<uint32_t> before = Pixels(untouched);
  cairo_surface_destroy(untouched);
  for (int left = 0; left < 18; ++left) {
    for (int width = 1; width <= 41; width += 4) {
      const RECT rect{left, 2 + width % 3, left + width, 9};
      cairo_surface_t* w = Window();
      ui::FillFromBeneath(cairo_image_surface_get_data(w), cairo_image_surface_get_stride(w),
                          rect, colour, true);
      std::vector<uint32_t> want = before;
      for (int y = rect.top; y < rect.bottom; ++y) {
        std::fill_n(want.begin() + y * kW + rect.left, width, colour.color);
      }
      ASSERT_EQ(Pixels(w), want) << "left " << left << ", width " << width;
      cairo_surface_destroy(w);
    }
  }
}

// ---- painting under an opaque cover ----

class CoverTest : public UiTest {
 protected:
  void SetUp() override {
    WritePng("test/cover.png", kWidth, kHeight, 0xFF204060);
    WriteSkin("cover.xml", R"(
      <Box name="root">
        <Probe name="under" bkcolor="#80FF0000"/>
        <Control name="cover" bkimage="cover.png"/>
        <Box name="top"><Control name="spot" width="10" height="10" bkcolor="#FF00FF00"/></Box>
      </Box>)");
    // The window's pixels start as junk: what the cover hides must not show.
    m_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    std::memset(cairo_image_surface_get_data(m_surface), 0x5A,
                static_cast<size_t>(cairo_image_surface_get_stride(m_surface)) * kHeight);
    ui::HeadlessHost::InstallShared(m_surface);
    w = Open(u"cover.xml", [](TestWindow* win) {
      win->custom = [](const std::u16string& tag) -> ui::Control* {
        return tag == u"Probe" ? new Probe : nullptr;
      };
    });
    under = ui::ControlCast<Probe>(w->FindControl(u"under"));
    cover = w->FindControl(u"cover");
    ASSERT_NE(under, nullptr);
    Host(w)->PaintPending();  // loads the cover's picture
    under->paints = 0;
  }
  void TearDown() override { cairo_surface_destroy(m_surface); }
  void RepaintAll() {
    w->FindControl(u"root")->Invalidate();
    Host(w)->PaintPending();
  }

  cairo_surface_t* m_surface = nullptr;
  TestWindow* w = nullptr;
  Probe* under = nullptr;
  ui::Control* cover = nullptr;
};

TEST_F(CoverTest, WhatTheCoverHidesIsNotPainted) {
  RepaintAll();
  EXPECT_EQ(under->paints, 0);
  EXPECT_EQ(Host(w)->Pixel(200, 200), 0xFF204060u);
  EXPECT_EQ(Host(w)->Pixel(5, 5), 0xFF00FF00u) << "what lies above the cover is painted";
}

TEST_F(CoverTest, ACoverThatLetsThroughIsNone) {
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"partial alpha", [&] { cover->SetAlpha(200); }},
      {"faded picture", [&] { cover->SetBkImageAlpha(200); }},
      {"hidden", [&] { cover->SetVisible(false); }},
      {"smaller than the area", [&] { cover->SetFixedWidth(kWidth - 1); }},
  };
  for (const auto& [what, change] : cases) {
    change();
    RepaintAll();
    EXPECT_EQ(under->paints, 1) << what;
    const uint32_t px = Host(w)->Pixel(kWidth - 1, 200);
    EXPECT_NE(px, 0x5A5A5A5Au) << what << ": the old pixels were not cleared";
    cover->SetAlpha(255);
    cover->SetBkImageAlpha(255);
    cover->SetVisible(true);
    cover->SetFixedWidth(ui::kStretch);
    RepaintAll();
    under->paints = 0;
  }
}

TEST_F(CoverTest, ShowingOrHidingWhatTheCoverHidesRepaintsNothing) {
  // A new size that places the cover where it lies changes nothing either.
  Host(w)->ClearLog();
  cover->SetFixedWidth(kWidth);
  EXPECT_TRUE(Host(w)->InvalidationLog().empty());
  cover->SetFixedWidth(ui::kStretch);
  // Hidden and shown again under the cover: nothing to paint. Whatever
  // then uncovers it repaints it as it is by then.
  const std::vector<std::pair<const char*, std::function<void()>>> uncover = {
      {"cover hidden", [&] { cover->SetVisible(false); }},
      {"cover faded", [&] { cover->SetAlpha(200); }},
      {"cover narrowed", [&] { cover->SetFixedWidth(kWidth - 1); }},
  };
  for (const auto& [what, change] : uncover) {
    for (const bool shown : {false, true}) {
      SCOPED_TRACE(std::string(what) + (shown ? ", under shown" : ", under hidden"));
      Host(w)->ClearLog();
      under->SetVisible(false);
      if (shown) under->SetVisible(true);
      EXPECT_TRUE(Host(w)->InvalidationLog().empty());
      EXPECT_TRUE(ui::RectEmpty(Host(w)->PaintPending()));
      change();
      Host(w)->PaintPending();
      EXPECT_EQ(under->paints, shown ? 1 : 0);
      // What was painted is what painting it all anew gives.
      const uint32_t px = Host(w)->Pixel(kWidth - 1, 200);
      RepaintAll();
      EXPECT_EQ(px, Host(w)->Pixel(kWidth - 1, 200));
      cover->SetAlpha(255);
      cover->SetVisible(true);
      cover->SetFixedWidth(ui::kStretch);
      under->SetVisible(true);
      RepaintAll();
      under->paints = 0;
    }
  }
}

}  // namespace
}  // namespace ui_test
