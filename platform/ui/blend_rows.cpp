#include "platform/ui/blend_rows.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace ui {

namespace {

typedef uint8_t U8x16 __attribute__((vector_size(16)));
typedef uint16_t U16x16 __attribute__((vector_size(32)));

// x * f / 255, rounded as cairo's pixel loops round it.
inline uint32_t Mul255(uint32_t x, uint32_t f) {
  const uint32_t t = x * f + 128;
  return (t + (t >> 8)) >> 8;
}

// dst = (src with alpha 255) * m + dst * (255 - m), each product over 255
// and rounded: an opaque pixel OVER dst with the constant alpha m. Four
// pixels a step; the wider vector unit where the processor has it.
__attribute__((target_clones("avx2", "default"))) void LerpRow(uint32_t* dst,
                                                                const uint32_t* src,
                                                                size_t count, uint16_t m) {
  const uint16_t im = static_cast<uint16_t>(255 - m);
  const U8x16 opaque = {0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF};
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    U8x16 s, d;
    std::memcpy(&s, src + i, sizeof s);
    std::memcpy(&d, dst + i, sizeof d);
    s |= opaque;
    // Mul255 lane by lane.
    U16x16 ts = __builtin_convertvector(s, U16x16) * m + 128;
    U16x16 td = __builtin_convertvector(d, U16x16) * im + 128;
    ts = (ts + (ts >> 8)) >> 8;
    td = (td + (td >> 8)) >> 8;
    const U8x16 out = __builtin_convertvector(ts + td, U8x16);
    std::memcpy(dst + i, &out, sizeof out);
  }
  for (; i < count; ++i) {
    const uint32_t s = src[i] | 0xFF000000u;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      const uint32_t c = Mul255((s >> shift) & 0xFF, m) + Mul255((dst[i] >> shift) & 0xFF, im);
      out |= c << shift;
    }
    dst[i] = out;
  }
}

// The source index of a destination pixel: the one under its centre.
inline int Nearest(int offset, int sourceLength, int destLength) {
  const int64_t at = ((2 * static_cast<int64_t>(offset) + 1) * sourceLength) / (2 * destLength);
  return static_cast<int>(std::min<int64_t>(at, sourceLength - 1));
}

}  // namespace

void BlendOpaqueScaled(uint8_t* dst, int dstStride, const RECT& clip, const RECT& dest,
                       const uint8_t* src, int srcStride, const RECT& source, uint8_t alpha) {
  if (RectEmpty(clip) || RectEmpty(dest) || RectEmpty(source) || alpha == 0) return;
  const int sw = source.width(), sh = source.height();
  const int dw = dest.width(), dh = dest.height();
  const size_t cw = static_cast<size_t>(clip.width());
  const bool sameColumns = sw == dw;
  thread_local std::vector<int> columns;
  thread_local std::vector<uint32_t> line;
  if (!sameColumns) {
    columns.resize(cw);
    line.resize(cw);
    for (size_t i = 0; i < cw; ++i) {
      columns[i] = source.left + Nearest(clip.left - dest.left + static_cast<int>(i), sw, dw);
    }
  }
  for (int y = clip.top; y < clip.bottom; ++y) {
    const int sy = source.top + Nearest(y - dest.top, sh, dh);
    const auto* row = reinterpret_cast<const uint32_t*>(src + static_cast<size_t>(sy) * srcStride);
    const uint32_t* from;
    if (sameColumns) {
      from = row + source.left + (clip.left - dest.left);
    } else {
      for (size_t i = 0; i < cw; ++i) line[i] = row[columns[i]];
      from = line.data();
    }
    auto* to = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * dstStride) + clip.left;
    LerpRow(to, from, cw, alpha);
  }
}

}  // namespace ui
