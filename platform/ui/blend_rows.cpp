#include "platform/ui/blend_rows.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/ui/sampling.h"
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

// Eight opaque source pixels (their top byte ignored) OVER eight under
// pixels (with underMask forced in) with the constant alpha m, or alone
// (times m) without under: LerpRowPlain's arithmetic. The bytes are widened
// and narrowed within each 128-bit lane, so nothing crosses lanes.
AVX2 inline __m256i Lerp8(__m256i s, __m256i d, bool under, __m256i forced, __m256i vm,
                          __m256i vim) {
  const __m256i zero = _mm256_setzero_si256();
  s = _mm256_or_si256(s, _mm256_set1_epi32(static_cast<int>(0xFF000000u)));
  __m256i lo = Mul255x16(_mm256_unpacklo_epi8(s, zero), vm);
  __m256i hi = Mul255x16(_mm256_unpackhi_epi8(s, zero), vm);
  if (under) {
    d = _mm256_or_si256(d, forced);
    lo = _mm256_add_epi16(lo, Mul255x16(_mm256_unpacklo_epi8(d, zero), vim));
    hi = _mm256_add_epi16(hi, Mul255x16(_mm256_unpackhi_epi8(d, zero), vim));
  }
  // No channel's sum exceeds 255 (both products together are at most
  // 255 * 255 / 255), so the saturating narrowing truncates nothing.
  return _mm256_packus_epi16(lo, hi);
}

AVX2 inline __m256i Load8(const uint32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The eight source pixels of a group from the source row.
AVX2 inline __m256i Pick8(const uint32_t* row, const OpaqueBlend::Group& g) {
  if (g.kind == 0) return Load8(row + g.a);
  const __m256i first = _mm256_permutevar8x32_epi32(
      Load8(row + g.a), Load8(reinterpret_cast<const uint32_t*>(g.fromA)));
  const __m256i second = _mm256_permutevar8x32_epi32(
      Load8(row + g.b), Load8(reinterpret_cast<const uint32_t*>(g.fromB)));
  return _mm256_blendv_epi8(first, second, Load8(reinterpret_cast<const uint32_t*>(g.fromSecond)));
}

// A row of a drawing, eight pixels a step: dst = the source pixels OVER
// under (dst itself, a row beneath or none) with the alpha m. The source
// pixels are row[0 ...] one by one, or, with groups, taken by them from the
// source row row (rows of at least eight pixels). A row not a multiple of
// eight ends with a step over its last eight pixels; where under is dst,
// its under pixels are read before anything is written, the source pixels
// still last, so that the rows are read in order (the processor's
// prefetching loses a run that starts at its end).
AVX2 void BlendRowAvx2(uint32_t* dst, const uint32_t* row, const OpaqueBlend::Group* groups,
                       const uint32_t* under, uint32_t underMask, size_t count, uint16_t m) {
  if (count < 8) {
    LerpRowPlain(dst, row, under, underMask, count, m);
    return;
  }
  const __m256i forced = _mm256_set1_epi32(static_cast<int>(underMask));
  const __m256i vm = _mm256_set1_epi16(static_cast<short>(m));
  const __m256i vim = _mm256_set1_epi16(static_cast<short>(255 - m));
  const size_t whole = count / 8 * 8;
  const size_t last = count - 8;
  const bool hasUnder = under != nullptr;
  const bool early = whole != count && under == dst;
  const __m256i underTail = early ? Load8(under + last) : _mm256_setzero_si256();
  for (size_t i = 0; i < whole; i += 8) {
    const __m256i s = groups ? Pick8(row, groups[i / 8]) : Load8(row + i);
    const __m256i d = hasUnder ? Load8(under + i) : s;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                        Lerp8(s, d, hasUnder, forced, vm, vim));
  }
  if (whole != count) {
    const __m256i s = groups ? Pick8(row, groups[whole / 8]) : Load8(row + last);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + last),
                        Lerp8(s, early ? underTail : hasUnder ? Load8(under + last) : s,
                              hasUnder, forced, vm, vim));
  }
}

// count pixels of colour at dst, streamed past the caches (the row's head
// before its first aligned pixel and its tail stored one by one).
AVX2 void StreamColorAvx2(uint32_t* dst, size_t count, uint32_t color) {
  const __m256i v = _mm256_set1_epi32(static_cast<int>(color));
  size_t i = UnalignedHead(dst, count);
  std::fill_n(dst, i, color);
  for (; i + 8 <= count; i += 8) StorePixels(dst + i, v, true);
  std::fill_n(dst + i, count - i, color);
}

