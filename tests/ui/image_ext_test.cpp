// What the loader does to pictures: the fill to the monitor, the centred
// crop, the blur, the half-size names, WebP stills and animations, the alpha
// flag, and the refusal of damaged or oversized files.

#include <cairo.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/log/log.h"
#include "platform/pixmem/pixmem.h"
#include "platform/ui/image_decode.h"
#include "platform/ui/image_effects.h"
#include "platform/ui/monitor.h"
#include "platform/ui/webp_anim.h"
#include "tests/support/test_media.h"
#include "tests/ui/ui_fixture.h"

namespace ui_test {
namespace {

// Reads one pixel as a native 32-bit word after a flush, so any pending cairo drawing is in
// memory. For ARGB32 and RGB24 cairo keeps alpha in the top byte and red, green and blue below it,
// which is the layout Red, Green and Blue shift out. Colours are premultiplied.
uint32_t At(cairo_surface_t* s, int x, int y) {
  cairo_surface_flush(s);
  uint32_t v;
  // The pixel is read with memcpy instead of a cast, so alignment and aliasing rules don't come
  // into it.
  std::memcpy(&v,
              cairo_image_surface_get_data(s) +
                  static_cast<size_t>(y) * cairo_image_surface_get_stride(s) + x * 4,
              4);
  return v;
}
int Red(uint32_t v) { return (v >> 16) & 0xFF; }
int Green(uint32_t v) { return (v >> 8) & 0xFF; }
int Blue(uint32_t v) { return v & 0xFF; }

// More examples of the same cut: 6000 x 4000 onto 3840 x 2160 keeps 6000 x 9 / 16 = 3375 rows,
// cutting (4000 - 3375) / 2 = 312.5 rows from each side. That is floored to 312, so 4000 - 2 x 312
// = 3376 rows remain.
TEST(FillCropTest, CutsTheLongerSideAroundTheCentre) {
  struct Case {
    int w, h, mw, mh;
    bool ok;
    ui::FillCrop want;
  } cases[] = {
      // Monitor wider: N = (1000 x 1.92 - 1080) x 0.5 / 1.92 = 218.75, rows 218 to 781.
      {1000, 1000, 1920, 1080, true, {0, 218, 1000, 564}},
      // Monitor taller: the same cut on the columns.
      {1000, 1000, 1080, 1920, true, {218, 0, 564, 1000}},
      // The monitor's own aspect ratio: scaled whole.
      {3840, 2160, 1920, 1080, true, {0, 0, 3840, 2160}},
      {1920, 1080, 1920, 1080, true, {0, 0, 1920, 1080}},
      {6000, 4000, 3840, 2160, true, {0, 312, 6000, 3376}},
      // Nothing to cut from, or nothing to cut to.
      {1000, 0, 1920, 1080, false, {}},
      {0, 1000, 1920, 1080, false, {}},
      {-5, 100, 1920, 1080, false, {}},
      {1000, 1000, 1920, 0, false, {}},
      {1000, 1000, 0, 0, false, {}},
  };
  for (const auto& c : cases) {
    // Every field starts at -1, so a call that reports success without writing a field shows up in
    // the checks below.
    ui::FillCrop got{-1, -1, -1, -1};
    ASSERT_EQ(ui::ComputeFillCrop(c.w, c.h, c.mw, c.mh, &got), c.ok) << c.w << "x" << c.h;
    // After a refusal the output is not checked, only the return value.
    if (!c.ok) continue;
    EXPECT_EQ(got.x, c.want.x) << c.w << "x" << c.h << " on " << c.mw << "x" << c.mh;
    EXPECT_EQ(got.y, c.want.y) << c.w << "x" << c.h << " on " << c.mw << "x" << c.mh;
    EXPECT_EQ(got.width, c.want.width) << c.w << "x" << c.h << " on " << c.mw << "x" << c.mh;
    EXPECT_EQ(got.height, c.want.height) << c.w << "x" << c.h << " on " << c.mw << "x" << c.mh;
  }
}

// Example: 200 x 100 into a 100 x 100 destination keeps a square 100 wide, centred with (200 -
// 100) / 2 = 50 columns cut on the left, giving {50, 0, 150, 100}. An empty destination, an empty
// source, or a destination whose right lies left of its left gives the all-zero rectangle.
TEST(CenterCropTest, SourceTakesTheDestinationsAspectRatio) {
  struct Case {
    RECT source, dest, want;
  } cases[] = {
      {{0, 0, 200, 100}, {0, 0, 100, 100}, {50, 0, 150, 100}},
      {{0, 0, 100, 200}, {10, 10, 110, 110}, {0, 50, 100, 150}},
      {{0, 0, 300, 100}, {0, 0, 60, 20}, {0, 0, 300, 100}},  // equal ratios
      // A source rectangle inside the image is cut at the image origin.
      {{40, 0, 240, 100}, {0, 0, 100, 100}, {50, 0, 150, 100}},
      {{0, 0, 200, 100}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {{0, 0, 200, 100}, {0, 0, 100, 0}, {0, 0, 0, 0}},
      {{0, 0, 0, 100}, {0, 0, 100, 100}, {0, 0, 0, 0}},
      {{0, 0, 200, 100}, {50, 50, 10, 10}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::CenterCropSource(c.source, c.dest), c.want)
        << c.source.right << "x" << c.source.bottom << " into " << c.dest.width() << "x"
        << c.dest.height();
  }
}

// A w x 1 ARGB32 row: left half black, right half white, opaque.
cairo_surface_t* StepEdge(int w, int h) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  // The white part starts at column w / 2 and is w - w / 2 wide, so it reaches the last column
  // even when w is odd. The surface is w x h, with every row the same.
  cairo_rectangle(cr, w / 2, 0, w - w / 2, h);
  cairo_fill(cr);
  cairo_destroy(cr);
  // The flush puts cairo's drawing into memory before the blur and At read the bytes directly.
  cairo_surface_flush(s);
  return s;
}

TEST(BlurTest, StepEdgeBecomesAMonotoneRampKeepingSizeOpacityAndMean) {
  const int w = 1200, h = 40;
  cairo_surface_t* s = StepEdge(w, h);
  // The blur works in place: the checks below read the same surface back.
  ui::BlurSurface(s, ui::kBlurRadius, 1);
  EXPECT_EQ(cairo_image_surface_get_width(s), w);
  EXPECT_EQ(cairo_image_surface_get_height(s), h);
  double sum = 0;
  // With identical rows, the top, middle and bottom rows must each be a nondecreasing red ramp
  // that stays fully opaque.
  for (int y : {0, h / 2, h - 1}) {
    int last = -1;
    for (int x = 0; x < w; ++x) {
      uint32_t v = At(s, x, y);
      ASSERT_EQ(v >> 24, 0xFFu) << "opaque stays opaque at " << x;
      ASSERT_GE(Red(v), last) << "ramp goes back at " << x;
      last = Red(v);
      sum += Red(v);
    }
  }
  // Half the columns are 0 and half are 255, so a blur that keeps the mean averages 127.5 over the
  // three rows.
  EXPECT_NEAR(sum / (3 * w), 127.5, 1.0) << "the mean is kept";
  // A ramp, not a step: spread over hundreds of pixels around the edge.
  EXPECT_GT(Red(At(s, w / 2 - 100, 0)), 20);
  EXPECT_LT(Red(At(s, w / 2 + 100, 0)), 235);
  EXPECT_EQ(Red(At(s, 0, 0)), 0) << "far from the edge nothing changes";
  EXPECT_EQ(Red(At(s, w - 1, 0)), 255);
  cairo_surface_destroy(s);
}

TEST(BlurTest, SpreadOverThreadsGivesTheSamePixels) {
  // Odd sizes, so the row and column bands do not divide evenly.
  const int w = 333, h = 517;
  // Every call rebuilds the same pseudo-random picture from seed 7, so `one` and `many` start
  // identical. Alpha is the top seed byte with 0x80 set (128 to 255), and the grey value is scaled
  // by alpha / 255, so it is a valid premultiplied pixel.
  auto make = [&] {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_surface_flush(s);
    uint32_t seed = 7;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        seed = seed * 1664525u + 1013904223u;
        uint32_t a = (seed >> 24) | 0x80;
        uint32_t c = ((seed >> 8) & 0xFF) * a / 255;
        uint32_t v = (a << 24) | (c << 16) | (c << 8) | c;
        std::memcpy(cairo_image_surface_get_data(s) +
                        static_cast<size_t>(y) * cairo_image_surface_get_stride(s) + x * 4,
                    &v, 4);
      }
    }
    // mark_dirty tells cairo the memory was written behind its back.
    cairo_surface_mark_dirty(s);
    return s;
  };
  // In the plain model below, radius 30 works on full-size pixels and 100 on 2 x 2 blocks, so more
  // than one path is exercised.
  for (int radius : {30, 100, ui::kBlurRadius}) {
    cairo_surface_t* one = make();
    cairo_surface_t* many = make();
    ui::BlurSurface(one, radius, 1);
    ui::BlurSurface(many, radius, 7);
    int differ = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uint32_t a = At(one, x, y), b = At(many, x, y);
        differ += a != b;
        // Premultiplied stays valid: no colour above its alpha.
        ASSERT_LE(Red(a), static_cast<int>(a >> 24)) << radius;
      }
    }
    EXPECT_EQ(differ, 0) << radius;
    cairo_surface_destroy(one);
    cairo_surface_destroy(many);
  }
}

