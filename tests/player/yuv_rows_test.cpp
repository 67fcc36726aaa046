// The player's own 4:2:0 to BGRA rows: the AVX2 loop against the plain one,
// both against FFmpeg's scaler, and neither writing outside the picture.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "platform/ultoplayer/yuv_rows.h"

namespace ultoplayer {
namespace {

constexpr uint8_t kGuard = 0xab;

// Planes with padding at the end of every row, filled by fill(plane, x, y).
struct Planes {
  std::vector<uint8_t> data[3];
  YuvPicture picture;
  template <typename Fill>
  Planes(int width, int height, bool bt709, bool full, Fill fill) {
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    const int w[3] = {width, cw, cw}, h[3] = {height, ch, ch};
    for (int i = 0; i < 3; ++i) {
      picture.strides[i] = w[i] + 7;
      data[i].assign(size_t(picture.strides[i]) * h[i] + 32, kGuard);  // the loop reads 32 at a time
      for (int y = 0; y < h[i]; ++y) {
        for (int x = 0; x < w[i]; ++x) data[i][size_t(y) * picture.strides[i] + x] = fill(i, x, y);
      }
      picture.planes[i] = data[i].data();
    }
    picture.width = width;
    picture.height = height;
    picture.bt709 = bt709;
    picture.fullRange = full;
  }
};

// A destination of the picture's size in rows stride apart, at offset bytes
// from a 64-byte boundary, the rest guarded.
struct Output {
  std::vector<uint8_t> storage;
  uint8_t* pixels;
  int stride;
  int width, height;
  Output(int w, int h, int strideBytes, int offset)
      : storage(size_t(strideBytes) * h + 128, kGuard), stride(strideBytes), width(w), height(h) {
    uint8_t* base = storage.data();
    base += (64 - reinterpret_cast<uintptr_t>(base) % 64) % 64;
    pixels = base + offset;
  }
  const uint8_t* At(int x, int y) const { return pixels + size_t(y) * stride + 4 * x; }
  // Bytes outside the rows' pixels that were written.
  int GuardsTouched() const {
    int touched = 0;
    for (size_t i = 0; i < storage.size(); ++i) {
      const ptrdiff_t at = storage.data() + i - pixels;
      const bool inside = at >= 0 && at / stride < height && at % stride < 4 * width;
      if (!inside && storage[i] != kGuard) ++touched;
    }
    return touched;
  }
};

uint8_t Random(std::mt19937* rng) { return static_cast<uint8_t>((*rng)() & 0xff); }

struct Case {
  int width, height;
  bool bt709, full;
};

std::string Name(const Case& c) {
  return std::to_string(c.width) + "x" + std::to_string(c.height) + (c.bt709 ? " 709" : " 601") +
         (c.full ? " full" : " limited");
}

const Case kCases[] = {
    {64, 32, false, false}, {64, 32, true, false}, {64, 32, false, true}, {64, 32, true, true},
    {37, 12, true, false},  {33, 2, false, false}, {1, 2, true, true},    {31, 5, false, true},
    {96, 3, true, false},   {1920, 1080, true, false},
};

TEST(YuvRowsTest, TheAvx2LoopWritesWhatThePlainLoopDoesAlignedOrNotAndNothingBeyond) {
  if (!YuvAvx2Runs()) GTEST_SKIP() << "this processor has no AVX2";
  for (const Case& c : kCases) {
    std::mt19937 rng(static_cast<unsigned>(c.width * 131 + c.height));
    Planes in(c.width, c.height, c.bt709, c.full, [&](int, int, int) { return Random(&rng); });
    // Aligned rows (written past the caches), then rows at an odd place.
    const int layouts[2][2] = {{((c.width * 4 + 31) / 32) * 32 + 32, 0}, {c.width * 4 + 12, 4}};
    for (const auto& layout : layouts) {
      Output plain(c.width, c.height, layout[0], layout[1]);
      Output wide(c.width, c.height, layout[0], layout[1]);
      YuvToBgra(in.picture, plain.pixels, plain.stride, YuvLoops::kPlain);
      YuvToBgra(in.picture, wide.pixels, wide.stride, YuvLoops::kAvx2);
      int differing = 0;
      for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < 4 * c.width; ++x) differing += plain.At(0, y)[x] != wide.At(0, y)[x];
      }
      EXPECT_EQ(differing, 0) << Name(c) << ", offset " << layout[1];
      EXPECT_EQ(plain.GuardsTouched(), 0) << Name(c);
      EXPECT_EQ(wide.GuardsTouched(), 0) << Name(c) << ", offset " << layout[1];
    }
  }
}