// Streamed, the row's head before its first aligned pixel and its tail are
// stored one by one; else a row not a multiple of eight ends with a step
// over its last eight pixels (dst and src never overlap).
AVX2 void OrRowAvx2(uint32_t* dst, const uint32_t* src, size_t count, uint32_t mask,
                    bool stream = false) {
  if (count < 8) {
    OrRowPlain(dst, src, count, mask);
    return;
  }
  const __m256i v = _mm256_set1_epi32(static_cast<int>(mask));
  size_t i = stream ? UnalignedHead(dst, count) : 0;
  OrRowPlain(dst, src, i, mask);
  for (; i + 16 <= count; i += 16) {
    StorePixels(dst + i, _mm256_or_si256(Load8(src + i), v), stream);
    StorePixels(dst + i + 8, _mm256_or_si256(Load8(src + i + 8), v), stream);
  }
  if (stream) {
    OrRowPlain(dst + i, src + i, count - i, mask);
    return;
  }
  if (i + 8 <= count) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_or_si256(Load8(src + i), v));
    i += 8;
  }
  if (i < count) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + count - 8),
                        _mm256_or_si256(Load8(src + count - 8), v));
  }
}

#undef AVX2

#define AVX512 __attribute__((target("avx2,avx512f,avx512bw")))

AVX512 inline __m512i Mul255x32(__m512i x, __m512i f) {
  return _mm512_mulhi_epu16(_mm512_add_epi16(_mm512_mullo_epi16(x, f), _mm512_set1_epi16(128)),
                            _mm512_set1_epi16(257));
}

// Lerp8 for sixteen pixels (d: the under pixels, when under).
AVX512 inline __m512i Lerp16(__m512i s, __m512i d, bool under, __m512i forced, __m512i vm,
                             __m512i vim) {
  const __m512i zero = _mm512_setzero_si512();
  s = _mm512_or_si512(s, _mm512_set1_epi32(static_cast<int>(0xFF000000u)));
  __m512i lo = Mul255x32(_mm512_unpacklo_epi8(s, zero), vm);
  __m512i hi = Mul255x32(_mm512_unpackhi_epi8(s, zero), vm);
  if (under) {
    d = _mm512_or_si512(d, forced);
    lo = _mm512_add_epi16(lo, Mul255x32(_mm512_unpacklo_epi8(d, zero), vim));
    hi = _mm512_add_epi16(hi, Mul255x32(_mm512_unpackhi_epi8(d, zero), vim));
  }
  return _mm512_packus_epi16(lo, hi);
}

AVX512 inline __m512i Pick16(const uint32_t* row, const OpaqueBlend::Group16& g) {
  if (g.kind == 0) return _mm512_loadu_si512(row + g.a);
  const __m512i from = _mm512_loadu_si512(g.from);
  if (g.kind == 1) {
    return _mm512_permutex2var_epi32(_mm512_loadu_si512(row + g.a), from,
                                     _mm512_loadu_si512(row + g.b));
  }
  const __m512i first =
      _mm512_permutex2var_epi32(_mm512_loadu_si512(row + g.a), from,
                                _mm512_loadu_si512(row + g.a + 16));
  const __m512i second =
      _mm512_permutex2var_epi32(_mm512_loadu_si512(row + g.b), from,
                                _mm512_loadu_si512(row + g.b + 16));
  return _mm512_mask_blend_epi32(static_cast<__mmask16>(g.second), first, second);
}

// Sixteen pixels of a row from pixel at on: the source pixels (taken by
// groups[group], or row[at ...]) OVER under's (when under) with the alpha.
AVX512 inline __m512i BlendAt(const uint32_t* row, const OpaqueBlend::Group16* groups,
                              size_t group, const uint32_t* under, size_t at, __m512i forced,
                              __m512i vm, __m512i vim) {
  const __m512i s = groups ? Pick16(row, groups[group]) : _mm512_loadu_si512(row + at);
  return Lerp16(s, under ? _mm512_loadu_si512(under + at) : s, under != nullptr, forced, vm, vim);
}