// The blur written plainly, a channel at a time in doubles: the average of
// each f x f block, three rounded box passes each way with the edges
// repeated, and a bilinear growth back to the full size.
std::vector<double> PlainBlur(const std::vector<uint8_t>& in, int w, int h, int radius) {
  // Example: radius 200 gives f = 4 and box radius 200 / 4 / 3 = 16. Radius 90 gives f = 2 and r =
  // 15. Radius 20 gives f = 1 and r = 6.
  int f = radius >= 128 ? 4 : radius >= 64 ? 2 : 1;
  // A picture narrower or shorter than two blocks is blurred at full size.
  if (w < 2 * f || h < 2 * f) f = 1;
  const int r = std::max(1, radius / f / 3);
  // Ceiling division: with w = 203 and f = 2, sw = 102, and the last block is one column wide.
  const int sw = (w + f - 1) / f, sh = (h + f - 1) / f;
  std::vector<double> small(static_cast<size_t>(sw) * sh * 4);
  for (int sy = 0; sy < sh; ++sy) {
    for (int sx = 0; sx < sw; ++sx) {
      for (int c = 0; c < 4; ++c) {
        double sum = 0;
        int n = 0;
        for (int y = sy * f; y < std::min(h, sy * f + f); ++y) {
          for (int x = sx * f; x < std::min(w, sx * f + f); ++x, ++n) {
            sum += in[(y * w + x) * 4 + c];
          }
        }
        // `n` counts only the pixels inside the picture, so partial blocks at the right and bottom
        // average fewer values. Each average is rounded half up.
        small[(sy * sw + sx) * 4 + c] = std::floor(sum / n + 0.5);
      }
    }
  }
  // One box pass along every row (or every column), with a window of 2r + 1 samples. Indices past
  // either end are clamped to the edge sample, and each result is rounded half up.
  auto box = [&](bool rows) {
    std::vector<double> out(small.size());
    const int lines = rows ? sh : sw, len = rows ? sw : sh;
    for (int l = 0; l < lines; ++l) {
      for (int i = 0; i < len; ++i) {
        for (int c = 0; c < 4; ++c) {
          double sum = 0;
          for (int k = i - r; k <= i + r; ++k) {
            const int j = std::clamp(k, 0, len - 1);
            sum += small[((rows ? l * sw + j : j * sw + l)) * 4 + c];
          }
          out[((rows ? l * sw + i : i * sw + l)) * 4 + c] = std::floor(sum / (2 * r + 1) + 0.5);
        }
      }
    }
    // The pass result replaces `small`, so the next pass reads it.
    small = out;
  };
  for (int k = 0; k < 3; ++k) box(true);
  for (int k = 0; k < 3; ++k) box(false);
  // Without a downscale there is nothing to grow back.
  if (f == 1) return small;
  // Maps full-size index i to a position among block centres, then gives the two neighbouring
  // blocks and the weight of the second. With f = 2: i = 0 gives s = -0.25, clamped to block 0
  // with weight 0; i = 1 gives s = 0.25 and 25% of block 1; i = 2 gives s = 0.75. At the far end
  // the second index is clamped to n - 1.
  auto tap = [&](int i, int n) {
    const double s = (i + 0.5) / f - 0.5;
    int i0 = static_cast<int>(std::floor(s));
    double w1 = s - i0;
    if (i0 < 0) i0 = 0, w1 = 0;
    return std::tuple{std::min(i0, n - 1), std::min(i0 + 1, n - 1), w1};
  };
  std::vector<double> out(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    auto [y0, y1, wy] = tap(y, sh);
    for (int x = 0; x < w; ++x) {
      auto [x0, x1, wx] = tap(x, sw);
      for (int c = 0; c < 4; ++c) {
        auto at = [&](int sx, int sy) { return small[(sy * sw + sx) * 4 + c]; };
        // Bilinear mix: first across x in the two rows, then across y.
        out[(y * w + x) * 4 + c] = (at(x0, y0) * (1 - wx) + at(x1, y0) * wx) * (1 - wy) +
                                   (at(x0, y1) * (1 - wx) + at(x1, y1) * wx) * wy;
      }
    }
  }
  return out;
}

TEST(BlurTest, MatchesThePlainBlurWithinRounding) {
  // Colours that differ by channel, premultiplied, on sizes that leave
  // partial blocks at the right and bottom.
  const int w = 203, h = 141;
  std::vector<uint8_t> bytes(static_cast<size_t>(w) * h * 4);
  uint32_t seed = 99;
  for (size_t i = 0; i < bytes.size(); i += 4) {
    seed = seed * 1664525u + 1013904223u;
    // Alpha is the top seed byte with 0x40 set (64 to 255). Each colour channel takes a different
    // shift of the seed, so the three channels differ, and each is scaled by alpha / 255 to be
    // premultiplied.
    const uint32_t a = (seed >> 24) | 0x40;
    for (int c = 0; c < 3; ++c) {
      bytes[i + c] = static_cast<uint8_t>(((seed >> (c * 7)) & 0xFF) * a / 255);
    }
    bytes[i + 3] = static_cast<uint8_t>(a);
  }
  for (int radius : {20, 90, ui::kBlurRadius}) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_surface_flush(s);
    // Rows are copied one at a time because the surface stride may be wider than w x 4 bytes.
    for (int y = 0; y < h; ++y) {
      std::memcpy(cairo_image_surface_get_data(s) +
                      static_cast<size_t>(y) * cairo_image_surface_get_stride(s),
                  &bytes[static_cast<size_t>(y) * w * 4], static_cast<size_t>(w) * 4);
    }
    cairo_surface_mark_dirty(s);
    ui::BlurSurface(s, radius, 3);
    const std::vector<double> want = PlainBlur(bytes, w, h, radius);
    double worst = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint32_t v = At(s, x, y);
        for (int c = 0; c < 4; ++c) {
          // The word's byte c, taken as bits 8c up, is compared with channel c of the model. On a
          // little-endian machine that is byte c of the pixel in memory, the same byte this test
          // wrote from `bytes`.
          worst = std::max(worst, std::abs(((v >> (8 * c)) & 0xFF) - want[(y * w + x) * 4 + c]));
        }
      }
    }
    // The fast blur may differ from the model by at most one step in any channel.
    EXPECT_LE(worst, 1.0) << "radius " << radius;
    cairo_surface_destroy(s);
  }
}

