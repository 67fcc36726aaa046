// 4:2:0 to BGRA in 16-bit fixed point: values carry six bits of fraction,
// and each factor f is kept as f * 16384, applied as a rounding multiply of
// the value shifted left by 7 (mulhrs: (a * b + 2^14) >> 15), which gives
// value * f * 64. The one factor of 2 or more (blue from U, limited range)
// is kept less one, its value added apart. The plain loop computes exactly
// what the AVX2 loop does.

#include "platform/ultoplayer/yuv_rows.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstddef>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace ultoplayer {

namespace {

// Every field but yOffset is a factor times 16384. yOffset is the raw 8-bit luma black level: 16
// for limited range, 0 for full.
struct Factors {
  int16_t y, yOffset, rv, gu, gv, buLessOne;
};

Factors FactorsFor(bool bt709, bool full) {
  const double kr = bt709 ? 0.2126 : 0.299;
  const double kb = bt709 ? 0.0722 : 0.114;
  const double kg = 1.0 - kr - kb;
  const double ys = full ? 1.0 : 255.0 / 219.0;
  const double cs = full ? 1.0 : 255.0 / 224.0;
  auto q = [](double f) { return static_cast<int16_t>(std::lround(f * 16384)); };
  return {q(ys),
          static_cast<int16_t>(full ? 0 : 16),
          q(2 * (1 - kr) * cs),
          q(2 * (1 - kb) * kb / kg * cs),
          q(2 * (1 - kr) * kr / kg * cs),
          q(2 * (1 - kb) * cs - 1)};
}

const Factors& FactorsOf(const YuvPicture& p) {
  static const Factors table[4] = {FactorsFor(false, false), FactorsFor(false, true),
                                   FactorsFor(true, false), FactorsFor(true, true)};
  return table[(p.bt709 ? 2 : 0) + (p.fullRange ? 1 : 0)];
}

// Matches one lane of _mm256_mulhrs_epi16. For example, u = 100 gives a = 12800; with f = 16384
// (1.0), (12800*16384 + 16384) >> 15 = 6400, which is 100*64.
inline int Mulhrs(int a, int f) { return (a * f + (1 << 14)) >> 15; }
inline int Saturate16(int v) { return std::clamp(v, -32768, 32767); }
// Saturate16 mirrors the AVX2 saturating adds. The shift by 6 drops the fraction and the clamp
// mirrors packus.
inline uint8_t Channel(int v) { return static_cast<uint8_t>(std::clamp(Saturate16(v) >> 6, 0, 255)); }

// Tracing white, BT.601 limited with y = 235 and u = v = 128: Mulhrs(219<<7, 19077) = 16320, plus
// 32 gives 16352, and >>6 gives 255 in all three channels.
inline void Pixel(const Factors& k, int y, int u, int v, uint8_t* out) {
  u -= 128;
  v -= 128;
  const int luma = Mulhrs((y - k.yOffset) << 7, k.y) + 32;  // 32: rounds the final shift
  const int r = Mulhrs(v << 7, k.rv);
  const int g = Mulhrs(u << 7, k.gu) + Mulhrs(v << 7, k.gv);
  // Applies the full blue factor as u*(f-1)*64 + u*64. The AVX2 loop gets u*64 as its pre-shifted
  // u >> 1.
  const int b = Mulhrs(u << 7, k.buLessOne) + (u << 6);
  out[0] = Channel(luma + b);
  out[1] = Channel(luma - g);
  out[2] = Channel(luma + r);
  out[3] = 255;
}

// Row row/2 and column x/2 of chroma serve a 2x2 block of pixels. This handles whole rows, and the
// tail from `from` onward after the AVX2 loop.
inline void PlainRow(const Factors& k, const YuvPicture& p, int row, int from, uint8_t* out) {
  const uint8_t* y = p.planes[0] + ptrdiff_t(row) * p.strides[0];
  const uint8_t* u = p.planes[1] + ptrdiff_t(row / 2) * p.strides[1];
  const uint8_t* v = p.planes[2] + ptrdiff_t(row / 2) * p.strides[2];
  for (int x = from; x < p.width; ++x) Pixel(k, y[x], u[x / 2], v[x / 2], out + 4 * x);
}

#if defined(__x86_64__)
#define VESK_YUV_AVX2 1
#define AVX2 __attribute__((target("avx2")))

// Each chroma value for the two pixels it covers, in pixel order.
AVX2 inline void Widen(__m256i c, __m256i* first, __m256i* second) {
  const __m256i lo = _mm256_unpacklo_epi16(c, c);  // 0-3 | 8-11, each twice
  const __m256i hi = _mm256_unpackhi_epi16(c, c);  // 4-7 | 12-15
  *first = _mm256_permute2x128_si256(lo, hi, 0x20);
  *second = _mm256_permute2x128_si256(lo, hi, 0x31);
}

// Reads 16 chroma bytes, which cover 32 pixels, centred and pre-shifted like u << 7 in Pixel.
AVX2 inline __m256i Chroma(const uint8_t* at) {
  const __m256i c = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
  return _mm256_slli_epi16(_mm256_sub_epi16(c, _mm256_set1_epi16(128)), 7);
}

AVX2 inline __m256i Luma(__m128i y8, __m256i offset, __m256i factor, __m256i round) {
  const __m256i y16 = _mm256_sub_epi16(_mm256_cvtepu8_epi16(y8), offset);
  return _mm256_add_epi16(_mm256_mulhrs_epi16(_mm256_slli_epi16(y16, 7), factor), round);
}

// Saturating add or subtract, then packus clamps to 0..255, giving the same bytes as Channel.
AVX2 inline __m256i Channels(__m256i lumaA, __m256i lumaB, __m256i a, __m256i b, bool subtract) {
  const __m256i x = subtract ? _mm256_subs_epi16(lumaA, a) : _mm256_adds_epi16(lumaA, a);
  const __m256i y = subtract ? _mm256_subs_epi16(lumaB, b) : _mm256_adds_epi16(lumaB, b);
  // packus interleaves the halves: 0-7, 16-23 | 8-15, 24-31
  return _mm256_packus_epi16(_mm256_srai_epi16(x, 6), _mm256_srai_epi16(y, 6));
}

// kStream selects non-temporal stores, which need 32-byte-aligned addresses. The sfence at the end
// orders them before the caller reads the frame.
template <bool kStream>
AVX2 void Avx2Rows(const Factors& k, const YuvPicture& p, uint8_t* dst, int stride) {
  const __m256i ky = _mm256_set1_epi16(k.y), kyOffset = _mm256_set1_epi16(k.yOffset);
  const __m256i krv = _mm256_set1_epi16(k.rv), kgu = _mm256_set1_epi16(k.gu);
  const __m256i kgv = _mm256_set1_epi16(k.gv), kbu = _mm256_set1_epi16(k.buLessOne);
  const __m256i round = _mm256_set1_epi16(32), alpha = _mm256_set1_epi8(char(0xff));
  // Width rounded down to 32 pixels. For example, 1366 gives 1344, and the last 22 pixels go
  // through PlainRow.
  const int wide = p.width & ~31;
  for (int row = 0; row < p.height; ++row) {
    const uint8_t* ys = p.planes[0] + ptrdiff_t(row) * p.strides[0];
    const uint8_t* us = p.planes[1] + ptrdiff_t(row / 2) * p.strides[1];
    const uint8_t* vs = p.planes[2] + ptrdiff_t(row / 2) * p.strides[2];
    uint8_t* out = dst + ptrdiff_t(row) * stride;
    for (int x = 0; x < wide; x += 32) {
      const __m256i u = Chroma(us + x / 2), v = Chroma(vs + x / 2);
      __m256i r0, r1, g0, g1, b0, b1;
      Widen(_mm256_mulhrs_epi16(v, krv), &r0, &r1);
      Widen(_mm256_add_epi16(_mm256_mulhrs_epi16(u, kgu), _mm256_mulhrs_epi16(v, kgv)), &g0, &g1);
      Widen(_mm256_add_epi16(_mm256_mulhrs_epi16(u, kbu), _mm256_srai_epi16(u, 1)), &b0, &b1);
      const __m256i y8 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ys + x));
      const __m256i ya = Luma(_mm256_castsi256_si128(y8), kyOffset, ky, round);
      const __m256i yb = Luma(_mm256_extracti128_si256(y8, 1), kyOffset, ky, round);
      const __m256i R = Channels(ya, yb, r0, r1, false);
      const __m256i G = Channels(ya, yb, g0, g1, true);
      const __m256i B = Channels(ya, yb, b0, b1, false);
      const __m256i bgLo = _mm256_unpacklo_epi8(B, G), bgHi = _mm256_unpackhi_epi8(B, G);
      const __m256i raLo = _mm256_unpacklo_epi8(R, alpha), raHi = _mm256_unpackhi_epi8(R, alpha);
      const __m256i p0 = _mm256_unpacklo_epi16(bgLo, raLo);  // pixels 0-3 | 8-11
      const __m256i p1 = _mm256_unpackhi_epi16(bgLo, raLo);  // 4-7 | 12-15
      const __m256i p2 = _mm256_unpacklo_epi16(bgHi, raHi);  // 16-19 | 24-27
      const __m256i p3 = _mm256_unpackhi_epi16(bgHi, raHi);  // 20-23 | 28-31
      // Each permute joins matching lanes, so q[0..3] hold pixels 0-7, 8-15, 16-23 and 24-31 in
      // order.
      const __m256i q[4] = {_mm256_permute2x128_si256(p0, p1, 0x20), _mm256_permute2x128_si256(p0, p1, 0x31),
                            _mm256_permute2x128_si256(p2, p3, 0x20), _mm256_permute2x128_si256(p2, p3, 0x31)};
      __m256i* o = reinterpret_cast<__m256i*>(out + 4 * x);
      for (int i = 0; i < 4; ++i) {
        if (kStream) {
          _mm256_stream_si256(o + i, q[i]);
        } else {
          _mm256_storeu_si256(o + i, q[i]);
        }
      }
    }
    PlainRow(k, p, row, wide, out);
  }
  if (kStream) _mm_sfence();
}