// BlendRowAvx2 sixteen pixels a step, for rows of at least sixteen pixels.
// As there, a row not a multiple of sixteen ends with a step over its last
// sixteen (masked loads and stores are far slower), worked out first where
// under is dst; otherwise last, so that the rows are read in order (the
// processor's prefetching loses a run that starts at its end).
AVX512 void BlendRowAvx512(uint32_t* dst, const uint32_t* row,
                           const OpaqueBlend::Group16* groups, const uint32_t* under,
                           uint32_t underMask, size_t count, uint16_t m,
                           const OpaqueBlend::GroupSteps* steps = nullptr) {
  const __m512i forced = _mm512_set1_epi32(static_cast<int>(underMask));
  const __m512i vm = _mm512_set1_epi16(static_cast<short>(m));
  const __m512i vim = _mm512_set1_epi16(static_cast<short>(255 - m));
  const size_t whole = count / 16 * 16;
  const size_t last = count - 16;
  const bool early = whole != count && under == dst;
  const __m512i tail = early ? BlendAt(row, groups, whole / 16, under, last, forced, vm, vim)
                             : _mm512_setzero_si512();
  if (steps) {
    // The groups' loads at the places stepped here, the groups read for
    // their picks only; the last sixteen, where the row is not a multiple
    // of sixteen, as below. The steps are copied: the stores might alias
    // *steps, which would then be read again for every group.
    const NearestSteps::Raw by = steps->a;
    int64_t a = by.q, aRest = by.r, b = steps->b.q, bRest = steps->b.r;
    for (size_t i = 0; i < whole; i += 16) {
      const __m512i s = _mm512_permutex2var_epi32(_mm512_loadu_si512(row + a),
                                                  _mm512_loadu_si512(groups[i / 16].from),
                                                  _mm512_loadu_si512(row + b));
      _mm512_storeu_si512(dst + i, Lerp16(s, under ? _mm512_loadu_si512(under + i) : s,
                                          under != nullptr, forced, vm, vim));
      NearestSteps::Step(&a, &aRest, by);
      NearestSteps::Step(&b, &bRest, by);
    }
  } else {
    for (size_t i = 0; i < whole; i += 16) {
      _mm512_storeu_si512(dst + i, BlendAt(row, groups, i / 16, under, i, forced, vm, vim));
    }
  }
  if (whole != count) {
    _mm512_storeu_si512(
        dst + last, early ? tail : BlendAt(row, groups, whole / 16, under, last, forced, vm, vim));
  }
}

#undef AVX512

int g_loopsLimit = static_cast<int>(PixelLoops::kWidest);

// The widest pixel loops the processor has.
int ProcessorLoops() {
  static const int has = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") &&
                                                        __builtin_cpu_supports("avx512bw")
                              ? static_cast<int>(PixelLoops::kWidest)
                          : __builtin_cpu_supports("avx2") ? static_cast<int>(PixelLoops::kAvx2)
                                                           : static_cast<int>(PixelLoops::kPlain));
  return has;
}

// The same within the tests' limit.
int Loops() { return std::min(ProcessorLoops(), g_loopsLimit); }

}  // namespace

bool ProcessorRuns(PixelLoops loops) { return static_cast<int>(loops) <= ProcessorLoops(); }

bool HasAvx2() { return Loops() >= static_cast<int>(PixelLoops::kAvx2); }
bool HasAvx512() { return Loops() >= static_cast<int>(PixelLoops::kWidest); }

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
bool HasAvx512() { return false; }
bool ProcessorRuns(PixelLoops loops) { return loops == PixelLoops::kPlain; }
#endif

namespace {

// dst = src with its alpha forced to 255; stream: past the caches.
void OpaqueRow(uint32_t* dst, const uint32_t* src, size_t count, bool stream) {
  CHOOSE(OrRow, dst, src, count, 0xFF000000u, stream);
}

#undef CHOOSE

// A squeezed picture drawn row by row with the other pieces of a paint: its
// source rows are fetched this many of its rows ahead (a row of the paint
// apart each, so fewer).
constexpr int kSourceRowsAhead = 2;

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

// How a group of n picks c is fetched: one load (0), two loads of n within
// 2n source pixels, both inside the row (1), or neither (-1).
int GroupKind(const int* c, int n, int rowPixels) {
  bool contiguous = true;
  for (int k = 0; k < n; ++k) contiguous = contiguous && c[k] == c[0] + k;
  if (contiguous) return 0;
  return c[n - 1] - c[0] < 2 * n && c[0] + n <= rowPixels && c[n - 1] >= n - 1 ? 1 : -1;
}

}  // namespace