// Each line of /proc/self/maps is one mapping of this process, so the count shows mappings that
// are made and not given back.
size_t MappingCount() {
  std::ifstream maps("/proc/self/maps");
  size_t n = 0;
  for (std::string line; std::getline(maps, line);) ++n;
  return n;
}

// Decoded pictures and frames live on pages mapped for each: cleared, on a
// huge-page boundary, and unmapped again with the surface.
TEST(MappedSurfaceTest, IsClearedAlignedAndGivenBack) {
  for (auto [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}, std::pair{1001, 777}}) {
    cairo_surface_t* s = pixmem::CreateMappedImageSurface(CAIRO_FORMAT_RGB24, w, h);
    ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_image_surface_get_width(s), w);
    ASSERT_EQ(cairo_image_surface_get_height(s), h);
    const uint8_t* px = cairo_image_surface_get_data(s);
    // 2 << 20 is 2 MiB, the huge-page size the surfaces are aligned to.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(px) % (uintptr_t{2} << 20), 0u) << w;
    const size_t bytes = static_cast<size_t>(cairo_image_surface_get_stride(s)) * h;
    size_t nonzero = 0;
    // Every byte up to stride x h must read as zero before anything is drawn.
    for (size_t i = 0; i < bytes; ++i) nonzero += px[i] != 0;
    EXPECT_EQ(nonzero, 0u) << w;
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Painting red and reading the last pixel shows the whole buffer is writable and that cairo
    // uses it as an ordinary image surface.
    EXPECT_EQ(At(s, w - 1, h - 1) & 0xFFFFFF, 0xFF0000u);
    cairo_surface_destroy(s);
  }
  // Small pictures stay with cairo's own memory.
  cairo_surface_t* small = pixmem::CreateMappedImageSurface(CAIRO_FORMAT_ARGB32, 16, 16);
  EXPECT_EQ(cairo_surface_status(small), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(small);
  // Fifty surfaces are made and destroyed; the count may grow by 2 at most, which leaves room for
  // mappings made by other parts of the process.
  const size_t before = MappingCount();
  for (int i = 0; i < 50; ++i) {
    cairo_surface_destroy(pixmem::CreateMappedImageSurface(CAIRO_FORMAT_RGB24, 1920, 1080));
  }
  EXPECT_LE(MappingCount(), before + 2) << "mappings kept after their surfaces";
}

// Full-screen pixel buffers too: a 2 MB boundary at their start, the
// values asked for, and their pages given back when they shrink or go.
TEST(PixelVectorTest, LargeBuffersStartOnAHugePageAndAreGivenBack) {
  const size_t before = MappingCount();
  for (int round = 0; round < 20; ++round) {
    pixmem::PixelVector v;
    for (size_t count : {size_t{1920} * 1080, size_t{3840} * 2160, size_t{1001} * 777}) {
      // The fill value carries the element count: 3840 x 2160 = 8,294,400 fits in the low 24 bits,
      // so the alpha byte stays 0xFF. The first and last elements show every element was written.
      pixmem::AssignHuge(v, count, 0xFF000000u | static_cast<uint32_t>(count));
      ASSERT_EQ(v.size(), count);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(v.data()) % (uintptr_t{2} << 20), 0u) << count;
      EXPECT_EQ(v.front(), 0xFF000000u | static_cast<uint32_t>(count));
      EXPECT_EQ(v.back(), v.front());
    }
    // Copying a large buffer must also give an equal buffer.
    pixmem::PixelVector copy = v;  // mapped as well
    EXPECT_EQ(copy, v);
    // Shrinking to 16 elements is part of each round, so the shrink path is counted by the mapping
    // check.
    pixmem::AssignHuge(v, 16, 7);
    EXPECT_EQ(v.size(), 16u);
    // Swapping with an empty vector releases the storage at the end of each round.
    pixmem::PixelVector().swap(v);
  }
  EXPECT_LE(MappingCount(), before + 2) << "mappings kept after their buffers";
}

// Each test sets `monitor` to the size the loader should see, because the monitor query returns
// that member. The destructor removes the query again, so no later test sees it.
class ImageExtTest : public UiTest {
 protected:
  ImageExtTest() {
    ui::SetMonitorQuery([this](HWND) { return monitor; });
  }
  ~ImageExtTest() override { ui::SetMonitorQuery(nullptr); }

  // Writes `bytes` under the theme's test directory, creating it if needed, and returns the full
  // path that Load and the cache take.
  std::string Write(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(ThemeFile("test"));
    EXPECT_TRUE(vesk_test::WriteFile(ThemeFile("test/" + name), bytes));
    return ThemeFile("test/" + name);
  }
  // Loads straight through ImageFileLoader with no window handle, so the monitor comes from the
  // query.
  std::unique_ptr<ui::ImageInfo> Load(const std::string& path, bool fill = false,
                                      bool blur = false) {
    return ui::ImageFileLoader::Load(path, fill, nullptr, blur);
  }

  SIZE monitor{1920, 1080};
};

// Rows 0-217 red, 218-781 a green ramp, 782-999 blue: the rows a fill of
// 1000 x 1000 onto 1920 x 1080 keeps are exactly the ramp.
uint32_t Banded(int, int y) {
  // The ramp's green is (y - 218) x 255 / 563: 0 at row 218 and 563 x 255 / 563 = 255 at row 781.
  if (y < 218) return 0xFFFF0000;
  if (y > 781) return 0xFF0000FF;
  return 0xFF000000 | (static_cast<uint32_t>((y - 218) * 255 / 563) << 8);
}

TEST_F(ImageExtTest, FillShowsOnlyTheCentralRowsOverTheWholeMonitor) {
  std::string path = Write("square.png", vesk_test::EncodePng(1000, 1000,
                                                              vesk_test::PngFormat::kRgba8,
                                                              Banded));
  auto img = Load(path, true);
  ASSERT_NE(img, nullptr);
  ASSERT_EQ(img->nX, 1920);
  ASSERT_EQ(img->nY, 1080);
  // One row in from each edge the sampling no longer reaches the cut rows:
  // no red above, no blue below, and the ramp runs from its start to its end.
  for (int x : {0, 960, 1919}) {
    // Rows 1 and 1078 are one row in from the top and bottom of the filled picture.
    uint32_t top = At(img->Surface(), x, 1), bottom = At(img->Surface(), x, 1078);
    EXPECT_EQ(Red(top), 0) << x;
    EXPECT_LE(Green(top), 1) << x;
    EXPECT_EQ(Blue(bottom), 0) << x;
    EXPECT_GE(Green(bottom), 254) << x;
    // Monitor row 540 lands near source row 218 + 540 x 564 / 1080 = 500, whose green is (500 -
    // 218) x 255 / 563 = 127.
    EXPECT_NEAR(Green(At(img->Surface(), x, 540)), 127, 2) << x;
  }
  // Without the fill the picture is as it was.
  ui::GlobalImageCache::GetInstance()->Clear();
  auto plain = Load(path, false);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->nX, 1000);
  // The unfilled picture still starts in the red band.
  EXPECT_EQ(Red(At(plain->Surface(), 0, 0)), 255);
}

