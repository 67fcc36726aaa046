#include "platform/ui/blend_rows.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace ui {

namespace {

typedef uint8_t U8x16 __attribute__((vector_size(16)));
typedef uint16_t U16x16 __attribute__((vector_size(32)));
typedef uint32_t U32x4 __attribute__((vector_size(16)));

// x * f / 255, rounded as cairo's pixel loops round it.
inline uint32_t Mul255(uint32_t x, uint32_t f) {
  const uint32_t t = x * f + 128;
  return (t + (t >> 8)) >> 8;
}

// dst = (src with alpha 255) * m + under * (255 - m), each product over 255
// and rounded: an opaque pixel OVER under with the constant alpha m; under
// is dst itself, an opaque picture (underMask forces its alpha) or, null,
// transparency. With columns, the source of pixel i is src[columns[i]],
// else src[i]. Four pixels a step; the wider vector unit where the
// processor has it.
__attribute__((target_clones("avx2", "default"))) void LerpRow(uint32_t* dst,
                                                                const uint32_t* src,
                                                                const int* columns,
                                                                const uint32_t* under,
                                                                uint32_t underMask, size_t count,
                                                                uint16_t m) {
  const uint16_t im = static_cast<uint16_t>(255 - m);
  const U8x16 opaque = {0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF};
  const uint8_t um = static_cast<uint8_t>(underMask >> 24);
  const U8x16 forced = {0, 0, 0, um, 0, 0, 0, um, 0, 0, 0, um, 0, 0, 0, um};
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    U8x16 s, d = {};
    if (columns) {
      // Built in registers: a round trip through memory would stall.
      const U32x4 picked = {src[columns[i]], src[columns[i + 1]], src[columns[i + 2]],
                            src[columns[i + 3]]};
      s = (U8x16)picked;  // the same bits
    } else {
      std::memcpy(&s, src + i, sizeof s);
    }
    s |= opaque;
    // Mul255 lane by lane.
    U16x16 ts = __builtin_convertvector(s, U16x16) * m + 128;
    ts = (ts + (ts >> 8)) >> 8;
    if (under) {
      std::memcpy(&d, under + i, sizeof d);
      d |= forced;
      U16x16 td = __builtin_convertvector(d, U16x16) * im + 128;
      ts += (td + (td >> 8)) >> 8;
    }
    const U8x16 out = __builtin_convertvector(ts, U8x16);
    std::memcpy(dst + i, &out, sizeof out);
  }
  for (; i < count; ++i) {
    const uint32_t s = (columns ? src[columns[i]] : src[i]) | 0xFF000000u;
    const uint32_t d = under ? under[i] | underMask : 0;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      const uint32_t c = Mul255((s >> shift) & 0xFF, m) + Mul255((d >> shift) & 0xFF, im);
      out |= c << shift;
    }
    dst[i] = out;
  }
}

const uint32_t* BeneathRow(const Beneath& b, int x, int y) {
  if (!b.pixels) return nullptr;
  return reinterpret_cast<const uint32_t*>(b.pixels + static_cast<size_t>(y + b.dy) * b.stride) +
         (x + b.dx);
}

// The source index of a destination pixel: the one under its centre, the
// lower one where the centre falls on a border (as cairo picks it).
inline int Nearest(int offset, int sourceLength, int destLength) {
  const int64_t at =
      ((2 * static_cast<int64_t>(offset) + 1) * sourceLength - 1) / (2 * destLength);
  return static_cast<int>(std::clamp<int64_t>(at, 0, sourceLength - 1));
}

}  // namespace

void BlendOpaqueScaled(uint8_t* dst, int dstStride, const RECT& clip, const RECT& dest,
                       const uint8_t* src, int srcStride, const RECT& source, uint8_t alpha,
                       const Beneath* beneath) {
  if (RectEmpty(clip) || RectEmpty(dest) || RectEmpty(source) || alpha == 0) return;
  const int sw = source.width(), sh = source.height();
  const int dw = dest.width(), dh = dest.height();
  const size_t cw = static_cast<size_t>(clip.width());
  const bool sameColumns = sw == dw;
  thread_local std::vector<int> columnBuffer;
  if (!sameColumns && columnBuffer.size() < cw) columnBuffer.resize(cw);
  int* const columns = sameColumns ? nullptr : columnBuffer.data();
  if (columns) {
    for (size_t i = 0; i < cw; ++i) {
      columns[i] = source.left + Nearest(clip.left - dest.left + static_cast<int>(i), sw, dw);
    }
  }
  for (int y = clip.top; y < clip.bottom; ++y) {
    const int sy = source.top + Nearest(y - dest.top, sh, dh);
    const uint32_t* from =
        reinterpret_cast<const uint32_t*>(src + static_cast<size_t>(sy) * srcStride);
    if (!columns) from += source.left + (clip.left - dest.left);
    auto* to = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * dstStride) + clip.left;
    if (beneath) {
      LerpRow(to, from, columns, BeneathRow(*beneath, clip.left, y), 0xFF000000u, cw, alpha);
    } else {
      LerpRow(to, from, columns, to, 0, cw, alpha);
    }
  }
}

void FillFromBeneath(uint8_t* dst, int dstStride, const RECT& rect, const Beneath& beneath) {
  const size_t n = static_cast<size_t>(rect.width());
  for (int y = rect.top; y < rect.bottom; ++y) {
    auto* to = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * dstStride) + rect.left;
    const uint32_t* from = BeneathRow(beneath, rect.left, y);
    if (!from) {
      std::memset(to, 0, n * 4);
      continue;
    }
    for (size_t i = 0; i < n; ++i) to[i] = from[i] | 0xFF000000u;
  }
}

}  // namespace ui