NearestSteps::NearestSteps(int64_t sample, int64_t unit, int last, int stride)
    : m_last(last) {
  // The sample itself is half a pixel on; a sample on a border takes the
  // pixel before it.
  const int64_t at = sample + kDen / 2 - 1;
  m_q = at >> 16;
  m_r = at & (kDen - 1);
  const int64_t step = unit * stride;
  m_stepQ = step >> 16;
  m_stepR = step & (kDen - 1);
}

void UsePlainPixelLoops(bool plain) {
  UsePixelLoops(plain ? PixelLoops::kPlain : PixelLoops::kWidest);
}

void UsePixelLoops(PixelLoops widest) {
#if defined(__x86_64__)
  g_loopsLimit = static_cast<int>(widest);
#else
  (void)widest;
#endif
}

OpaqueBlend::OpaqueBlend(const RECT& clip, const RECT& dest, const uint8_t* src, int srcStride,
                         SIZE picture, const RECT& source, uint8_t alpha, const Beneath* beneath,
                         bool pastTheCaches)
    : m_clip(RectEmpty(clip) || RectEmpty(dest) || RectEmpty(source) || alpha == 0
                 ? RECT{clip.left, clip.top, clip.left, clip.top}
                 : clip),
      m_src(src),
      m_srcStride(srcStride),
      m_alpha(alpha),
      m_hasBeneath(beneath != nullptr),
      m_beneath(beneath ? *beneath : Beneath{}),
#if defined(__x86_64__)
      m_loops(Loops()),
#else
      m_loops(static_cast<int>(PixelLoops::kPlain)),