TEST_F(ImageExtTest, FillOnAPortraitMonitorCutsColumnsAndEqualAspectOnlyScales) {
  // The same bands across columns; with the monitor turned, the cut falls on the columns.
  std::string path = Write("cols.png", vesk_test::EncodePng(1000, 1000,
                                                            vesk_test::PngFormat::kRgba8,
                                                            [](int x, int y) { return Banded(y, x); }));
  monitor = SIZE{1080, 1920};
  auto img = Load(path, true);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->nX, 1080);
  EXPECT_EQ(img->nY, 1920);
  // Columns 1 and 1078 must be inside the kept ramp, so they show neither red nor blue.
  EXPECT_EQ(Red(At(img->Surface(), 1, 900)), 0);
  EXPECT_EQ(Blue(At(img->Surface(), 1078, 900)), 0);

  // 32 x 18 has the 16:9 ratio of 320 x 180, so the fill only scales, and both the red first
  // column and the blue last column survive.
  std::string wide = Write("wide.png", vesk_test::EncodePng(
                                           32, 18, vesk_test::PngFormat::kRgba8,
                                           [](int x, int) { return x < 16 ? 0xFFFF0000 : 0xFF0000FF; }));
  monitor = SIZE{320, 180};
  auto scaled = Load(wide, true);
  ASSERT_NE(scaled, nullptr);
  EXPECT_EQ(scaled->nX, 320);
  EXPECT_EQ(Red(At(scaled->Surface(), 0, 90)), 255) << "no column cut";
  EXPECT_EQ(Blue(At(scaled->Surface(), 319, 90)), 255);
}

TEST_F(ImageExtTest, FillWithoutAKnownMonitorKeepsThePictureAsItIs) {
  std::string path = Write("small.png", vesk_test::EncodePng(
                                            30, 20, vesk_test::PngFormat::kRgba8,
                                            [](int, int) { return 0xFF00FF00; }));
  // A zero or negative monitor side is one of the cases ComputeFillCrop refuses, and the picture
  // keeps its 30 x 20.
  for (SIZE m : {SIZE{0, 0}, SIZE{1920, 0}, SIZE{-1, 1080}}) {
    monitor = m;
    auto img = Load(path, true);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->nX, 30);
    EXPECT_EQ(img->nY, 20);
  }
}

TEST_F(ImageExtTest, JpegFilledFromAScaledDecodeMatchesTheFullOne) {
  // A smooth picture, so the scaled and the full decode agree closely.
  auto pixel = [](int x, int y) {
    // Red grows with x and green with y, so a pixel's colour tells which source pixel it came
    // from.
    return (static_cast<uint32_t>(x * 255 / 3999) << 16) |
           (static_cast<uint32_t>(y * 255 / 2999) << 8) | 0x40;
  };
  // The kept rows come from 4000 x 1080 / 1920 = 2250 rows, so (3000 - 2250) / 2 = 375 rows are
  // cut from the top and the bottom.
  std::string path = Write("big.jpg", vesk_test::EncodeJpeg(4000, 3000, 95, pixel));
  monitor = SIZE{1920, 1080};
  auto img = Load(path, true);
  ASSERT_NE(img, nullptr);
  ASSERT_EQ(img->nX, 1920);
  ASSERT_EQ(img->nY, 1080);
  // The fill keeps rows 375 to 2624 of the file, all its columns.
  struct Probe {
    int mx, my;
    double sx, sy;
  } probes[] = {{0, 0, 0, 375}, {1919, 1079, 3999, 2624}, {960, 540, 2000, 1500}};
  for (const auto& p : probes) {
    uint32_t v = At(img->Surface(), p.mx, p.my);
    // A tolerance of 3 covers JPEG loss and the resampling.
    EXPECT_NEAR(Red(v), p.sx * 255 / 3999, 3) << p.mx << "," << p.my;
    EXPECT_NEAR(Green(v), p.sy * 255 / 2999, 3) << p.mx << "," << p.my;
  }
  // With the blur the whole picture is decoded and blurred before the cut.
  ui::GlobalImageCache::GetInstance()->Clear();
  // Only the size of the blurred result is checked.
  auto blurred = Load(path, true, true);
  ASSERT_NE(blurred, nullptr);
  EXPECT_EQ(blurred->nX, 1920);
  EXPECT_EQ(blurred->nY, 1080);
}