#endif

}  // namespace

bool YuvAvx2Runs() {
#ifdef VESK_YUV_AVX2
  // Computed once. __builtin_cpu_init must run before __builtin_cpu_supports.
  static const bool runs = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return runs;
#else
  return false;
#endif
}

void YuvToBgra(const YuvPicture& p, uint8_t* dst, int stride, YuvLoops loops) {
  const Factors& k = FactorsOf(p);
#ifdef VESK_YUV_AVX2
  if (loops == YuvLoops::kAvx2 && YuvAvx2Runs()) {
    // Each store lands at dst + row*stride + 128*k, so 32-aligned dst and stride keep every
    // streaming store aligned. The stride of 64-aligned rows built in present.cpp passes this
    // test.
    const bool aligned = reinterpret_cast<uintptr_t>(dst) % 32 == 0 && stride % 32 == 0;
    if (aligned) {
      Avx2Rows<true>(k, p, dst, stride);
    } else {
      Avx2Rows<false>(k, p, dst, stride);
    }
    return;
  }
#endif
  (void)loops;
  for (int row = 0; row < p.height; ++row) PlainRow(k, p, row, 0, dst + ptrdiff_t(row) * stride);
}

bool DirectYuvPicture(const AVFrame* frame, YuvPicture* out) {
  // Without AVX2 the frame is refused, so the caller converts it through FFmpeg's scaler instead.
  if (!YuvAvx2Runs()) return false;
  const bool jpeg = frame->format == AV_PIX_FMT_YUVJ420P;
  if (frame->format != AV_PIX_FMT_YUV420P && !jpeg) return false;
  if (frame->width <= 0 || frame->height <= 0) return false;
  for (int i = 0; i < 3; ++i) {
    if (!frame->data[i] || frame->linesize[i] <= 0) return false;
    out->planes[i] = frame->data[i];
    out->strides[i] = frame->linesize[i];
  }
  out->width = frame->width;
  out->height = frame->height;
  out->bt709 = frame->colorspace == AVCOL_SPC_BT709;
  // YUVJ420P is always full range, whatever color_range says.
  out->fullRange = jpeg || frame->color_range == AVCOL_RANGE_JPEG;
  return true;
}

}  // namespace ultoplayer