#endif
      m_y(clip.top),
      m_firstColumn(source.left + (clip.left - dest.left)) {
  const size_t cw = static_cast<size_t>(m_clip.width());
  if (cw == 0) return;
  const Sampling s = CairoSampling(m_clip, dest, source);
  const int lastRow = picture.cy - 1;
  m_rows = NearestSteps(s.y, s.unitY, lastRow);
  m_rowsAhead = NearestSteps(s.y + kSourceRowsAhead * s.unitY, s.unitY, lastRow);
  m_farAhead = NearestSteps(s.y + kNarrowRowsAhead * s.unitY, s.unitY, lastRow);
  // Rows narrower than a wide step take the next narrower loops.
  if (m_loops == static_cast<int>(PixelLoops::kWidest) && cw < 16) {
    m_loops = static_cast<int>(PixelLoops::kAvx2);
  }
  if (beneath && !beneath->pixels && beneath->color != 0) m_colorRow.assign(cw, beneath->color);
  m_aheadFrom = m_firstColumn;
  if (source.width() == dest.width()) {
    m_aheadBytes = static_cast<int>(cw * 4);
    return;
  }
  m_squeezed = true;
  m_fetchAhead = pastTheCaches || source.height() != dest.height();
  // A squeezed or stretched picture: each pixel's column, the same on every row.
  m_columns.resize(cw);
  NearestSteps at(s.x, s.unitX, picture.cx - 1);
  // Whether the picks near the edges stay inside the picture (where a
  // strong stretch's rounding takes them past it, the edge pixel is taken).
  const bool inside = at.Unclamped() >= 0;
  for (size_t i = 0; i < cw; ++i, at.Next()) m_columns[i] = at.Value();
  const bool allInside =
      inside && NearestSteps(s.x + static_cast<int64_t>(cw - 1) * s.unitX, s.unitX, picture.cx - 1)
                        .Unclamped() < picture.cx;
  // Picks at uneven steps are loads the processor's own prefetching does
  // not see coming: the source rows' span is fetched a couple of rows ahead.
  m_aheadFrom = m_columns[0];
  m_aheadBytes = (m_columns[cw - 1] - m_columns[0] + 1) * 4;
  // The wide loops take a group's picks from two loads where they lie
  // within twice the group's width of source pixels (a squeeze to no less
  // than half, or a stretch), the AVX-512 loop from four within four times
  // its width (a squeeze to a quarter); rows squeezed further are picked
  // one by one into a row first (the processor's gather is slower).
  const int rowPixels = srcStride / 4;
  bool sparse = false;
  if (m_loops == static_cast<int>(PixelLoops::kWidest)) {
    bool stepped = true;
    // Sixteen pixels a group, and one for the last sixteen where the row is
    // not a multiple of sixteen.
    m_groups16.resize((cw + 15) / 16);
    for (size_t g = 0; g < m_groups16.size() && !sparse; ++g) {
      Group16& group = m_groups16[g];
      const int* c = m_columns.data() + std::min(g * 16, cw - 16);
      group.kind = GroupKind(c, 16, rowPixels);
      group.second = 0;
      if (group.kind >= 0) {
        group.a = c[0];
        group.b = c[15] - 15;
        for (int k = 0; k < 16; ++k) {
          group.from[k] = c[k] - group.a < 16 ? c[k] - group.a : 16 + c[k] - group.b;
        }
      } else if (c[15] - c[0] < 64 && rowPixels >= 32) {
        // Picks within 64 source pixels: 32 from a on, the rest among the
        // 32 up to c[15] (a and b kept inside the row).
        group.kind = 2;
        group.a = std::min(c[0], rowPixels - 32);
        group.b = std::max(0, c[15] - 31);
        for (int k = 0; k < 16; ++k) {
          const bool second = c[k] - group.a >= 32;
          group.from[k] = second ? c[k] - group.b : c[k] - group.a;
          group.second |= second ? 1 << k : 0;
        }
      }
      sparse = group.kind < 0;
      stepped = stepped && (group.kind == 0 || group.kind == 1);
    }
    if (sparse) m_groups16.clear();
    m_stepped = stepped && !sparse && allInside;
    if (m_stepped) {
      m_steps.a = NearestSteps(s.x, s.unitX, picture.cx - 1, 16).Unbounded();
      m_steps.b = NearestSteps(s.x + 15 * s.unitX, s.unitX, picture.cx - 1, 16).Unbounded();
      m_steps.b.q -= 15;
    }
  } else if (m_loops == static_cast<int>(PixelLoops::kAvx2) && cw >= 8) {
    // Eight pixels a group, and one for the last eight where the row is not
    // a multiple of eight.
    m_groups.resize((cw + 7) / 8);
    for (size_t g = 0; g < m_groups.size() && !sparse; ++g) {
      Group& group = m_groups[g];
      const int* c = m_columns.data() + std::min(g * 8, cw - 8);
      group.kind = GroupKind(c, 8, rowPixels);
      group.a = c[0];
      group.b = c[7] - 7;
      for (int k = 0; k < 8; ++k) {
        group.fromA[k] = c[k] - group.a;
        group.fromB[k] = c[k] - group.b;
        group.fromSecond[k] = c[k] - group.a > 7 ? -1 : 0;
      }
      sparse = group.kind < 0;
    }
    if (sparse) m_groups.clear();
  }
  if (m_groups.empty() && m_groups16.empty()) m_picked.resize(cw);
}

void OpaqueBlend::NextRow(uint8_t* dst, int dstStride, bool farAhead, bool sourceOnly) {
  const size_t cw = static_cast<size_t>(m_clip.width());
  if (cw == 0 || m_y >= m_clip.bottom) return;
  const int y = m_y++;
  const int sy = m_rows.Value();
  m_rows.Next();
  if (farAhead) {
    if (y + kNarrowRowsAhead < m_clip.bottom) {
      const int ay = y + kNarrowRowsAhead;
      if (!sourceOnly) {
        Prefetch(dst + static_cast<size_t>(ay) * dstStride + static_cast<size_t>(m_clip.left) * 4,
                 cw * 4);
        if (m_hasBeneath) PrefetchBeneath(m_beneath, m_clip.left, ay, cw * 4);
      }
      Prefetch(m_src + static_cast<size_t>(m_farAhead.Value()) * m_srcStride +
                   static_cast<size_t>(m_aheadFrom) * 4,
               static_cast<size_t>(m_aheadBytes));
    }
  } else if (m_fetchAhead && y + kSourceRowsAhead < m_clip.bottom) {
    Prefetch(m_src + static_cast<size_t>(m_rowsAhead.Value()) * m_srcStride +
                 static_cast<size_t>(m_aheadFrom) * 4,
             static_cast<size_t>(m_aheadBytes));
  }
  m_rowsAhead.Next();
  m_farAhead.Next();
  const uint32_t* row = reinterpret_cast<const uint32_t*>(m_src + static_cast<size_t>(sy) * m_srcStride);
  auto* to = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * dstStride) + m_clip.left;
  const uint32_t* under = to;
  uint32_t underMask = 0;
  if (m_hasBeneath) {
    if (m_beneath.pixels) {
      under = BeneathRow(m_beneath, m_clip.left, y);
      underMask = 0xFF000000u;
    } else {
      under = m_colorRow.empty() ? nullptr : m_colorRow.data();
    }
  }
  const uint32_t* from = row + m_firstColumn;
  if (m_squeezed && m_groups.empty() && m_groups16.empty()) {
    // Rows of a stretched picture repeat their source row: picked once.
    if (sy != m_pickedRow) {
      PickColumnsPlain(m_picked.data(), row, m_columns.data(), cw);
      m_pickedRow = sy;
    }
    from = m_picked.data();
  }