// The threads of this process now.
int ThreadCount() {
  // Reads the thread count from the "Threads:" line of /proc/self/status, and gives -1 if no such
  // line is found.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 8, "Threads:") == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// Until a preload's thread has ended (its decode is done), at most 10 s.
void WaitForThreads(int count) {
  // Polls every millisecond until the count is back down to `count` or ten seconds have passed. It
  // returns either way and fails nothing itself.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ThreadCount() > count && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

class PreloadTest : public ImageExtTest {
 protected:
  // The cache is a process-wide instance, so it is emptied before and after each test and no
  // preload or picture carries over.
  PreloadTest() { cache->Clear(); }
  ~PreloadTest() override { cache->Clear(); }
  std::string Plain64x36(const std::string& name, uint32_t colour = 0xFF00FF00) {
    return Write(name, vesk_test::EncodePng(64, 36, vesk_test::PngFormat::kRgba8,
                                            [colour](int, int) { return colour; }));
  }
  // Preloads path and waits for the decode; then removes the file, so that
  // only the preload can give its picture.
  void PreloadAndRemove(const std::string& preloadPath, const std::string& file, bool fill,
                        bool blur) {
    // The thread count is taken before the preload starts, so the wait knows when the preload's
    // thread has ended.
    const int threads = ThreadCount();
    cache->Preload(preloadPath, fill, blur);
    WaitForThreads(threads);
    // With the file gone, a result can only come from the preload, and any fresh decode gives
    // nothing.
    std::filesystem::remove(file);
  }
  ui::GlobalImageCache* cache = ui::GlobalImageCache::GetInstance();
};

TEST_F(PreloadTest, TheFirstObtainOfThePathWithTheSameFlagsTakesThePictureWithoutDecodingAgain) {
  const std::string path = Plain64x36("pre.png");
  // 64 x 36 is 16:9 like 320 x 180, so the filled picture is 320 x 180.
  monitor = SIZE{320, 180};
  // The path as the window asks for it is the normalised one.
  PreloadAndRemove(ThemeFile("test/../test/./pre.png"), path, true, false);
  auto img = cache->Obtain(path, true, nullptr, false);
  ASSERT_NE(img, nullptr) << "decoded again from the removed file";
  EXPECT_EQ(img->nX, 320);
  EXPECT_EQ(img->nY, 180);
  EXPECT_EQ(Green(At(img->Surface(), 160, 90)), 255);
  // The second Obtain returns the very same object.
  EXPECT_EQ(cache->Obtain(path, true, nullptr, false), img) << "then cached as any other";

  // Asked for while its decode is still under way: the same picture, once.
  const std::string second = Plain64x36("second.png");
  // There is no wait here: the Obtain right after runs while the preload may still be decoding.
  cache->Preload(second, true, false);
  auto waited = cache->Obtain(second, true, nullptr, false);
  ASSERT_NE(waited, nullptr);
  EXPECT_EQ(waited->nX, 320);
}

TEST_F(PreloadTest, OtherFlagsOrAnotherMonitorSizeDecodeAsUsualAndDropThePreload) {
  struct Case {
    const char* what;
    bool fill, blur;
    SIZE monitorAtObtain;
  } cases[] = {
      {"without the fill", false, false, SIZE{320, 180}},
      {"blurred", true, true, SIZE{320, 180}},
      {"for a monitor of another size", true, false, SIZE{640, 360}},
  };
  for (const Case& c : cases) {
    const std::string path = Plain64x36("other.png");
    monitor = SIZE{320, 180};
    // Each case preloads with the fill and without the blur for a 320 x 180 monitor, then removes
    // the file.
    PreloadAndRemove(path, path, true, false);
    monitor = c.monitorAtObtain;
    // Flags or a monitor size that differ from the preload's send Obtain to the removed file,
    // which gives nothing.
    EXPECT_EQ(cache->Obtain(path, c.fill, nullptr, c.blur), nullptr)
        << c.what << ": the preload's picture was taken";
    // The preload went with that first request: a red file now gives red.
    Plain64x36("other.png", 0xFFFF0000);
    monitor = SIZE{320, 180};
    // The flags and size now match the preload; red shows the decode came from the new file and
    // the preload is gone.
    auto img = cache->Obtain(path, true, nullptr, false);
    ASSERT_NE(img, nullptr) << c.what;
    EXPECT_EQ(Red(At(img->Surface(), 160, 90)), 255) << c.what;
    // The cache is emptied between cases, so each one starts without the previous case's red
    // picture.
    cache->Clear();
  }
}

TEST_F(ImageExtTest, FlagsTakeOnlyTheValueTrue) {
  struct Case {
    const char16_t* value;
    bool want;
  } cases[] = {{u"true", true}, {u"True", false}, {u"1", false}, {u"", false}, {u"TRUE", false}};
  for (const auto& c : cases) {
    // A fresh control for each value, so no earlier value carries over.
    ui::Control control;
    control.ApplyXmlAttribute(u"fillbk", c.value);
    control.ApplyXmlAttribute(u"bBlured", c.value);
    EXPECT_EQ(control.IsFillBackground(), c.want);
    EXPECT_EQ(control.IsBlurred(), c.want);
  }
  ui::Control control;
  control.ApplyXmlAttribute(u"fillbk", u"true");
  // A later value replaces an earlier one.
  control.ApplyXmlAttribute(u"fillbk", u"false");
  EXPECT_FALSE(control.IsFillBackground());
  control.ApplyXmlAttribute(u"FillBk", u"true");
  EXPECT_FALSE(control.IsFillBackground()) << "the name is case-sensitive";
}

TEST_F(ImageExtTest, HalvedNamesLoadAtHalfSizeWhateverTheFlags) {
  auto solid = [](int, int) { return 0xFF336699u; };
  for (const char* name : {"refresh_nor.png", "refresh_hov.png", "chat_tips_bk.png"}) {
    // 41 x 30 halves to 20 x 15, with the odd width rounded down.
    std::string path = Write(name, vesk_test::EncodePng(41, 30, vesk_test::PngFormat::kRgba8, solid));
    // The fill and the blur are both off and then both on, and the size stays half either way.
    for (bool flags : {false, true}) {
      auto img = Load(path, flags, flags);
      ASSERT_NE(img, nullptr) << name;
      EXPECT_EQ(img->nX, 20) << name;
      EXPECT_EQ(img->nY, 15) << name;
      // The colour is solid, so the halving must keep it exactly.
      EXPECT_EQ(At(img->Surface(), 10, 7), 0xFF336699u) << name;
    }
  }
  // A name outside the halved ones keeps its full size.
  std::string other = Write("refresh.png", vesk_test::EncodePng(40, 30, vesk_test::PngFormat::kRgba8, solid));
  EXPECT_EQ(Load(other)->nX, 40);
}

TEST_F(ImageExtTest, ControlsDrawWithFillBlurAndCenter) {
  // Left half green, right half blue.
  Write("halves2.png", vesk_test::EncodePng(200, 100, vesk_test::PngFormat::kRgba8,
                                            [](int x, int) { return x < 100 ? 0xFF00FF00 : 0xFF0000FF; }));
  // "plain" spans x 0 to 99; "center" has a left margin of 150, so it spans x 150 to 249.
  WriteSkin("ext.xml", R"(
    <Box name="root" bkcolor="#FF000000">
      <Control name="plain" width="100" height="100" bkimage="halves2.png"/>
      <Control name="center" width="100" height="100" margin="150,0,0,0"
               bkimage="file='halves2.png' bCenter='true'"/>
    </Box>)");
  TestWindow* w = Open(u"ext.xml");
  Host(w)->PaintPending();
  // Squeezed whole: green then blue, each half of the control.
  EXPECT_EQ(Host(w)->Pixel(10, 50), 0xFF00FF00u);
  EXPECT_EQ(Host(w)->Pixel(90, 50), 0xFF0000FFu);
  // Centre crop: columns 50-149 of the picture; the edge sits in the middle.
  EXPECT_EQ(Host(w)->Pixel(155, 50), 0xFF00FF00u);
  EXPECT_EQ(Host(w)->Pixel(195, 50), 0xFF00FF00u);
  EXPECT_EQ(Host(w)->Pixel(205, 50), 0xFF0000FFu);
  EXPECT_EQ(Host(w)->Pixel(245, 50), 0xFF0000FFu);
}

TEST_F(ImageExtTest, ABlurredAndASharpControlOfOneFileEachShowTheirOwnVariant) {
  Write("shared.png", vesk_test::EncodePng(40, 10, vesk_test::PngFormat::kRgba8,
                                           [](int x, int) { return x < 20 ? 0xFF000000 : 0xFFFFFFFF; }));
  // "sharp" sits 20 rows down and "sharp2" 40 rows down. Both share the file and the flags of each
  // other, and differ from "blurred" only by bBlured.
  WriteSkin("cache.xml", R"(
    <Box name="root">
      <Control name="blurred" width="40" height="10" bBlured="true" bkimage="shared.png"/>
      <Control name="sharp" width="40" height="10" margin="0,20,0,0" bkimage="shared.png"/>
      <Control name="sharp2" width="40" height="10" margin="0,40,0,0" bkimage="shared.png"/>
    </Box>)");
  TestWindow* w = Open(u"cache.xml");
  Host(w)->PaintPending();
  ui::Control* blurred = w->FindControl(u"blurred");
  ui::Control* sharp = w->FindControl(u"sharp");
  ASSERT_NE(blurred->BkImageAttribute().info, nullptr);
  ASSERT_NE(sharp->BkImageAttribute().info, nullptr);
  EXPECT_NE(blurred->BkImageAttribute().info, sharp->BkImageAttribute().info);
  EXPECT_EQ(sharp->BkImageAttribute().info, w->FindControl(u"sharp2")->BkImageAttribute().info)
      << "one decoded picture for the same variant";
  // Grey next to the edge only where the blur is asked for.
  const uint32_t nearEdge = Host(w)->Pixel(18, 5);
  EXPECT_GT(Red(nearEdge), 30);
  EXPECT_LT(Red(nearEdge), 225);
  // Row 25 lies in "sharp", where the edge stays hard.
  EXPECT_EQ(Host(w)->Pixel(18, 25), 0xFF000000u);
  EXPECT_EQ(Host(w)->Pixel(21, 25), 0xFFFFFFFFu);
}

// Windows on monitors of other sizes: each gets the file filled to its own
// monitor, and windows on monitors of one size share one picture, while any
// of them holds it. Names the fill does not apply to keep one picture.
TEST_F(ImageExtTest, EachMonitorSizeGetsItsOwnFilledPicture) {
  const auto field = vesk_test::DiscOnField(640, 360);
  const std::string disc = Write(
      "disc.png", vesk_test::EncodePng(640, 360, vesk_test::PngFormat::kRgba8,
                                       [&](int x, int y) { return 0xFF000000u | field(x, y); }));
  // The handles are only numbers that the monitor query compares: `square` gets 320 x 256, and
  // every other handle gets 640 x 360.
  const HWND wide = reinterpret_cast<HWND>(uintptr_t{1});
  const HWND square = reinterpret_cast<HWND>(uintptr_t{2});
  const HWND wide2 = reinterpret_cast<HWND>(uintptr_t{3});
  ui::SetMonitorQuery([&](HWND h) { return h == square ? SIZE{320, 256} : SIZE{640, 360}; });
  ui::GlobalImageCache* cache = ui::GlobalImageCache::GetInstance();
  cache->Clear();
  auto onWide = cache->Obtain(disc, true, wide, false);
  auto onSquare = cache->Obtain(disc, true, square, false);
  ASSERT_NE(onWide, nullptr);
  ASSERT_NE(onSquare, nullptr);
  EXPECT_EQ(onWide->nX, 640);
  EXPECT_EQ(onWide->nY, 360);
  ASSERT_EQ(onSquare->nX, 320);
  ASSERT_EQ(onSquare->nY, 256);
  // Round on both: the disc as wide as it is tall.
  for (const auto& img : {onWide, onSquare}) {
    // DiscExtent measures the disc across the whole image, and FilledDiscDiameter gives the size
    // the fill should make it on that monitor. A width equal to the height means the fill didn't
    // stretch the picture.
    const vesk_test::Extent e = vesk_test::DiscExtent(
        [&](int x, int y) { return At(img->Surface(), x, y) & 0xFFFFFF; }, 0, 0, img->nX, img->nY);
    const double want = vesk_test::FilledDiscDiameter(640, 360, img->nX, img->nY);
    EXPECT_NEAR(e.width, want, 2) << img->nX << "x" << img->nY;
    EXPECT_NEAR(e.height, want, 2) << img->nX << "x" << img->nY;
  }
  // `wide2` is another window on a monitor of the same size, so it gets the same picture.
  EXPECT_EQ(cache->Obtain(disc, true, wide2, false), onWide);
  EXPECT_EQ(cache->Obtain(disc, true, square, false), onSquare);
  EXPECT_NE(cache->Obtain(disc, true, wide, true), onWide) << "the blur is a variant of its own";
  EXPECT_NE(cache->Obtain(disc, false, wide, false), onWide) << "so is the unfilled picture";

  // A WebP file and a half-size name look the same on every monitor.
  const std::string webp =
      Write("still.webp", vesk_test::EncodeWebp(16, 8, {0}, 100, true,
                                                [](int, int, int) { return 0xFF00FF00; }));
  const std::string halved = Write("refresh_nor.png", vesk_test::EncodePng(
                                                          40, 30, vesk_test::PngFormat::kRgba8,
                                                          [](int, int) { return 0xFF336699u; }));
  for (const std::string& path : {webp, halved}) {
    // Blur and fill on, on the wide monitor first; the square monitor and the unfilled, windowless
    // request must then return this same object.
    auto one = cache->Obtain(path, true, wide, true);
    ASSERT_NE(one, nullptr) << path;
    EXPECT_EQ(cache->Obtain(path, true, square, false), one) << path;
    EXPECT_EQ(cache->Obtain(path, false, nullptr, false), one) << path;
  }
  cache->Clear();
}

// ---- WebP ----

TEST_F(ImageExtTest, WebpStillIsOneOpaqueFrameComposedOnBlack) {
  // The lambda takes frame, x, y. Columns 0 to 7 are opaque green and the others red with alpha
  // 0x80.
  std::string path = Write("still.webp", vesk_test::EncodeWebp(
                                             16, 8, {0}, 100, true,
                                             [](int, int x, int) { return x < 8 ? 0xFF00FF00 : 0x80FF0000; }));
  monitor = SIZE{1920, 1080};
  // The size stays 16 x 8 even though the monitor is 1920 x 1080 and both flags are on.
  auto img = Load(path, true, true);  // neither applies to WebP
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->nX, 16);
  EXPECT_EQ(img->nY, 8);
  EXPECT_EQ(img->FrameCount(), 1u);
  // The frame is composed on black, so it is kept without alpha in an RGB24 surface.
  EXPECT_FALSE(img->bAlphaChannel);
  EXPECT_EQ(cairo_image_surface_get_format(img->Surface()), CAIRO_FORMAT_RGB24);
  EXPECT_EQ(At(img->Surface(), 2, 2) & 0xFFFFFF, 0x00FF00u);
  // Half-transparent red over black.
  EXPECT_NEAR(Red(At(img->Surface(), 12, 2)), 128, 2);
  EXPECT_EQ(Green(At(img->Surface(), 12, 2)), 0);
}

TEST_F(ImageExtTest, WebpAnimationKeepsEveryFrameWithItsDuration) {
  const uint32_t colours[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
  // Frames start at 0, 100 and 250 ms in a 400 ms animation, so they last 100, 150 and 150 ms.
  std::string path = Write("anim.webp", vesk_test::EncodeWebp(
                                            24, 12, {0, 100, 250}, 400, true,
                                            [&](int f, int, int) { return colours[f]; }));
  auto img = Load(path);
  ASSERT_NE(img, nullptr);
  ASSERT_EQ(img->FrameCount(), 3u);
  EXPECT_EQ(img->frameDurations, (std::vector<int>{100, 150, 150}));
  for (size_t f = 0; f < 3; ++f) {
    EXPECT_EQ(At(img->Frame(f), 5, 5) & 0xFFFFFF, colours[f] & 0xFFFFFF) << f;
  }
  // The frame intervals as playback asks for them.
  ui::ImageAttribute attr;
  attr.SetImageString(u"anim.webp");
  attr.info = std::move(img);
  std::vector<int> intervals;
  // currentFrame 3 is past the last frame, and its interval is 0.
  for (attr.currentFrame = 0; attr.currentFrame < 4; ++attr.currentFrame) {
    intervals.push_back(attr.FrameInterval());
  }
  EXPECT_EQ(intervals, (std::vector<int>{100, 150, 150, 0}));
}

TEST_F(ImageExtTest, ShortFrameDurationsPlayAsOneHundredMilliseconds) {
  // Frames start at 0, 5 and 25 ms in 35 ms, so they last 5, 20 and 10 ms.
  std::string path = Write("fast.webp", vesk_test::EncodeWebp(
                                            8, 8, {0, 5, 25}, 35, true,
                                            [](int f, int, int) { return f == 1 ? 0xFF000000u : 0xFFFFFFFFu; }));
  auto img = Load(path);
  ASSERT_NE(img, nullptr);
  ASSERT_EQ(img->frameDurations, (std::vector<int>{5, 20, 10}));
  ui::ImageAttribute attr;
  attr.info = std::move(img);
  std::vector<int> intervals;
  for (attr.currentFrame = 0; attr.currentFrame < 3; ++attr.currentFrame) {
    intervals.push_back(attr.FrameInterval());
  }
  // Only the first frame's 5 ms is played as 100; the 20 and 10 ms frames keep their durations.
  EXPECT_EQ(intervals, (std::vector<int>{100, 20, 10}));
}

TEST_F(ImageExtTest, AnimatedBackgroundPlaysOnTheKitTimersWhilePainted) {
  const uint32_t colours[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
  Write("play.webp", vesk_test::EncodeWebp(20, 20, {0, 100, 250}, 400, true,
                                           [&](int f, int, int) { return colours[f]; }));
  WriteSkin("play.xml", R"(<Box name="root"><Control name="c" width="20" height="20" bkimage="play.webp"/></Box>)");
  TestWindow* w = Open(u"play.xml");
  auto shown = [&] {
    Host(w)->PaintPending();
    return Host(w)->Pixel(5, 5);
  };
  EXPECT_EQ(shown(), colours[0]);
  // Kit time advances by hand: at 99 ms frame 0 still shows, at 100 ms frame 1, at 250 ms frame 2,
  // and at 400 ms frame 0 again.
  m_ui.Advance(99);
  EXPECT_EQ(shown(), colours[0]);
  m_ui.Advance(1);
  EXPECT_EQ(shown(), colours[1]);
  m_ui.Advance(150);
  EXPECT_EQ(shown(), colours[2]);
  m_ui.Advance(150);
  EXPECT_EQ(shown(), colours[0]) << "loops";
  // Hidden, it is not painted, and no timer keeps running for it.
  w->FindControl(u"c")->SetVisible(false);
  Host(w)->PaintPending();
  // One paint after hiding, then the log is cleared, so the next thousand milliseconds show
  // whether anything still asks for a repaint.
  m_ui.Advance(100);
  Host(w)->PaintPending();
  Host(w)->ClearLog();
  m_ui.Advance(1000);
  EXPECT_TRUE(Host(w)->InvalidationLog().empty());
}

TEST_F(ImageExtTest, PathsOutsideAsciiOpenAsTheyAre) {
  const std::string webp = vesk_test::EncodeWebp(4, 4, {0}, 100, true,
                                                 [](int, int, int) { return 0xFF00FF00u; });
  const std::string jpeg = vesk_test::EncodeJpeg(4, 4, 90, [](int, int) { return 0x00FF00u; });
  // Names with CJK characters and a space, one WebP and one JPEG, loaded with the fill.
  for (auto [name, bytes] : {std::pair{"砚舟壁纸 静止.webp", webp}, {"壁纸.jpg", jpeg}}) {
    auto img = Load(Write(name, bytes), true);
    ASSERT_NE(img, nullptr) << name;
  }
}

// ---- the alpha flag ----

TEST_F(ImageExtTest, AlphaFlagFollowsTheFormatRules) {
  auto opaque = [](int, int) { return 0xFF204060u; };
  auto oneClear = [](int x, int y) { return x == 3 && y == 2 ? 0x00000000u : 0xFF204060u; };
  struct Case {
    const char* name;
    std::string bytes;
    bool alpha;
  } cases[] = {
      {"rgba_opaque.png", vesk_test::EncodePng(8, 8, vesk_test::PngFormat::kRgba8, opaque), false},
      {"rgba_clear.png", vesk_test::EncodePng(8, 8, vesk_test::PngFormat::kRgba8, oneClear), true},
      {"rgba16_opaque.png", vesk_test::EncodePng(8, 8, vesk_test::PngFormat::kRgba16, opaque), true},
      {"pal_opaque.png", vesk_test::EncodePng(8, 8, vesk_test::PngFormat::kPalette, opaque), false},
      {"pal_clear.png", vesk_test::EncodePng(8, 8, vesk_test::PngFormat::kPalette, oneClear), true},
      {"photo.jpg", vesk_test::EncodeJpeg(8, 8, 90, [](int, int) { return 0x204060u; }), false},
      {"clear.webp",
       vesk_test::EncodeWebp(8, 8, {0}, 100, true, [&](int, int x, int y) { return oneClear(x, y); }),
       false},
  };
  for (const auto& c : cases) {
    // An empty result means the encoder could not make the file.
    ASSERT_FALSE(c.bytes.empty()) << c.name;
    auto img = Load(Write(c.name, c.bytes));
    ASSERT_NE(img, nullptr) << c.name;
    EXPECT_EQ(img->bAlphaChannel, c.alpha) << c.name;
  }
}

// ---- damaged and oversized files ----

// An 8 x 8 JPEG whose frame header claims w x h.
std::string JpegClaiming(int w, int h) {
  std::string b = vesk_test::EncodeJpeg(8, 8, 50, [](int, int) { return 0x808080u; });
  // The first FF C0 marker starts a baseline frame header: two marker bytes, a two-byte length, a
  // precision byte, then height and width as big-endian 16-bit values at offsets 5 and 7. Without
  // one, the empty string makes the test's empty-bytes assertion fail.
  size_t sof = b.find("\xFF\xC0");
  if (sof == std::string::npos) return {};
  b[sof + 5] = static_cast<char>(h >> 8);
  b[sof + 6] = static_cast<char>(h & 0xFF);
  b[sof + 7] = static_cast<char>(w >> 8);
  b[sof + 8] = static_cast<char>(w & 0xFF);
  return b;
}

// An 8 x 8 PNG whose IHDR claims w x h (the CRC is left wrong: the size check
// comes first).
std::string PngClaiming(uint32_t w, uint32_t h) {
  std::string b = vesk_test::EncodePng(8, 8, vesk_test::PngFormat::kRgba8,
                                       [](int, int) { return 0xFF808080u; });
  // After the 8-byte PNG signature and the IHDR length and type, the big-endian width sits at byte
  // 16 and the height at byte 20.
  for (int i = 0; i < 4; ++i) {
    b[16 + i] = static_cast<char>(w >> (24 - 8 * i));
    b[20 + i] = static_cast<char>(h >> (24 - 8 * i));
  }
  return b;
}

// An animation of 8 x 8 frames whose container claims a w x h canvas.
std::string WebpCanvasClaiming(int w, int h, int frames = 2) {
  // Frames start 100 ms apart and alternate white and black.
  std::vector<int> starts;
  for (int i = 0; i < frames; ++i) starts.push_back(i * 100);
  std::string b = vesk_test::EncodeWebp(8, 8, starts, frames * 100, true,
                                        [](int f, int, int) { return f % 2 ? 0xFF000000u : 0xFFFFFFFFu; });
  // In the VP8X chunk, after the four-byte tag, the four-byte size and four bytes of flags, the
  // canvas width minus one and the height minus one follow as 24-bit little-endian values at
  // offsets 12 and 15.
  size_t vp8x = b.find("VP8X");
  if (vp8x == std::string::npos) return {};
  auto put24 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 3; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put24(vp8x + 12, static_cast<uint32_t>(w - 1));
  put24(vp8x + 15, static_cast<uint32_t>(h - 1));
  return b;
}

TEST_F(ImageExtTest, OversizedHeadersAreRefusedBeforeDecoding) {
  // A header of 30000 x 30000 in a file under 1000 bytes, so refusing it depends on the header
  // alone.
  const std::string jpeg = JpegClaiming(30000, 30000);
  ASSERT_LT(jpeg.size(), 1000u);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"claim.jpg", jpeg},
      {"wide.jpg", JpegClaiming(8193, 8)},
      {"many.jpg", JpegClaiming(8000, 4500)},  // 36,000,000 pixels
      {"claim.png", PngClaiming(30000, 30000)},
      {"wide.png", PngClaiming(100000, 1)},
      {"huge.png", PngClaiming(0xFFFFFFFFu, 0xFFFFFFFFu)},
      {"claim.webp", WebpCanvasClaiming(16000, 16000)},
      {"claim_webp.bin", WebpCanvasClaiming(9000, 100)},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.bytes.empty()) << c.name;
    auto start = std::chrono::steady_clock::now();
    // The fill and the blur are both asked for, and each refusal must still come within 200 ms.
    EXPECT_EQ(Load(Write(c.name, c.bytes), true, true), nullptr) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200)) << c.name;
  }
  // The limits themselves still decode.
  EXPECT_TRUE(ui::ImageSizeAllowed(8192, 4320));
  EXPECT_FALSE(ui::ImageSizeAllowed(8192, 4321));
  EXPECT_FALSE(ui::ImageSizeAllowed(8193, 1));
}

