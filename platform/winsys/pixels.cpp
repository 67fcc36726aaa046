/*
 * Row loops over 32-bit premultiplied ARGB pixels: copies that force alpha to opaque, source-over
 * blending with SSE2 and a scalar tail, non-temporal copies that need StreamFence afterwards, and
 * nearest or bilinear scaling of a source rectangle. The scalers work out per-column source
 * indices once. They fill each destination row from those indices, then hand the finished row to
 * CopyOpaque or BlendOver.
 */
#include "platform/winsys/pixels.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace winsys::pixels {

void CopyOpaque(uint32_t* dst, const uint32_t* src, size_t count) {
  for (size_t i = 0; i < count; ++i) dst[i] = src[i] | 0xFF000000u;
}

namespace {

// One pixel, two channels at a time: (x * (255 - a) + 128) / 255 with the
// usual shift-and-add division.
inline uint32_t BlendPixel(uint32_t s, uint32_t d) {
  // ia is how much of dst shows through: a source alpha of 255 gives 0 and leaves only s, an alpha
  // of 0 gives 255.
  const uint32_t ia = 255u - (s >> 24);
  // Red and blue lie 16 bits apart, and each product plus 128 is at most 65153, so neither carries
  // into the other.
  uint32_t rb = (d & 0x00FF00FFu) * ia + 0x00800080u;
  // (x + (x >> 8)) >> 8 stands in for x / 255: for x = 255*255 + 128 = 65153 it gives (65153 +
  // 254) >> 8 = 255.
  rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
  uint32_t ag = ((d >> 8) & 0x00FF00FFu) * ia + 0x00800080u;
  // Alpha and green were shifted down for the multiply; masking with 0xFF00FF00 keeps the high
  // byte of each result, which already sits where the channel belongs, so no shift back is needed.
  ag = (ag + ((ag >> 8) & 0x00FF00FFu)) & 0xFF00FF00u;
  return s + (rb | ag);
}

}  // namespace

// The scan results are dropped; 0 and ~0 are the neutral starts for OR and AND.
void BlendOver(uint32_t* dst, const uint32_t* src, size_t count) {
  uint32_t any = 0, all = ~0u;
  BlendOverScan(dst, src, count, &any, &all);
}

// The results are folded into *anyOut and *allOut rather than stored, so several calls can gather
// one pair; the caller starts them at 0 and ~0. A final *allOut with top byte 0xFF means every
// source pixel was opaque.
void BlendOverScan(uint32_t* dst, const uint32_t* src, size_t count, uint32_t* anyOut,
                   uint32_t* allOut) {
  // Four pixels at a time in 16-bit lanes; runs of fully transparent or
  // fully opaque source pixels (most of a user-interface layer) skip the
  // arithmetic.
  const __m128i zero = _mm_setzero_si128();
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i c255 = _mm_set1_epi16(255);
  const __m128i c128 = _mm_set1_epi16(128);
  __m128i any = _mm_setzero_si128();
  __m128i all = _mm_set1_epi32(-1);
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    // Every source pixel goes into the OR and AND, including those the two shortcuts below skip.
    any = _mm_or_si128(any, s);
    all = _mm_and_si128(all, s);
    const __m128i a = _mm_and_si128(s, alpha);
    // All four alphas 0: dst is left as it is.
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(a, zero)) == 0xFFFF) continue;
    // All four alphas 255: the source replaces dst outright.
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(a, alpha)) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), s);
      continue;
    }
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    __m128i a16 = _mm_srli_epi32(s, 24);
    // Each pixel's alpha now fills both 16-bit halves of its lane, so ia holds 255 - a twice per
    // pixel, and unpacking ia against itself spreads it over all four channels of one pixel.
    a16 = _mm_or_si128(a16, _mm_slli_epi32(a16, 16));
    const __m128i ia = _mm_sub_epi16(c255, a16);
    const __m128i iaLo = _mm_unpacklo_epi32(ia, ia);
    const __m128i iaHi = _mm_unpackhi_epi32(ia, ia);
    // The bytes of two pixels are widened to 16 bits; 255*255 + 128 = 65153 still fits an unsigned
    // 16-bit lane, so mullo keeps the whole product.
    __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), iaLo), c128);
    __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), iaHi), c128);
    lo = _mm_srli_epi16(_mm_add_epi16(lo, _mm_srli_epi16(lo, 8)), 8);
    hi = _mm_srli_epi16(_mm_add_epi16(hi, _mm_srli_epi16(hi, 8)), 8);
    // packus narrows back to bytes, and the source is then added with per-byte saturation.
    const __m128i r = _mm_adds_epu8(s, _mm_packus_epi16(lo, hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), r);
  }
  alignas(16) uint32_t anyLanes[4], allLanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(anyLanes), any);
  _mm_store_si128(reinterpret_cast<__m128i*>(allLanes), all);
  uint32_t anyBits = anyLanes[0] | anyLanes[1] | anyLanes[2] | anyLanes[3];
  uint32_t allBits = allLanes[0] & allLanes[1] & allLanes[2] & allLanes[3];
  // The last 0 to 3 pixels go through BlendPixel; with count below 4 the vector loop never ran and
  // this handles everything.
  for (; i < count; ++i) {
    anyBits |= src[i];
    allBits &= src[i];
    dst[i] = BlendPixel(src[i], dst[i]);
  }
  *anyOut |= anyBits;
  *allOut &= allBits;
}

