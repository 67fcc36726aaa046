#include "platform/ui/blend_rows.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/ui/wide_stores.h"

namespace ui {

namespace {

typedef uint8_t U8x16 __attribute__((vector_size(16)));
typedef uint16_t U16x16 __attribute__((vector_size(32)));

// x * f / 255, rounded as cairo's pixel loops round it.
inline uint32_t Mul255(uint32_t x, uint32_t f) {
  const uint32_t t = x * f + 128;
  return (t + (t >> 8)) >> 8;
}

// dst = (src with alpha 255) * m + under * (255 - m), each product over 255
// and rounded: an opaque pixel OVER under with the constant alpha m; under
// is dst itself, an opaque picture (underMask forces its alpha) or, null,
// transparency. Four pixels a step.
void LerpRowPlain(uint32_t* dst, const uint32_t* src, const uint32_t* under, uint32_t underMask,
                  size_t count, uint16_t m) {
  const uint16_t im = static_cast<uint16_t>(255 - m);
  const U8x16 opaque = {0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF};
  const uint8_t um = static_cast<uint8_t>(underMask >> 24);
  const U8x16 forced = {0, 0, 0, um, 0, 0, 0, um, 0, 0, 0, um, 0, 0, 0, um};
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    U8x16 s, d = {};
    std::memcpy(&s, src + i, sizeof s);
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
    const uint32_t s = src[i] | 0xFF000000u;
    const uint32_t d = under ? under[i] | underMask : 0;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      const uint32_t c = Mul255((s >> shift) & 0xFF, m) + Mul255((d >> shift) & 0xFF, im);
      out |= c << shift;
    }
    dst[i] = out;
  }
}

// out[i] = row[columns[i]]; row holds rowPixels readable pixels.
void PickColumnsPlain(uint32_t* out, const uint32_t* row, const int* columns, size_t count,
                      int = 0) {
  for (size_t i = 0; i < count; ++i) out[i] = row[columns[i]];
}

void OrRowPlain(uint32_t* dst, const uint32_t* src, size_t count, uint32_t mask, bool = false) {
  for (size_t i = 0; i < count; ++i) dst[i] = src[i] | mask;
}

#if defined(__x86_64__)

#define AVX2 __attribute__((target("avx2")))

// Mul255(x, f) is ((x * f + 128) * 257) >> 16, the high half of a 16-bit
// product: a multiply, an add and a high multiply a channel.
AVX2 inline __m256i Mul255x16(__m256i x, __m256i f) {
  return _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(x, f), _mm256_set1_epi16(128)),
                            _mm256_set1_epi16(257));
}

// LerpRowPlain eight pixels a step. The bytes are widened and narrowed
// within each 128-bit lane, so nothing crosses lanes.
AVX2 void LerpRowAvx2(uint32_t* dst, const uint32_t* src, const uint32_t* under,
                      uint32_t underMask, size_t count, uint16_t m) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i forced = _mm256_set1_epi32(static_cast<int>(underMask));
  const __m256i vm = _mm256_set1_epi16(static_cast<short>(m));
  const __m256i vim = _mm256_set1_epi16(static_cast<short>(255 - m));
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    s = _mm256_or_si256(s, opaque);
    __m256i lo = Mul255x16(_mm256_unpacklo_epi8(s, zero), vm);
    __m256i hi = Mul255x16(_mm256_unpackhi_epi8(s, zero), vm);
    if (under) {
      __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(under + i));
      d = _mm256_or_si256(d, forced);
      lo = _mm256_add_epi16(lo, Mul255x16(_mm256_unpacklo_epi8(d, zero), vim));
      hi = _mm256_add_epi16(hi, Mul255x16(_mm256_unpackhi_epi8(d, zero), vim));
    }
    // No channel's sum exceeds 255 (both products together are at most
    // 255 * 255 / 255), so the saturating narrowing truncates nothing.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_packus_epi16(lo, hi));
  }
  if (i < count) {
    LerpRowPlain(dst + i, src + i, under ? under + i : nullptr, underMask, count - i, m);
  }
}

// Where eight picks in a row lie within sixteen source pixels (a squeeze
// to no less than half, or a stretch), they are two loads and two
// permutations; elsewhere one by one (the processor's gather is slower).
AVX2 void PickColumnsAvx2(uint32_t* out, const uint32_t* row, const int* columns, size_t count,
                          int rowPixels) {
  const __m256i seven = _mm256_set1_epi32(7);
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const int base = columns[i];
    const int last = columns[i + 7];
    // Both loads stay inside the row.
    if (last - base >= 16 || base + 8 > rowPixels || last < 7) {
      PickColumnsPlain(out + i, row, columns + i, 8);
      continue;
    }
    const __m256i at = _mm256_sub_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns + i)), _mm256_set1_epi32(base));
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + base));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + last - 7));
    const __m256i fromA = _mm256_permutevar8x32_epi32(a, at);
    const __m256i fromB = _mm256_permutevar8x32_epi32(
        b, _mm256_sub_epi32(at, _mm256_set1_epi32(last - base - 7)));
    // Picks past the first load's eight come from the second.
    const __m256i second = _mm256_cmpgt_epi32(at, seven);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_blendv_epi8(fromA, fromB, second));
  }
  PickColumnsPlain(out + i, row, columns + i, count - i);
}