// The platform's log lines while a test collects them.
std::vector<std::string> g_logged;
// Installed with vlog::SetSink while a test runs; it keeps only each line's text.
void Collect(vlog::Level, const char*, int, const char* text) { g_logged.push_back(text); }

size_t CountScans(const std::string& jpeg) {
  // Counts FF DA byte pairs, the start-of-scan marker that opens each scan.
  size_t n = 0;
  for (size_t i = 0; i + 1 < jpeg.size(); ++i) n += jpeg[i] == '\xFF' && jpeg[i + 1] == '\xDA';
  return n;
}

TEST_F(ImageExtTest, ProgressiveJpegsPastTheScanLimitGiveNoImage) {
  auto grey = [](int x, int y) { return static_cast<uint32_t>(((x * 13 + y * 7) & 0xFF) << 8); };
  struct Case {
    int bitPlanes;
    size_t scans;  // 0: libjpeg's usual script
    bool decodes;
  } cases[] = {{0, 0, true}, {7, 448, true}, {8, 512, false}, {11, 704, false}};
  vlog::SetSink(Collect);
  int n = 0;
  for (const Case& c : cases) {
    const std::string bytes = vesk_test::EncodeProgressiveJpeg(24, 16, c.bitPlanes, grey);
    if (c.scans > 0) {
      ASSERT_EQ(CountScans(bytes), c.scans);
    }
    g_logged.clear();
    auto start = std::chrono::steady_clock::now();
    // Each case writes a file of its own name.
    auto img = Load(Write("progressive" + std::to_string(n++) + ".jpg", bytes));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500)) << c.scans;
    if (c.decodes) {
      ASSERT_NE(img, nullptr) << c.scans;
      EXPECT_EQ(img->nX, 24);
      EXPECT_EQ(img->nY, 16);
      // A decoded file must leave the log empty.
      EXPECT_TRUE(g_logged.empty()) << g_logged.front();
    } else {
      EXPECT_EQ(img, nullptr) << c.scans;
      ASSERT_FALSE(g_logged.empty()) << c.scans;
      // A refusal must log exactly this line.
      EXPECT_EQ(g_logged.front(), "jpeg of more than 500 scans refused");
    }
  }
  vlog::SetSink(nullptr);
}