// The largest difference in any channel from FFmpeg's scaler converting the
// same planes (which for an even size takes each chroma sample as it is).
int LargestDifferenceFromTheScaler(const Planes& in, YuvLoops loops, int* opaque) {
  const YuvPicture& p = in.picture;
  Output ours(p.width, p.height, p.width * 4, 0);
  Output theirs(p.width, p.height, p.width * 4, 0);
  YuvToBgra(p, ours.pixels, ours.stride, loops);
  SwsContext* sws = sws_getContext(p.width, p.height, AV_PIX_FMT_YUV420P, p.width, p.height,
                                   AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws) return 256;
  sws_setColorspaceDetails(sws, sws_getCoefficients(p.bt709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT),
                           p.fullRange, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  uint8_t* dst[4] = {theirs.pixels, nullptr, nullptr, nullptr};
  int dstStride[4] = {theirs.stride, 0, 0, 0};
  const uint8_t* src[4] = {p.planes[0], p.planes[1], p.planes[2], nullptr};
  int srcStride[4] = {p.strides[0], p.strides[1], p.strides[2], 0};
  sws_scale(sws, src, srcStride, 0, p.height, dst, dstStride);
  sws_freeContext(sws);
  int largest = 0;
  *opaque = 1;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      for (int i = 0; i < 3; ++i) largest = std::max(largest, std::abs(ours.At(x, y)[i] - theirs.At(x, y)[i]));
      if (ours.At(x, y)[3] != 255) *opaque = 0;
    }
  }
  return largest;
}

TEST(YuvRowsTest, BothLoopsGiveWhatFFmpegsScalerGivesForEveryMatrixAndRangeAlsoAtTheExtremes) {
  std::vector<YuvLoops> loops = {YuvLoops::kPlain};
  if (YuvAvx2Runs()) loops.push_back(YuvLoops::kAvx2);
  // Every pixel a different (Y, U, V) of a grid that holds 0, 16, 128, 235
  // and 255, where a sum that wraps instead of saturating shows.
  const uint8_t levels[] = {0, 1, 16, 40, 100, 128, 160, 220, 235, 240, 254, 255};
  constexpr int n = sizeof levels;
  for (const Case& c : kCases) {
    // At an odd height the scaler blends the chroma rows; at an odd width
    // its last pixel is its own.
    if (c.height % 2 != 0 || c.width % 2 != 0) continue;
    std::mt19937 rng(7);
    Planes random(c.width, c.height, c.bt709, c.full, [&](int, int, int) { return Random(&rng); });
    Planes grid(c.width, c.height, c.bt709, c.full, [&](int plane, int x, int y) {
      const int cell = plane == 0 ? (x / 2) + (y / 2) * 7 : x + y * 7;
      return levels[(plane == 0 ? cell : plane == 1 ? cell / n : cell / (n * n)) % n];
    });
    for (YuvLoops l : loops) {
      for (const Planes* in : {&random, &grid}) {
        int opaque = 0;
        EXPECT_LE(LargestDifferenceFromTheScaler(*in, l, &opaque), 3)
            << Name(c) << (in == &grid ? " grid" : " random") << (l == YuvLoops::kAvx2 ? " AVX2" : " plain");
        EXPECT_EQ(opaque, 1) << Name(c);
      }
    }
  }
}

TEST(YuvRowsTest, BlackAndWhiteAreExactAtBothRanges) {
  struct Level {
    bool full;
    uint8_t y;
    uint8_t expected;
  };
  const Level levels[] = {{false, 16, 0}, {false, 235, 255}, {false, 0, 0}, {false, 255, 255},
                          {true, 0, 0},   {true, 255, 255},  {true, 128, 128}};
  for (bool bt709 : {false, true}) {
    for (const Level& level : levels) {
      Planes in(40, 2, bt709, level.full, [&](int plane, int, int) { return plane == 0 ? level.y : uint8_t(128); });
      for (YuvLoops l : {YuvLoops::kPlain, YuvLoops::kAvx2}) {
        Output out(40, 2, 160, 0);
        YuvToBgra(in.picture, out.pixels, out.stride, l);
        for (int x : {0, 39}) {
          for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(out.At(x, 1)[i], level.expected)
                << "Y " << int(level.y) << (level.full ? " full" : " limited") << " x " << x;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace ultoplayer