AVX2 void OrRowAvx2(uint32_t* dst, const uint32_t* src, size_t count, uint32_t mask,
                    bool stream = false) {
  const __m256i v = _mm256_set1_epi32(static_cast<int>(mask));
  size_t i = stream ? UnalignedHead(dst, count) : 0;
  OrRowPlain(dst, src, i, mask);
  for (; i + 16 <= count; i += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 8));
    StorePixels(dst + i, _mm256_or_si256(a, v), stream);
    StorePixels(dst + i + 8, _mm256_or_si256(b, v), stream);
  }
  OrRowPlain(dst + i, src + i, count - i, mask);
}

#undef AVX2

bool g_plainOnly = false;

}  // namespace

bool HasAvx2() {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return has && !g_plainOnly;
}

namespace {

#define CHOOSE(name, ...)                             \
  do {                                                \
    if (HasAvx2()) return name##Avx2(__VA_ARGS__);    \
    return name##Plain(__VA_ARGS__);                  \
  } while (0)
#else
#define CHOOSE(name, ...) return name##Plain(__VA_ARGS__)
#endif

}  // namespace

#if !defined(__x86_64__)
bool HasAvx2() { return false; }
#endif

namespace {

void LerpRow(uint32_t* dst, const uint32_t* src, const uint32_t* under, uint32_t underMask,
             size_t count, uint16_t m) {
  CHOOSE(LerpRow, dst, src, under, underMask, count, m);
}

void PickColumns(uint32_t* out, const uint32_t* row, const int* columns, size_t count,
                 int rowPixels) {
  CHOOSE(PickColumns, out, row, columns, count, rowPixels);
}

// dst = src with its alpha forced to 255; stream: past the caches.
void OpaqueRow(uint32_t* dst, const uint32_t* src, size_t count, bool stream) {
  CHOOSE(OrRow, dst, src, count, 0xFF000000u, stream);
}

#undef CHOOSE

// Runs narrower than this (in bytes) are fetched a few rows ahead: the
// processor's own prefetching needs long runs to catch on, and a strip or
// cell of a large picture is a short run on every row of it.
constexpr size_t kNarrowBytes = 4096;
constexpr int kRowsAhead = 6;

}  // namespace

void Prefetch(const uint8_t* p, size_t bytes) {
  for (size_t at = 0; at < bytes; at += 64) __builtin_prefetch(p + at);
  __builtin_prefetch(p + bytes - 1);
}

namespace {

const uint32_t* BeneathRow(const Beneath& b, int x, int y) {
  if (!b.pixels) return nullptr;
  return reinterpret_cast<const uint32_t*>(b.pixels + static_cast<size_t>(y + b.dy) * b.stride) +
         (x + b.dx);
}

void PrefetchBeneath(const Beneath& b, int x, int y, size_t bytes) {
  if (const uint32_t* row = BeneathRow(b, x, y)) {
    Prefetch(reinterpret_cast<const uint8_t*>(row), bytes);
  }
}

// The source index of a destination pixel: the one under its centre, the
// lower one where the centre falls on a border (as cairo picks it), for the
// offsets offset, offset + 1, ... in turn, without a division each (a
// division a row is a good part of a narrow strip's cost).
class NearestSteps {
 public:
  NearestSteps(int offset, int sourceLength, int destLength)
      : m_den(2 * static_cast<int64_t>(destLength)), m_last(sourceLength - 1) {
    const int64_t num = (2 * static_cast<int64_t>(offset) + 1) * sourceLength - 1;
    m_q = num / m_den;
    m_r = num % m_den;
    m_stepQ = 2 * static_cast<int64_t>(sourceLength) / m_den;
    m_stepR = 2 * static_cast<int64_t>(sourceLength) % m_den;
  }
  int Value() const { return static_cast<int>(std::clamp<int64_t>(m_q, 0, m_last)); }
  void Next() {
    m_q += m_stepQ;
    m_r += m_stepR;
    if (m_r >= m_den) {
      m_r -= m_den;
      ++m_q;
    }
  }

 private:
  int64_t m_den;
  int64_t m_last;
  int64_t m_q = 0, m_r = 0, m_stepQ = 0, m_stepR = 0;
};

}  // namespace