TEST_F(ImageExtTest, AnimationsPastTheDecodedMemoryLimitAreRefused) {
  // 4000 x 4000 x 4 bytes is 64 MB a frame: five frames are past 256 MiB
  // (small frames on a large canvas, as a hostile file would claim it).
  std::string five = WebpCanvasClaiming(4000, 4000, 5);
  ASSERT_FALSE(five.empty());
  EXPECT_EQ(Load(Write("five.webp", five)), nullptr);
  std::string four = WebpCanvasClaiming(4000, 4000, 4);
  auto fourImage = Load(Write("four.webp", four));
  ASSERT_NE(fourImage, nullptr) << "256 MB of frames still decode";
  EXPECT_EQ(fourImage->FrameCount(), 4u);
  fourImage.reset();
  auto start = std::chrono::steady_clock::now();
  // The decoder, called directly on the five-frame file, must also fail fast and leave no frames
  // behind.
  ui::WebpAnimation anim;
  EXPECT_FALSE(ui::DecodeWebpAnimation(reinterpret_cast<const uint8_t*>(five.data()), five.size(),
                                       &anim));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(anim.frameCount, 0u);
  EXPECT_TRUE(anim.frames.empty());
  // The allocation refuses the same totals on its own.
  anim.canvasWidth = anim.canvasHeight = 4000;
  EXPECT_FALSE(ui::AllocWebpFrames(&anim, 5));
  EXPECT_TRUE(ui::AllocWebpFrames(&anim, 4));
  EXPECT_EQ(anim.frames.size(), 4u);
}