#if defined(__x86_64__)
  if (m_loops == static_cast<int>(PixelLoops::kWidest)) {
    if (m_groups16.empty()) {
      BlendRowAvx512(to, from, nullptr, under, underMask, cw, m_alpha);
    } else {
      BlendRowAvx512(to, row, m_groups16.data(), under, underMask, cw, m_alpha,
                     m_stepped ? &m_steps : nullptr);
    }
    return;
  }
  if (m_loops == static_cast<int>(PixelLoops::kAvx2)) {
    if (m_groups.empty()) {
      BlendRowAvx2(to, from, nullptr, under, underMask, cw, m_alpha);
    } else {
      BlendRowAvx2(to, row, m_groups.data(), under, underMask, cw, m_alpha);
    }
    return;
  }
#endif
  LerpRowPlain(to, from, under, underMask, cw, m_alpha);
}

void BlendOpaqueScaled(uint8_t* dst, int dstStride, const RECT& clip, const RECT& dest,
                       const uint8_t* src, int srcStride, SIZE picture, const RECT& source,
                       uint8_t alpha, const Beneath* beneath) {
  OpaqueBlend blend(clip, dest, src, srcStride, picture, source, alpha, beneath,
                    PastTheCaches(clip.width(), clip.height()));
  const bool narrow = static_cast<size_t>(blend.Clip().width()) * 4 < kNarrowBytes;
  for (int y = blend.Clip().top; y < blend.Clip().bottom; ++y) {
    blend.NextRow(dst, dstStride, narrow);
  }
}

void FillRowFromBeneath(uint8_t* dst, int dstStride, int left, int right, int y,
                        const Beneath& beneath, bool stream) {
  const size_t n = static_cast<size_t>(right - left);
  auto* to = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * dstStride) + left;
  if (const uint32_t* from = BeneathRow(beneath, left, y)) {
    OpaqueRow(to, from, n, stream);
#if defined(__x86_64__)
  } else if (stream && HasAvx2()) {
    StreamColorAvx2(to, n, beneath.color);
#endif
  } else if (beneath.color == 0) {
    std::memset(to, 0, n * 4);
  } else {
    std::fill_n(to, n, beneath.color);
  }
}

void PrefetchRowFromBeneath(const uint8_t* dst, int dstStride, int left, int right, int y,
                            const Beneath& beneath) {
  const size_t n = static_cast<size_t>(right - left) * 4;
  Prefetch(dst + static_cast<size_t>(y) * dstStride + static_cast<size_t>(left) * 4, n);
  PrefetchBeneath(beneath, left, y, n);
}

void FillFromBeneath(uint8_t* dst, int dstStride, const RECT& rect, const Beneath& beneath,
                     bool partOfLarge) {
  const size_t n = static_cast<size_t>(rect.width());
  const bool narrow = n * 4 < kNarrowBytes;
  const bool stream = partOfLarge || PastTheCaches(rect.width(), rect.height());
  for (int y = rect.top; y < rect.bottom; ++y) {
    if (beneath.pixels && narrow && y + kNarrowRowsAhead < rect.bottom) {
      const int ay = y + kNarrowRowsAhead;
      // Streamed rows are written without being read.
      if (stream) {
        PrefetchBeneath(beneath, rect.left, ay, n * 4);
      } else {
        PrefetchRowFromBeneath(dst, dstStride, rect.left, rect.right, ay, beneath);
      }
    }
    FillRowFromBeneath(dst, dstStride, rect.left, rect.right, y, beneath, stream);
  }
  if (stream) EndStreaming();
}

}  // namespace ui