void UsePlainPixelLoops(bool plain) {
#if defined(__x86_64__)
  g_plainOnly = plain;
#else
  (void)plain;
#endif
}

void BlendOpaqueScaled(uint8_t* dst, int dstStride, const RECT& clip, const RECT& dest,
                       const uint8_t* src, int srcStride, const RECT& source, uint8_t alpha,
                       const Beneath* beneath) {
  if (RectEmpty(clip) || RectEmpty(dest) || RectEmpty(source) || alpha == 0) return;
  const int sw = source.width(), sh = source.height();
  const int dw = dest.width(), dh = dest.height();
  const size_t cw = static_cast<size_t>(clip.width());
  const bool sameColumns = sw == dw;
  // A squeezed or stretched picture takes its row's pixels into a buffer
  // first, once per source row; the blend then reads them in order.
  thread_local std::vector<int> columns;
  thread_local std::vector<uint32_t> picked;
  int firstColumn = source.left + (clip.left - dest.left);
  size_t sourceBytes = cw * 4;
  if (!sameColumns) {
    if (columns.size() < cw) columns.resize(cw);
    if (picked.size() < cw) picked.resize(cw);
    NearestSteps at(clip.left - dest.left, sw, dw);
    for (size_t i = 0; i < cw; ++i, at.Next()) columns[i] = source.left + at.Value();
    firstColumn = columns[0];
    sourceBytes = static_cast<size_t>(columns[cw - 1] - columns[0] + 1) * 4;
  }
  // A colour beneath is blended as a row of it.
  thread_local std::vector<uint32_t> colorRows;
  const uint32_t* colorRow = nullptr;
  if (beneath && !beneath->pixels && beneath->color != 0) {
    colorRows.assign(cw, beneath->color);
    colorRow = colorRows.data();
  }
  const bool narrow = cw * 4 < kNarrowBytes;
  int pickedRow = -1;
  NearestSteps rows(clip.top - dest.top, sh, dh);
  NearestSteps rowsAhead(clip.top - dest.top + kRowsAhead, sh, dh);
  for (int y = clip.top; y < clip.bottom; ++y, rows.Next(), rowsAhead.Next()) {
    if (narrow && y + kRowsAhead < clip.bottom) {
      const int ay = y + kRowsAhead;
      const int asy = source.top + rowsAhead.Value();
      Prefetch(src + static_cast<size_t>(asy) * srcStride + static_cast<size_t>(firstColumn) * 4,
               sourceBytes);
      Prefetch(dst + static_cast<size_t>(ay) * dstStride + static_cast<size_t>(clip.left) * 4,
               cw * 4);
      if (beneath) PrefetchBeneath(*beneath, clip.left, ay, cw * 4);
    }
    const int sy = source.top + rows.Value();
    const uint32_t* from =
        reinterpret_cast<const uint32_t*>(src + static_cast<size_t>(sy) * srcStride);
    if (sameColumns) {
      from += firstColumn;
    } else {
      if (sy != pickedRow) {
        PickColumns(picked.data(), from, columns.data(), cw, srcStride / 4);
        pickedRow = sy;
      }
      from = picked.data();
    }
    auto* to = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * dstStride) + clip.left;
    if (beneath) {
      const uint32_t* under = beneath->pixels ? BeneathRow(*beneath, clip.left, y) : colorRow;
      LerpRow(to, from, under, beneath->pixels ? 0xFF000000u : 0, cw, alpha);
    } else {
      LerpRow(to, from, to, 0, cw, alpha);
    }
  }
}

void FillFromBeneath(uint8_t* dst, int dstStride, const RECT& rect, const Beneath& beneath) {
  const size_t n = static_cast<size_t>(rect.width());
  const bool narrow = n * 4 < kNarrowBytes;
  const bool stream = n * 4 * static_cast<size_t>(rect.height()) >= kStreamBytes;
  for (int y = rect.top; y < rect.bottom; ++y) {
    auto* to = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * dstStride) + rect.left;
    const uint32_t* from = BeneathRow(beneath, rect.left, y);
    if (!from) {
      if (beneath.color == 0) {
        std::memset(to, 0, n * 4);
      } else {
        std::fill_n(to, n, beneath.color);
      }
      continue;
    }
    if (narrow && y + kRowsAhead < rect.bottom) {
      const int ay = y + kRowsAhead;
      Prefetch(dst + static_cast<size_t>(ay) * dstStride + static_cast<size_t>(rect.left) * 4,
               n * 4);
      PrefetchBeneath(beneath, rect.left, ay, n * 4);
    }
    OpaqueRow(to, from, n, stream);
  }
  if (stream) EndStreaming();
}

}  // namespace ui