std::chrono::nanoseconds ThreadTime() {
  timespec t{};
  // CLOCK_THREAD_CPUTIME_ID counts only the CPU time of the calling thread, so a busy machine
  // doesn't stretch the measure.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

TEST_F(ImageExtTest, AnimationsOfTooManyFramesAreRefusedBeforeDecoding) {
  // One pixel a frame: far inside the memory limit, but libwebp's decoder
  // takes time that grows with the square of the frame count (80,000 frames
  // took seconds).
  struct Case {
    uint32_t frames;
    bool decodes;
  } cases[] = {{ui::kMaxWebpFrames, true}, {ui::kMaxWebpFrames + 1, false}, {80000, false}};
  vlog::SetSink(Collect);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    const std::string path = Write("frames" + std::to_string(c.frames) + ".webp",
                                   vesk_test::WebpOfRepeatedFrame(c.frames, 40));
    g_logged.clear();
    // The time this thread worked, whatever else the machine runs.
    const auto start = ThreadTime();
    auto img = Load(path);
    const auto took = ThreadTime() - start;
    if (c.decodes) {
      ASSERT_NE(img, nullptr);
      EXPECT_EQ(img->FrameCount(), c.frames);
      EXPECT_EQ(img->frameDurations.back(), 40);
      continue;
    }
    EXPECT_TRUE(img == nullptr);
    EXPECT_LT(took, std::chrono::milliseconds(500));
    // The log must hold this exact line, naming the frame count and the limit.
    EXPECT_NE(std::find(g_logged.begin(), g_logged.end(),
                        "webp of " + std::to_string(c.frames) + " frames refused: more than " +
                            std::to_string(ui::kMaxWebpFrames)),
              g_logged.end())
        << (g_logged.empty() ? "nothing logged" : g_logged.front());
  }
  vlog::SetSink(nullptr);
}

TEST_F(ImageExtTest, FrameDurationsHoldPastTheTimestampsWrap) {
  // 130 frames of 16,777,215 ms, the longest a frame may last: libwebp's
  // timestamps of the last frames are past 2^31 ms and wrap.
  auto img = Load(Write("long.webp", vesk_test::WebpOfRepeatedFrame(130, 16777215)));
  ASSERT_NE(img, nullptr);
  ASSERT_EQ(img->FrameCount(), 130u);
  EXPECT_EQ(img->frameDurations, std::vector<int>(130, 16777215));
}

TEST_F(ImageExtTest, DamagedFilesGiveNoImage) {
  const std::string jpeg = vesk_test::EncodeJpeg(64, 48, 90, [](int x, int y) {
    return static_cast<uint32_t>((x * 4) << 16 | (y * 5) << 8);
  });
  const std::string png = vesk_test::EncodePng(64, 48, vesk_test::PngFormat::kRgba8,
                                               [](int x, int) { return 0xFF000000u | x; });
  const std::string still = vesk_test::EncodeWebp(64, 48, {0}, 100, false,
                                                  [](int, int x, int) { return 0xFF000000u | x; });
  const std::string anim = vesk_test::EncodeWebp(
      64, 48, {0, 100, 200}, 300, true, [](int f, int x, int) { return 0xFF000000u | (x * f); });
  struct Source {
    const char* ext;
    const std::string* bytes;
  } sources[] = {{"jpg", &jpeg}, {"png", &png}, {"webp", &still}, {"webp", &anim}};
  int n = 0;
  // An empty file gives nothing.
  EXPECT_EQ(Load(Write("empty.jpg", "")), nullptr);
  for (const auto& src : sources) {
    const std::string& b = *src.bytes;
    ASSERT_FALSE(b.empty());
    // Truncations at many lengths, and bytes flipped in the middle.
    std::vector<std::string> damaged;
    // Lengths cut inside the headers and at fractions of the file. min keeps the small lengths
    // within a short file.
    for (size_t len : {size_t{0}, size_t{1}, size_t{4}, size_t{12}, size_t{20}, size_t{33},
                       b.size() / 4, b.size() / 2, b.size() - 8, b.size() - 1}) {
      damaged.push_back(b.substr(0, std::min(len, b.size())));
    }
    std::string flipped = b;
    // Every seventh byte of the middle third is inverted, which leaves the headers whole and
    // damages the coded data.
    for (size_t i = b.size() / 3; i < b.size() * 2 / 3; i += 7) flipped[i] = static_cast<char>(~flipped[i]);
    damaged.push_back(flipped);
    for (const std::string& d : damaged) {
      std::string name = "damaged" + std::to_string(n++) + "." + src.ext;
      auto start = std::chrono::steady_clock::now();
      // Each damaged file must give nothing within a second.
      EXPECT_EQ(Load(Write(name, d)), nullptr) << name << " of " << d.size() << " bytes";
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << name;
    }
  }
}

}  // namespace
}  // namespace ui_test