void StreamCopy(uint32_t* dst, const uint32_t* src, size_t count) {
  size_t i = 0;
  // _mm_stream_si128 needs a 16-byte-aligned address, so pixels are copied one at a time until dst
  // + i is aligned: a dst ending in 0x8 takes two. A dst that is not a multiple of 4 bytes never
  // aligns and is copied entirely here.
  while (i < count && (reinterpret_cast<uintptr_t>(dst + i) & 15) != 0) {
    dst[i] = src[i];
    ++i;
  }
  // Non-temporal stores; src needs no alignment, as it is read with loadu.
  for (; i + 4 <= count; i += 4) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
  }
  for (; i < count; ++i) dst[i] = src[i];
}

void StreamCopyOpaque(uint32_t* dst, const uint32_t* src, size_t count) {
  size_t i = 0;
  while (i < count && (reinterpret_cast<uintptr_t>(dst + i) & 15) != 0) {
    dst[i] = src[i] | 0xFF000000u;
    ++i;
  }
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  // Eight pixels and two stores per turn; the tail below then takes up to seven.
  for (; i + 8 <= count; i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 4));
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), _mm_or_si128(a, alpha));
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 4), _mm_or_si128(b, alpha));
  }
  for (; i < count; ++i) dst[i] = src[i] | 0xFF000000u;
}

// Orders the streaming stores before any later store; it is called once after the last stream
// copy.
void StreamFence() { _mm_sfence(); }

void Fill(uint32_t* dst, uint32_t value, size_t count) {
  for (size_t i = 0; i < count; ++i) dst[i] = value;
}

void ScaleOpaque(uint32_t* dst, size_t dstStride, int dx, int dy, int dw, int dh,
                 const uint32_t* src, size_t srcStride, int sx, int sy, int sw, int sh) {
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  std::vector<int> columns(static_cast<size_t>(dw));
  for (int x = 0; x < dw; ++x) {
    // The multiply is done in 64 bits, and adding sw/2 before dividing picks each destination
    // column's source column: sw = 3, dw = 2 gives sx and sx + 2.
    columns[x] = sx + static_cast<int>((static_cast<int64_t>(x) * sw + sw / 2) / dw);
    // The clamp keeps the index inside the source rectangle.
    if (columns[x] >= sx + sw) columns[x] = sx + sw - 1;
  }
  // -1 matches no row, so row 0 is always drawn from the source and the copy from d - dstStride
  // never runs at y = 0.
  int previous = -1;
  for (int y = 0; y < dh; ++y) {
    int row = sy + static_cast<int>((static_cast<int64_t>(y) * sh + sh / 2) / dh);
    if (row >= sy + sh) row = sy + sh - 1;
    const uint32_t* s = src + static_cast<size_t>(row) * srcStride;
    uint32_t* d = dst + static_cast<size_t>(dy + y) * dstStride + dx;
    if (row == previous) {  // enlarging: the row above is the same
      // The row above already holds this same source row, scaled and made opaque.
      std::memcpy(d, d - dstStride, static_cast<size_t>(dw) * 4);
      continue;
    }
    previous = row;
    // With dw == sw the table is the identity ((x*sw + sw/2)/sw = x), so the row is a plain opaque
    // copy.
    if (dw == sw) {
      CopyOpaque(d, s + sx, static_cast<size_t>(dw));
      continue;
    }
    for (int x = 0; x < dw; ++x) d[x] = s[columns[x]] | 0xFF000000u;
  }
}

namespace {

// Sample positions along one axis: the first source index and the weight
// (0-256) of the next one, pixel centres mapped onto pixel centres.
void SmoothTaps(int d, int s0, int s, std::vector<int>* index, std::vector<int>* weight) {
  index->resize(static_cast<size_t>(d));
  weight->resize(static_cast<size_t>(d));
  for (int i = 0; i < d; ++i) {
    // ((i + 0.5) * s / d - 0.5) in 1/256ths.
    int64_t pos = ((2 * static_cast<int64_t>(i) + 1) * s * 256) / (2 * static_cast<int64_t>(d)) - 128;
    // Destination pixels before the first source centre take the first pixel alone.
    if (pos < 0) pos = 0;
    // For d = 4, s = 2 the positions are -64, 64, 192 and 320, giving taps (0, 0), (0, 64), (0,
    // 192) and (1, 0).
    int at = static_cast<int>(pos >> 8);
    int w = static_cast<int>(pos & 255);
    // At or past the last source pixel the weight is dropped, so clamping the next index to the
    // last one never mixes in a pixel outside.
    if (at >= s - 1) {
      at = s - 1;
      w = 0;
    }
    (*index)[i] = s0 + at;
    (*weight)[i] = w;
  }
}

// Each channel's two products sum to at most 255*256 = 65280, which fits its 16-bit half, so the
// channel pairs never carry into each other; Lerp(x, x, w) returns x for any w.
inline uint32_t Lerp(uint32_t a, uint32_t b, uint32_t w) {
  // Two channels at a time: (a * (256 - w) + b * w) / 256.
  const uint32_t rb = ((a & 0x00FF00FFu) * (256 - w) + (b & 0x00FF00FFu) * w) >> 8;
  const uint32_t ag = (((a >> 8) & 0x00FF00FFu) * (256 - w) + ((b >> 8) & 0x00FF00FFu) * w) >> 8;
  return (rb & 0x00FF00FFu) | ((ag & 0x00FF00FFu) << 8);
}

}  // namespace

void ScaleSmooth(uint32_t* dst, size_t dstStride, int dw, int dh, const uint32_t* src,
                 size_t srcStride, int sx, int sy, int sw, int sh, bool blend) {
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  // The same size, and half the size (a mirror of a 4K video on a 1080p
  // monitor), come out as the taps below would make them, without them.
  const bool same = sw == dw && sh == dh;
  const bool half = sw == 2 * dw && sh == 2 * dh;
  // With sw = 2*dw, SmoothTaps would give tap 2i weight 128 ((2i+1)*256 - 128 = 512i + 128); with
  // equal sizes it gives tap i weight 0.
  if (same || half) {
    // Only the half case needs a row buffer; the same-size case reads the source row in place.
    std::vector<uint32_t> line(half ? static_cast<size_t>(dw) : 0);
    for (int y = 0; y < dh; ++y) {
      const uint32_t* r0 = src + static_cast<size_t>(sy + (half ? 2 * y : y)) * srcStride + sx;
      const uint32_t* out = r0;
      if (half) {
        const uint32_t* r1 = r0 + srcStride;
        for (int x = 0; x < dw; ++x) {
          // A 2x2 box average: each pair is averaged, then the two averages are averaged, and each
          // Lerp truncates.
          line[x] = Lerp(Lerp(r0[2 * x], r0[2 * x + 1], 128), Lerp(r1[2 * x], r1[2 * x + 1], 128), 128);
        }
        out = line.data();
      }
      // dst is the destination's top-left pixel, with no offset.
      uint32_t* d = dst + static_cast<size_t>(y) * dstStride;
      if (blend) {
        BlendOver(d, out, static_cast<size_t>(dw));
      } else {
        CopyOpaque(d, out, static_cast<size_t>(dw));
      }
    }
    return;
  }
  std::vector<int> cols, colW, rows, rowW;
  SmoothTaps(dw, sx, sw, &cols, &colW);
  SmoothTaps(dh, sy, sh, &rows, &rowW);
  const int lastCol = sx + sw - 1;
  const int lastRow = sy + sh - 1;
  std::vector<uint32_t> line(static_cast<size_t>(dw));
  for (int y = 0; y < dh; ++y) {
    const uint32_t* r0 = src + static_cast<size_t>(rows[y]) * srcStride;
    // On the last row the weight is 0, so r1 only has to stay inside the rectangle.
    const uint32_t* r1 = src + static_cast<size_t>(std::min(rows[y] + 1, lastRow)) * srcStride;
    const uint32_t wy = static_cast<uint32_t>(rowW[y]);
    for (int x = 0; x < dw; ++x) {
      const int c0 = cols[x];
      const int c1 = std::min(c0 + 1, lastCol);
      const uint32_t wx = static_cast<uint32_t>(colW[x]);
      // The two row samples are mixed across by wx, then together by wy.
      line[x] = Lerp(Lerp(r0[c0], r0[c1], wx), Lerp(r1[c0], r1[c1], wx), wy);
    }
    uint32_t* d = dst + static_cast<size_t>(y) * dstStride;
    if (blend) {
      BlendOver(d, line.data(), static_cast<size_t>(dw));
    } else {
      CopyOpaque(d, line.data(), static_cast<size_t>(dw));
    }
  }
}

}  // namespace winsys::pixels
