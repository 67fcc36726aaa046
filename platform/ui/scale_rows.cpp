#include "platform/ui/scale_rows.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/ui/blend_rows.h"
#include "platform/ui/sampling.h"
#include "platform/ui/wide_stores.h"

namespace ui {

namespace {

// A sample position's two source pixels (the edge ones beyond the
// picture) and the weight of the second, of 128.
struct Pair {
  int first, second;
  int weight;
};

Pair PairAt(int64_t at, int last) {
  const int64_t whole = at >> 16;
  return Pair{static_cast<int>(std::clamp<int64_t>(whole, 0, last)),
              static_cast<int>(std::clamp<int64_t>(whole + 1, 0, last)),
              static_cast<int>((at >> 9) & 127)};
}

constexpr uint32_t kOpaque = 0xFF000000u;

// Source rows are fetched this many output rows ahead: rows far apart (a
// strong squeeze) defeat the processor's own prefetching.
constexpr int kRowsAhead = 2;
// The most source rows that a pass of the AVX-512 loop fetches ahead (those
// of two output rows).
constexpr int kAheadRows = 4;

// out = top * (128 - w) + bottom * w over 128, truncated, channel by
// channel: the mix of two source rows whose columns are not scaled.
void MixRowsPlain(uint32_t* out, const uint32_t* top, const uint32_t* bottom, size_t count,
                  uint32_t w, bool = false) {
  const uint32_t iw = 128 - w;
  for (size_t i = 0; i < count; ++i) {
    uint32_t v = kOpaque;
    for (int shift = 0; shift < 24; shift += 8) {
      const uint32_t c = (((top[i] >> shift) & 0xFF) * iw + ((bottom[i] >> shift) & 0xFF) * w) >> 7;
      v |= c << shift;
    }
    out[i] = v;
  }
}

// A source row mixed across, four 16-bit channels a pixel:
// spread[4i + c] = left * (128 - w) + right * w of the column's pair.
void SpreadRowPlain(uint16_t* spread, const uint32_t* row, const Pair* columns, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t l = row[columns[i].first];
    const uint32_t r = row[columns[i].second];
    const uint32_t w = static_cast<uint32_t>(columns[i].weight);
    for (int c = 0; c < 4; ++c) {
      spread[4 * i + c] =
          static_cast<uint16_t>(((l >> (8 * c)) & 0xFF) * (128 - w) + ((r >> (8 * c)) & 0xFF) * w);
    }
  }
}

// Two spread rows mixed down: (top * (128 - w) + bottom * w) over 128 * 128,
// truncated, as cairo's bilinear filter rounds.
void MixSpreadPlain(uint32_t* out, const uint16_t* top, const uint16_t* bottom, size_t count,
                    uint32_t w, bool = false) {
  const uint32_t iw = 128 - w;
  for (size_t i = 0; i < count; ++i) {
    uint32_t v = kOpaque;
    for (int c = 0; c < 3; ++c) {
      v |= ((top[4 * i + c] * iw + bottom[4 * i + c] * w) >> 14) << (8 * c);
    }
    out[i] = v;
  }
}

// The columns' pairs four at a time for the wide loop. Where a group's
// pairs lie within eight source pixels from base, they are one load and one
// permutation (index: the pixels' places from base, first and second of each
// pair in turn); within sixteen, two of each; else, where each pair's pixels
// are neighbours, a load of each pair, and elsewhere (at the picture's
// edges) of each pixel, from the row's start (the processor's own gather
// is slower than any of these).
enum GroupFetch : uint8_t { kOneLoad, kTwoLoads, kPairLoads, kPixelLoads };

struct ColumnGroups {
  std::vector<int32_t> base;
  std::vector<uint8_t> fetch;
  std::vector<int32_t> index;    // 8 a group
  std::vector<uint8_t> weights;  // 32 a group: (128 - w, w) for each channel
  size_t count = 0;

  void Build(const Pair* columns, size_t pixels, int rowPixels) {
    count = pixels / 4;
    base.resize(count);
    fetch.resize(count);
    index.resize(count * 8);
    weights.resize(count * 32);
    for (size_t g = 0; g < count; ++g) {
      const Pair* p = columns + 4 * g;
      int lo = p[0].first, hi = p[0].second;
      for (int k = 0; k < 4; ++k) {
        lo = std::min({lo, p[k].first, p[k].second});
        hi = std::max({hi, p[k].first, p[k].second});
      }
      // Both loads stay inside the row.
      bool neighbours = true;
      for (int k = 0; k < 4; ++k) neighbours = neighbours && p[k].second == p[k].first + 1;
      fetch[g] = hi - lo < 8 && lo + 8 <= rowPixels     ? kOneLoad
                 : hi - lo < 16 && lo + 16 <= rowPixels ? kTwoLoads
                 : neighbours                           ? kPairLoads
                                                        : kPixelLoads;
      const int from = fetch[g] == kOneLoad || fetch[g] == kTwoLoads ? lo : 0;
      base[g] = from;
      for (int k = 0; k < 4; ++k) {
        index[8 * g + 2 * k] = p[k].first - from;
        index[8 * g + 2 * k + 1] = p[k].second - from;
        for (int c = 0; c < 4; ++c) {
          weights[32 * g + 8 * k + 2 * c] = static_cast<uint8_t>(128 - p[k].weight);
          weights[32 * g + 8 * k + 2 * c + 1] = static_cast<uint8_t>(p[k].weight);
        }
      }
    }
  }
};

#if defined(__x86_64__)

#define AVX2 __attribute__((target("avx2")))

// MixRowsPlain eight pixels a step: the two rows' bytes interleaved and
// multiplied by the two weights in one step (no sum exceeds 255 * 128, so
// nothing saturates); a weight of 0 copies the top row.
AVX2 void MixRowsAvx2(uint32_t* out, const uint32_t* top, const uint32_t* bottom, size_t count,
                      uint32_t w, bool stream) {
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(kOpaque));
  size_t i = stream ? UnalignedHead(out, count) : 0;
  MixRowsPlain(out, top, bottom, i, w);
  if (w == 0) {
    for (; i + 8 <= count; i += 8) {
      const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + i));
      StorePixels(out + i, _mm256_or_si256(t, opaque), stream);
    }
  } else {
    const __m256i weights = _mm256_set1_epi16(static_cast<short>((w << 8) | (128 - w)));
    for (; i + 8 <= count; i += 8) {
      const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + i));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + i));
      const __m256i lo = _mm256_srli_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(t, b), weights), 7);
      const __m256i hi = _mm256_srli_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(t, b), weights), 7);
      StorePixels(out + i, _mm256_or_si256(_mm256_packus_epi16(lo, hi), opaque), stream);
    }
  }
  MixRowsPlain(out + i, top + i, bottom + i, count - i, w);
}

// The pixel pairs at row + a and row + b, each two neighbours.
AVX2 inline __m128i TwoPairs(const uint32_t* row, int32_t a, int32_t b) {
  const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + a));
  return _mm_castpd_si128(
      _mm_loadh_pd(_mm_castsi128_pd(first), reinterpret_cast<const double*>(row + b)));
}

// SpreadRowPlain four pixels a step: the group's pairs fetched into one
// vector, each pair's bytes interleaved channel by channel, and both
// products summed in one multiply; the pixels are taken less 128 so that
// they fit the multiply's signed bytes (the sum is then 128 * 128 less).
AVX2 void SpreadRowAvx2(uint16_t* spread, const uint32_t* row, const ColumnGroups& groups,
                        const Pair* columns, size_t count) {
  const __m256i interleave = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15,
                                              0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i bias = _mm256_set1_epi16(128 * 128);
  const __m256i seven = _mm256_set1_epi32(7);
  const size_t n = groups.count;
  const int32_t* bases = groups.base.data();
  const uint8_t* fetch = groups.fetch.data();
  const int32_t* index = groups.index.data();
  const uint8_t* weights = groups.weights.data();
  for (size_t g = 0; g < n; ++g) {
    const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(index + 8 * g));
    const uint32_t* from = row + bases[g];
    __m256i pairs;
    if (fetch[g] == kOneLoad) {
      pairs = _mm256_permutevar8x32_epi32(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)), at);
    } else if (fetch[g] == kTwoLoads) {
      // The permutation reads the places' low three bits: the second load
      // gives the places past eight.
      const __m256i a = _mm256_permutevar8x32_epi32(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)), at);
      const __m256i b = _mm256_permutevar8x32_epi32(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 8)), at);
      pairs = _mm256_blendv_epi8(a, b, _mm256_cmpgt_epi32(at, seven));
    } else if (fetch[g] == kPairLoads) {
      const int32_t* i = index + 8 * g;
      pairs = _mm256_setr_m128i(TwoPairs(row, i[0], i[2]), TwoPairs(row, i[4], i[6]));
    } else {
      const int32_t* i = index + 8 * g;
      pairs = _mm256_setr_epi32(static_cast<int>(row[i[0]]), static_cast<int>(row[i[1]]),
                                static_cast<int>(row[i[2]]), static_cast<int>(row[i[3]]),
                                static_cast<int>(row[i[4]]), static_cast<int>(row[i[5]]),
                                static_cast<int>(row[i[6]]), static_cast<int>(row[i[7]]));
    }
    pairs = _mm256_xor_si256(_mm256_shuffle_epi8(pairs, interleave), flip);
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + 32 * g));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(spread + 16 * g),
                        _mm256_add_epi16(_mm256_maddubs_epi16(w, pairs), bias));
  }
  if (4 * n < count) SpreadRowPlain(spread + 16 * n, row, columns + 4 * n, count - 4 * n);
}

// Four pixels of two spread rows mixed down, as 16-bit channels in order.
AVX2 inline __m256i MixFour(const uint16_t* top, const uint16_t* bottom, __m256i weights) {
  const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom));
  const __m256i lo = _mm256_srli_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(t, b), weights), 14);
  const __m256i hi = _mm256_srli_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(t, b), weights), 14);
  return _mm256_packs_epi32(lo, hi);
}

// MixSpreadPlain eight pixels a step: each channel's two values
// interleaved and multiplied by the two weights in one step.
AVX2 void MixSpreadAvx2(uint32_t* out, const uint16_t* top, const uint16_t* bottom, size_t count,
                        uint32_t w, bool stream) {
  const __m256i weights = _mm256_set1_epi32(static_cast<int>((w << 16) | (128 - w)));
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(kOpaque));
  size_t i = stream ? UnalignedHead(out, count) : 0;
  MixSpreadPlain(out, top, bottom, i, w);
  for (; i + 8 <= count; i += 8) {
    const __m256i a = MixFour(top + 4 * i, bottom + 4 * i, weights);
    const __m256i b = MixFour(top + 4 * i + 16, bottom + 4 * i + 16, weights);
    // The narrowing interleaves the halves: put them back in order.
    const __m256i px = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    StorePixels(out + i, _mm256_or_si256(px, opaque), stream);
  }
  MixSpreadPlain(out + i, top + 4 * i, bottom + 4 * i, count - i, w);
}

#undef AVX2

// The AVX-512 loop draws sixteen pixels a step and mixes each output row
// down in the same pass that spreads its new source row, so that the spread
// rows are read once, while in the caches, and the source row is read while
// the output is written. A vector of a spread row holds eight pixels' four
// channels.

// Sixteen columns in one line: for each eight of them (a vector of their
// spread), each pair's first and second pixel as the place of its first
// byte in two loads of sixteen pixels, and the pairs' weights,
// (128 - w) | w << 8. A pair of weight 0 takes its first pixel twice, by 64
// and 64, so that every weight fits a signed byte.
struct alignas(64) Group16 {
  uint8_t places[2][16];
  uint16_t weights[16];
};

struct alignas(64) Spread16 {
  uint16_t lanes[32];
};

// Where a group lies: its first output pixel, for each eight of it the
// first of the sixteen pixels at which its two loads are (-1: its pairs'
// pixels loaded one by one) and which pixels of the two lie inside the row
// (the loads leave the others out), and whether it may be streamed.
struct GroupPlace {
  int32_t at;
  int32_t base[2];
  uint16_t inside[2][2];
  bool aligned;
};

// The columns of a row in groups of sixteen. Where the output row is to be
// streamed, the groups start at its 64-byte-aligned pixels; a row whose
// start or end is not aligned has a group at its first or last sixteen
// pixels too, overlapping (stored through the caches). Eight columns whose
// pixels lie within 32 are picked from two loads; where all sixteen do,
// both eights from the same two.
struct ColumnGroups16 {
  std::vector<Group16> groups;
  std::vector<GroupPlace> places;

  // columns: count >= 16 of them; head: the pixels before the first
  // aligned one.
  void Build(const Pair* columns, size_t count, size_t head, int rowPixels) {
    groups.clear();
    places.clear();
    // The least pixel of columns [from, from + n) if they lie within 32 of
    // it, else -1.
    auto reach = [&](size_t from, int n) {
      int lo = columns[from].first, hi = columns[from].second;
      for (int k = 0; k < n; ++k) {
        lo = std::min({lo, columns[from + k].first, columns[from + k].second});
        hi = std::max({hi, columns[from + k].first, columns[from + k].second});
      }
      return hi - lo < 32 ? lo : -1;
    };
    auto inside = [&](int from) {
      const int n = std::clamp(rowPixels - from, 0, 16);
      return static_cast<uint16_t>((1u << n) - 1);
    };
    auto add = [&](size_t from, bool aligned) {
      GroupPlace place{static_cast<int32_t>(from), {reach(from, 16), -1}, {}, aligned};
      if (place.base[0] >= 0) {
        place.base[1] = place.base[0];
      } else {
        place.base[0] = reach(from, 8);
        place.base[1] = reach(from + 8, 8);
      }
      for (int half = 0; half < 2; ++half) {
        place.inside[half][0] = inside(place.base[half]);
        place.inside[half][1] = inside(place.base[half] + 16);
      }
      Group16 g{};
      for (int half = 0; half < 2; ++half) {
        int at[8][2];
        for (int k = 0; k < 8; ++k) {
          const Pair& p = columns[from + 8 * half + k];
          const int base = place.base[half];
          at[k][0] = base >= 0 ? p.first - base : k;
          at[k][1] = p.weight == 0 ? at[k][0] : base >= 0 ? p.second - base : 16 + k;
          g.weights[8 * half + k] =
              static_cast<uint16_t>(p.weight == 0 ? 64 | 64 << 8 : (128 - p.weight) | p.weight << 8);
        }
        for (int j = 0; j < 16; ++j) g.places[half][j] = static_cast<uint8_t>(4 * at[j / 2][j % 2]);
      }
      groups.push_back(g);
      places.push_back(place);
    };
    if (head > 0) add(0, false);
    size_t i = head;
    for (; i + 16 <= count; i += 16) add(i, true);
    if (i < count) add(count - 16, false);
  }
};

// Whether the processor has the byte permutations the AVX-512 loop takes.
bool HasVbmi() {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx512vbmi"));
  return has;
}

#define AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi")))

// The pairs' first and second pixels of eight columns that lie beyond the
// reach of two loads, one by one (out of the loop, which it would otherwise
// crowd), at 0 and at 16.
__attribute__((noinline)) void PickOneByOne(const uint32_t* row, const Pair* columns,
                                            uint32_t* pixels) {
  for (int k = 0; k < 8; ++k) {
    pixels[k] = row[columns[k].first];
    pixels[16 + k] = row[columns[k].second];
  }
}

// One vector of a source row spread: its bytes picked from the two loads in
// the order they multiply, both products summed in one multiply.
AVX512 inline __m512i SpreadEight(__m512i a, __m512i b, __m512i pick, __m512i weights) {
  return _mm512_maddubs_epi16(_mm512_permutex2var_epi8(a, pick, b), weights);
}

// A group's source row spread: the two vectors of its eights.
AVX512 inline void SpreadGroup(const uint32_t* row, const __m512i* pick, const GroupPlace& place,
                               const Pair* columns, __m512i wLo, __m512i wHi, __m512i* lo,
                               __m512i* hi) {
  const int32_t* base = place.base;
  if (base[0] >= 0 && base[1] == base[0]) {
    const __m512i a = _mm512_maskz_loadu_epi32(place.inside[0][0], row + base[0]);
    const __m512i b = _mm512_maskz_loadu_epi32(place.inside[0][1], row + base[0] + 16);
    *lo = SpreadEight(a, b, pick[0], wLo);
    *hi = SpreadEight(a, b, pick[1], wHi);
    return;
  }
  __m512i ab[2][2];
  for (int half = 0; half < 2; ++half) {
    if (base[half] >= 0) {
      ab[half][0] = _mm512_maskz_loadu_epi32(place.inside[half][0], row + base[half]);
      ab[half][1] = _mm512_maskz_loadu_epi32(place.inside[half][1], row + base[half] + 16);
    } else {
      alignas(64) uint32_t pixels[32];
      PickOneByOne(row, columns + place.at + 8 * half, pixels);
      ab[half][0] = _mm512_load_si512(pixels);
      ab[half][1] = _mm512_load_si512(pixels + 16);
    }
  }
  *lo = SpreadEight(ab[0][0], ab[0][1], pick[0], wLo);
  *hi = SpreadEight(ab[1][0], ab[1][1], pick[1], wHi);
}

// The group's pixels of two spread rows (each two vectors) mixed down with
// weights, stored at to (streamed where aligned and stream). The mix
// multiplies each channel's two values by the weights times four in one
// step, so that the result is the sum's third byte, and picks those bytes
// into place.
AVX512 inline void MixGroup(uint32_t* to, __m512i t0, __m512i t1, __m512i b0, __m512i b1,
                            __m512i weights, __m512i resultBytes, bool stream) {
  const __mmask64 firstEight = 0x00000000FFFFFFFFull;
  const __m512i opaque = _mm512_set1_epi32(static_cast<int>(kOpaque));
  const __m512i s0 = _mm512_madd_epi16(_mm512_unpacklo_epi16(t0, b0), weights);
  const __m512i s1 = _mm512_madd_epi16(_mm512_unpackhi_epi16(t0, b0), weights);
  const __m512i s2 = _mm512_madd_epi16(_mm512_unpacklo_epi16(t1, b1), weights);
  const __m512i s3 = _mm512_madd_epi16(_mm512_unpackhi_epi16(t1, b1), weights);
  const __m512i px = _mm512_ternarylogic_epi32(
      _mm512_maskz_permutex2var_epi8(firstEight, s0, resultBytes, s1),
      _mm512_maskz_permutex2var_epi8(~firstEight, s2, resultBytes, s3), opaque, 0xFE);
  if (stream) {
    _mm512_stream_si512(reinterpret_cast<__m512i*>(to), px);
  } else {
    _mm512_storeu_si512(to, px);
  }
}

AVX512 inline __m512i MixWeights(uint32_t w) {
  return _mm512_set1_epi32(static_cast<int>((4 * w) << 16 | 4 * (128 - w)));
}

// One output row's groups, as SpreadRowAvx2 and MixSpreadAvx2 do four and
// eight pixels: the spread rows of topRow and bottomRow mixed down with
// weight w into out, streamed where the group is aligned and stream. With
// kSpreads 2 both source rows are spread here (bottom's kept in fresh),
// with 1 only bottom's (top's is in top), with 0 neither (bottom's is in
// fresh). With kTwo (and kSpreads 1) the pass draws the next output row
// too, into out2 with weight w2, which mixes bottomRow with nextRow: then
// nextRow's spread is kept in fresh, and bottomRow's is never stored. The
// source rows ahead (null where none) are fetched group by group.
template <int kSpreads, bool kTwo = false>
AVX512 void GroupsRowAvx512(uint32_t* __restrict out, const uint32_t* topRow,
                            const uint32_t* bottomRow, Spread16* __restrict fresh,
                            const Spread16* __restrict top, uint32_t w,
                            const ColumnGroups16& groups, const Pair* columns,
                            const uint32_t* const* ahead, bool stream,
                            uint32_t* __restrict out2 = nullptr, const uint32_t* nextRow = nullptr,
                            uint32_t w2 = 0) {
  static_assert(!kTwo || kSpreads == 1, "two rows a pass spread one new row");
  const __m512i weights = MixWeights(w);
  const __m512i weights2 = MixWeights(w2);
  // A vector's bytes from the group's line: byte j multiplies channel
  // (j % 8) / 2 of the first or second pixel (j % 2) of pair j / 8, and each
  // 16-bit lane takes its pair's weights.
  alignas(64) uint8_t byPair[64], channel[64];
  alignas(64) uint16_t weightOf[32];
  for (int j = 0; j < 64; ++j) {
    byPair[j] = static_cast<uint8_t>(2 * (j / 8) + j % 2);
    channel[j] = static_cast<uint8_t>((j % 8) / 2);
  }
  for (int j = 0; j < 32; ++j) weightOf[j] = static_cast<uint16_t>(16 + j / 4);
  const __m512i loPairs = _mm512_load_si512(byPair);
  const __m512i hiPairs = _mm512_add_epi8(loPairs, _mm512_set1_epi8(16));
  const __m512i channels = _mm512_load_si512(channel);
  const __m512i loPixels = _mm512_load_si512(weightOf);
  const __m512i hiPixels = _mm512_add_epi16(loPixels, _mm512_set1_epi16(8));
  // The mixed bytes: the sums hold lane by lane the channels of pixels 2i
  // and 2i + 1 of the first eight, then of the second eight; output byte c
  // of pixel p is the third byte of dword 4i + c of the sum of its eight
  // and of p's evenness (the first eight picked by one permutation, the
  // second by another, the sums of each pair 64 bytes apart).
  alignas(64) uint8_t places[64];
  for (int j = 0; j < 64; ++j) {
    const int pixel = j / 4;
    places[j] = static_cast<uint8_t>(pixel % 2 * 64 + 4 * (4 * (pixel % 8 / 2) + j % 4) + 2);
  }
  const __m512i resultBytes = _mm512_load_si512(places);
  const Group16* __restrict meta = groups.groups.data();
  const GroupPlace* __restrict place = groups.places.data();
  const size_t n = groups.groups.size();
  for (size_t g = 0; g < n; ++g) {
    for (int r = 0; r < kAheadRows && ahead[r]; ++r) {
      for (int half = 0; half < 2; ++half) {
        if (place[g].base[half] < 0 || (half == 1 && place[g].base[1] == place[g].base[0])) continue;
        __builtin_prefetch(ahead[r] + place[g].base[half]);
        __builtin_prefetch(ahead[r] + place[g].base[half] + 16);
      }
    }
    __m512i lo, hi, t0, t1;
    if (kSpreads > 0) {
      const __m512i line = _mm512_load_si512(&meta[g]);
      const __m512i wLo = _mm512_permutexvar_epi16(loPixels, line);
      const __m512i wHi = _mm512_permutexvar_epi16(hiPixels, line);
      // (The masked form: gcc warns of the unmasked one's undefined start.)
      const __m512i pick[2] = {
          _mm512_or_si512(_mm512_maskz_permutexvar_epi8(~0ull, loPairs, line), channels),
          _mm512_or_si512(_mm512_maskz_permutexvar_epi8(~0ull, hiPairs, line), channels)};
      SpreadGroup(bottomRow, pick, place[g], columns, wLo, wHi, &lo, &hi);
      if (kTwo) {
        __m512i n0, n1;
        SpreadGroup(nextRow, pick, place[g], columns, wLo, wHi, &n0, &n1);
        _mm512_store_si512(fresh[2 * g].lanes, n0);
        _mm512_store_si512(fresh[2 * g + 1].lanes, n1);
        MixGroup(out2 + place[g].at, lo, hi, n0, n1, weights2, resultBytes,
                 stream && place[g].aligned);
      } else {
        _mm512_store_si512(fresh[2 * g].lanes, lo);
        _mm512_store_si512(fresh[2 * g + 1].lanes, hi);
      }
      if (kSpreads == 2) SpreadGroup(topRow, pick, place[g], columns, wLo, wHi, &t0, &t1);
    } else {
      lo = _mm512_load_si512(fresh[2 * g].lanes);
      hi = _mm512_load_si512(fresh[2 * g + 1].lanes);
    }
    if (kSpreads < 2) {
      t0 = _mm512_load_si512(top[2 * g].lanes);
      t1 = _mm512_load_si512(top[2 * g + 1].lanes);
    }
    MixGroup(out + place[g].at, t0, t1, lo, hi, weights, resultBytes, stream && place[g].aligned);
  }
}

#undef AVX512

#endif

#if defined(__x86_64__)
#define WIDE_OR_PLAIN(name, ...) (HasAvx2() ? name##Avx2(__VA_ARGS__) : name##Plain(__VA_ARGS__))
#else
#define WIDE_OR_PLAIN(name, ...) name##Plain(__VA_ARGS__)
#endif

void MixRows(uint32_t* out, const uint32_t* top, const uint32_t* bottom, size_t count,
             uint32_t w, bool stream) {
  WIDE_OR_PLAIN(MixRows, out, top, bottom, count, w, stream);
}

void MixSpread(uint32_t* out, const uint16_t* top, const uint16_t* bottom, size_t count,
               uint32_t w, bool stream) {
  WIDE_OR_PLAIN(MixSpread, out, top, bottom, count, w, stream);
}

#undef WIDE_OR_PLAIN

// The spread rows of the two source rows that an output row mixes, each
// source row spread once while output rows need it.
class SpreadRows {
 public:
  SpreadRows(const uint8_t* src, int srcStride, const std::vector<Pair>& columns, bool wide)
      : m_src(src), m_stride(srcStride), m_columns(columns), m_wide(wide) {
    const size_t n = columns.size() * 4 + 16;
    for (auto& b : m_rows) {
      if (b.size() < n) b.resize(n);
    }
    if (m_wide) m_groups.Build(columns.data(), columns.size(), srcStride / 4);
  }
  // The spread row of source row y, keeping that of row keep.
  const uint16_t* Row(int y, int keep) {
    for (int i = 0; i < 2; ++i) {
      if (m_y[i] == y) return m_rows[i].data();
    }
    const int slot = m_y[0] == keep ? 1 : 0;
    m_y[slot] = y;
    const auto* row = reinterpret_cast<const uint32_t*>(m_src + static_cast<size_t>(y) * m_stride);
#if defined(__x86_64__)
    if (m_wide) {
      SpreadRowAvx2(m_rows[slot].data(), row, m_groups, m_columns.data(), m_columns.size());
      return m_rows[slot].data();
    }
#endif
    SpreadRowPlain(m_rows[slot].data(), row, m_columns.data(), m_columns.size());
    return m_rows[slot].data();
  }

 private:
  const uint8_t* m_src;
  int m_stride;
  const std::vector<Pair>& m_columns;
  bool m_wide;
  int m_y[2] = {-1, -1};
  static thread_local std::vector<uint16_t> m_rows[2];
  static thread_local ColumnGroups m_groups;
};

thread_local std::vector<uint16_t> SpreadRows::m_rows[2];
thread_local ColumnGroups SpreadRows::m_groups;

#if defined(__x86_64__)
// Columns squeezed no more than this (16.16) are drawn by the AVX-512 loop:
// each eight of a group's pixels then lie within 32 of each other.
constexpr int64_t kGroupUnitMax = 0x40000;

// SpreadRows for the AVX-512 loop: each output row spreads the source rows
// it mixes that are not spread yet in the pass that mixes them, keeping the
// bottom one's for the rows below.
class SpreadRows16 {
 public:
  SpreadRows16(const uint8_t* src, int srcStride, const std::vector<Pair>& columns, size_t head)
      : m_src(src), m_stride(srcStride), m_columns(columns.data()) {
    m_groups.Build(columns.data(), columns.size(), head, srcStride / 4);
    for (auto& b : m_rows) {
      if (b.size() < 2 * m_groups.groups.size()) b.resize(2 * m_groups.groups.size());
    }
  }
  // Draws rows into out and next, the output row below, into out2 in one
  // pass where the two share a source row that is not spread yet and the
  // top one's is: returns whether it did. The spread row shared is then
  // never stored, and each of the pair's other spread rows is read or
  // written once.
  bool DrawTwoRows(uint32_t* out, const Pair& rows, uint32_t* out2, const Pair& next,
                   const uint32_t* const* ahead, bool stream) {
    const int top = Slot(rows.first);
    if (top < 0 || Slot(rows.second) >= 0 || next.first != rows.second ||
        next.second == rows.second) {
      return false;
    }
    GroupsRowAvx512<1, true>(out, nullptr, Row(rows.second), m_rows[1 - top].data(),
                             m_rows[top].data(), static_cast<uint32_t>(rows.weight), m_groups,
                             m_columns, ahead, stream, out2, Row(next.second),
                             static_cast<uint32_t>(next.weight));
    m_y[1 - top] = next.second;
    return true;
  }
  // ahead: up to kAheadRows source rows (null after the last) to fetch as
  // the row is drawn.
  void DrawRow(uint32_t* out, const Pair& rows, const uint32_t* const* ahead, bool stream) {
    const int top = Slot(rows.first);
    const int bottom = Slot(rows.second);
    const uint32_t w = static_cast<uint32_t>(rows.weight);
    if (top < 0) {
      // Both spread in the pass that mixes them, the bottom one kept.
      const int slot = bottom < 0 ? 0 : bottom;
      GroupsRowAvx512<2>(out, Row(rows.first), Row(rows.second), m_rows[slot].data(), nullptr, w,
                         m_groups, m_columns, ahead, stream);
      m_y[slot] = rows.second;
      m_y[1 - slot] = -1;
    } else if (bottom < 0) {
      GroupsRowAvx512<1>(out, nullptr, Row(rows.second), m_rows[1 - top].data(),
                         m_rows[top].data(), w, m_groups, m_columns, ahead, stream);
      m_y[1 - top] = rows.second;
    } else {
      GroupsRowAvx512<0>(out, nullptr, nullptr, m_rows[bottom].data(), m_rows[top].data(), w,
                         m_groups, m_columns, ahead, stream);
    }
  }

 private:
  int Slot(int y) const { return m_y[0] == y ? 0 : m_y[1] == y ? 1 : -1; }
  const uint32_t* Row(int y) const {
    return reinterpret_cast<const uint32_t*>(m_src + static_cast<size_t>(y) * m_stride);
  }

  const uint8_t* m_src;
  int m_stride;
  const Pair* m_columns;
  int m_y[2] = {-1, -1};
  static thread_local std::vector<Spread16> m_rows[2];
  static thread_local ColumnGroups16 m_groups;
};

thread_local std::vector<Spread16> SpreadRows16::m_rows[2];
thread_local ColumnGroups16 SpreadRows16::m_groups;
#endif

#if defined(__x86_64__)
#define AVX2 __attribute__((target("avx2")))

// The AVX2 loop for pictures squeezed across to no less than about a
// quarter, or stretched: each four output pixels' pairs then lie within
// eight source pixels (a squeeze to no less than about half), so that a
// source row is spread four pixels at a time by one load and one
// permutation, or within sixteen, by two of each. Each pass spreads the source rows that one or two output rows
// mix and that are not spread yet, and mixes those rows down in the same
// pass: the spread rows are read while still in the caches, and a spread
// row is stored only where a later pass needs it.
//
// Eight output pixels, as two fours: each four's pairs as places in the
// eight or sixteen pixels at base (first and second pixel of each pair in
// turn), and
// the pairs' weights for each channel, (128 - w, w) as signed bytes; a pair
// of weight 0 takes its first pixel twice, by 64 and 64.
struct alignas(32) Pairs8 {
  int32_t index[2][8];
  int8_t weights[2][32];
  int32_t base[2];
};

// The spread of eight pixels of a source row: 16-bit channels, the first
// four pixels, then the other four.
struct alignas(32) Spread8 {
  uint16_t lanes[32];
};

// The groups of the columns [head, head + 8 * n): false where some four
// pixels' pairs do not lie within reach (8 or 16 source pixels).
bool BuildPairs8(const Pair* columns, size_t head, size_t n, int rowPixels, int reach,
                 std::vector<Pairs8>* groups) {
  if (rowPixels < reach) return false;
  groups->resize(n);
  for (size_t g = 0; g < n; ++g) {
    Pairs8& group = (*groups)[g];
    for (int half = 0; half < 2; ++half) {
      const Pair* p = columns + head + 8 * g + 4 * half;
      int lo = p[0].first, hi = p[0].second;
      for (int k = 0; k < 4; ++k) {
        lo = std::min({lo, p[k].first, p[k].second});
        hi = std::max({hi, p[k].first, p[k].second});
      }
      if (hi - lo >= reach) return false;
      // The loads stay inside the row.
      const int base = std::min(lo, rowPixels - reach);
      group.base[half] = base;
      for (int k = 0; k < 4; ++k) {
        const bool none = p[k].weight == 0;
        group.index[half][2 * k] = p[k].first - base;
        group.index[half][2 * k + 1] = (none ? p[k].first : p[k].second) - base;
        for (int c = 0; c < 4; ++c) {
          group.weights[half][8 * k + 2 * c] = static_cast<int8_t>(none ? 64 : 128 - p[k].weight);
          group.weights[half][8 * k + 2 * c + 1] = static_cast<int8_t>(none ? 64 : p[k].weight);
        }
      }
    }
  }
  return true;
}

// What one pass reads and writes: the source rows spread in it (top,
// bottom, and with a second output row next, which that row mixes with
// bottom), the spread rows kept from earlier passes (topKept, bottomKept),
// where the pass keeps its spreads (null: not kept; keepNext may be
// topKept, each group read before it is written), the output rows at the
// first group's pixel, and each output row's mixing factor (MixFactor).
struct PairsPass {
  const uint32_t* top = nullptr;
  const uint32_t* bottom = nullptr;
  const uint32_t* next = nullptr;
  const Spread8* topKept = nullptr;
  const Spread8* bottomKept = nullptr;
  Spread8* keepTop = nullptr;
  Spread8* keepBottom = nullptr;
  Spread8* keepNext = nullptr;
  uint32_t* out = nullptr;
  uint32_t* out2 = nullptr;
  int16_t factor = 0, factor2 = 0;
  bool stream = false;
};

// Two spread rows t and b mixed down with weight w of 128 is
// floor((t * (128 - w) + b * w) / 2^14) = floor((t + floor((b - t) * w / 128)) / 128),
// and floor((b - t) * w / 128) is the high half of (b - t) times w * 512:
// 16-bit arithmetic throughout. From w = 64 on, w * 512 does not fit a
// signed 16-bit factor; taken less 65536 the high half is d less, which
// mixing from b instead of t makes up (kFromBottom).
int16_t MixFactor(int w) { return static_cast<int16_t>(w < 64 ? w * 512 : w * 512 - 65536); }

template <bool kFromBottom>
AVX2 inline __m256i MixEight(const __m256i* t, const __m256i* b, __m256i factor) {
  __m256i v[2];
  for (int h = 0; h < 2; ++h) {
    const __m256i d = _mm256_sub_epi16(b[h], t[h]);
    v[h] = _mm256_srli_epi16(
        _mm256_add_epi16(kFromBottom ? b[h] : t[h], _mm256_mulhi_epi16(d, factor)), 7);
  }
  // The narrowing interleaves the halves: put them back in order.
  return _mm256_or_si256(_mm256_permute4x64_epi64(_mm256_packus_epi16(v[0], v[1]), 0xD8),
                         _mm256_set1_epi32(static_cast<int>(kOpaque)));
}

// kWide: the places reach sixteen pixels; the permutation reads their low
// three bits, so the second load gives those past eight.
template <bool kWide>
AVX2 inline void SpreadEight(const uint32_t* row, const Pairs8& g, const __m256i* index,
                             const __m256i* weights, __m256i interleave, __m256i* out) {
  for (int h = 0; h < 2; ++h) {
    const auto* from = reinterpret_cast<const __m256i*>(row + g.base[h]);
    __m256i pairs = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(from), index[h]);
    if (kWide) {
      pairs = _mm256_blendv_epi8(
          pairs, _mm256_permutevar8x32_epi32(_mm256_loadu_si256(from + 1), index[h]),
          _mm256_cmpgt_epi32(index[h], _mm256_set1_epi32(7)));
    }
    out[h] = _mm256_maddubs_epi16(_mm256_shuffle_epi8(pairs, interleave), weights[h]);
  }
}

AVX2 inline void LoadSpread(const Spread8& s, __m256i* out) {
  out[0] = _mm256_load_si256(reinterpret_cast<const __m256i*>(s.lanes));
  out[1] = _mm256_load_si256(reinterpret_cast<const __m256i*>(s.lanes + 16));
}

AVX2 inline void KeepSpread(Spread8* s, const __m256i* v) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(s->lanes), v[0]);
  _mm256_store_si256(reinterpret_cast<__m256i*>(s->lanes + 16), v[1]);
}

template <bool kWide, bool kTopFresh, bool kBottomFresh, bool kTwo, bool kHigh, bool kHigh2>
AVX2 void RunPairsPass(const PairsPass& pass, const Pairs8* groups, size_t n) {
  static_assert(!kTwo || (!kTopFresh && kBottomFresh), "two rows a pass spread two new rows");
  const __m256i interleave = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15,
                                              0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m256i factor = _mm256_set1_epi16(pass.factor);
  const __m256i factor2 = _mm256_set1_epi16(pass.factor2);
  // Copied: the stores might alias pass, which would then be read again
  // for every group.
  const uint32_t* const top = pass.top;
  const uint32_t* const bottom = pass.bottom;
  const uint32_t* const next = pass.next;
  const Spread8* const topKept = pass.topKept;
  const Spread8* const bottomKept = pass.bottomKept;
  Spread8* const keepTop = pass.keepTop;
  Spread8* const keepBottom = pass.keepBottom;
  Spread8* const keepNext = pass.keepNext;
  uint32_t* const out = pass.out;
  uint32_t* const out2 = pass.out2;
  const bool stream = pass.stream;
  for (size_t g = 0; g < n; ++g) {
    const Pairs8& group = groups[g];
    const __m256i index[2] = {
        _mm256_load_si256(reinterpret_cast<const __m256i*>(group.index[0])),
        _mm256_load_si256(reinterpret_cast<const __m256i*>(group.index[1]))};
    const __m256i weights[2] = {
        _mm256_load_si256(reinterpret_cast<const __m256i*>(group.weights[0])),
        _mm256_load_si256(reinterpret_cast<const __m256i*>(group.weights[1]))};
    __m256i t[2], b[2], c[2];
    if (kTopFresh) {
      SpreadEight<kWide>(top, group, index, weights, interleave, t);
    } else {
      LoadSpread(topKept[g], t);
    }
    if (kBottomFresh) {
      SpreadEight<kWide>(bottom, group, index, weights, interleave, b);
    } else {
      LoadSpread(bottomKept[g], b);
    }
    if (kTwo) {
      SpreadEight<kWide>(next, group, index, weights, interleave, c);
      if (keepNext) KeepSpread(keepNext + g, c);
    }
    if (keepTop) KeepSpread(keepTop + g, t);
    if (keepBottom) KeepSpread(keepBottom + g, b);
    StorePixels(out + 8 * g, MixEight<kHigh>(t, b, factor), stream);
    if (kTwo) StorePixels(out2 + 8 * g, MixEight<kHigh2>(b, c, factor2), stream);
  }
}

template <bool kWide, bool kTopFresh, bool kBottomFresh, bool kTwo>
void RunPairsPass(const PairsPass& pass, bool high, bool high2, const Pairs8* groups, size_t n) {
  if (kTwo && high2) {
    if (high) {
      RunPairsPass<kWide, kTopFresh, kBottomFresh, kTwo, true, kTwo>(pass, groups, n);
    } else {
      RunPairsPass<kWide, kTopFresh, kBottomFresh, kTwo, false, kTwo>(pass, groups, n);
    }
  } else if (high) {
    RunPairsPass<kWide, kTopFresh, kBottomFresh, kTwo, true, false>(pass, groups, n);
  } else {
    RunPairsPass<kWide, kTopFresh, kBottomFresh, kTwo, false, false>(pass, groups, n);
  }
}

template <bool kTopFresh, bool kBottomFresh, bool kTwo>
void RunPairsPass(const PairsPass& pass, bool wide, bool high, bool high2, const Pairs8* groups,
                  size_t n) {
  if (wide) {
    RunPairsPass<true, kTopFresh, kBottomFresh, kTwo>(pass, high, high2, groups, n);
  } else {
    RunPairsPass<false, kTopFresh, kBottomFresh, kTwo>(pass, high, high2, groups, n);
  }
}

#undef AVX2

// DrawOpaqueBilinear's rows with the AVX2 loop above, where every group's
// pairs lie within reach of one load: the spread rows of the two source
// rows last spread are kept, each tagged with its row.
class PairRows {
 public:
  // columns: the clip's; out0: the clip's first row at its first pixel.
  // stream: the output rows streamed past the caches (each row's first
  // aligned pixel at the same place).
  PairRows(const std::vector<Pair>& columns, int rowPixels, const uint32_t* out0, int dstStride,
           bool stream)
      : m_columns(columns) {
    const size_t cw = columns.size();
    m_stream = stream && dstStride % 32 == 0;
    m_head = m_stream ? UnalignedHead(out0, cw) : 0;
    m_count = (cw - m_head) / 8;
    m_ok = m_count > 0 && BuildPairs8(columns.data(), m_head, m_count, rowPixels, 8, &m_groups);
    if (!m_ok && m_count > 0) {
      m_wide = true;
      m_ok = BuildPairs8(columns.data(), m_head, m_count, rowPixels, 16, &m_groups);
    }
    if (!m_ok) return;
    for (auto& slot : m_slots) {
      if (slot.size() < m_count) slot.resize(m_count);
    }
  }
  bool Usable() const { return m_ok; }

  // Draws output row out from source rows top and bottom (their pair rows,
  // weight w); with out2, the row below too, mixing rows.second with
  // next.second (weight next.weight), where Pairable said it may.
  template <typename RowOf>
  void Draw(uint32_t* out, const Pair& rows, RowOf rowOf) {
    const int top = Slot(rows.first), bottom = Slot(rows.second);
    PairsPass pass;
    pass.out = out + m_head;
    pass.factor = MixFactor(rows.weight);
    pass.stream = m_stream;
    const bool high = rows.weight >= 64;
    if (top >= 0 && bottom >= 0) {
      pass.topKept = m_slots[top].data();
      pass.bottomKept = m_slots[bottom].data();
      RunPairsPass<false, false, false>(pass, m_wide, high, false, m_groups.data(), m_count);
    } else if (top >= 0) {
      pass.topKept = m_slots[top].data();
      pass.bottom = rowOf(rows.second);
      pass.keepBottom = m_slots[1 - top].data();
      RunPairsPass<false, true, false>(pass, m_wide, high, false, m_groups.data(), m_count);
      m_y[1 - top] = rows.second;
    } else {
      pass.top = rowOf(rows.first);
      pass.bottom = rowOf(rows.second);
      pass.keepTop = m_slots[0].data();
      pass.keepBottom = m_slots[1].data();
      RunPairsPass<true, true, false>(pass, m_wide, high, false, m_groups.data(), m_count);
      m_y[0] = rows.first;
      m_y[1] = rows.second;
    }
    Ends(out, rowOf(rows.first), rowOf(rows.second), rows.weight);
  }

  // Whether the output row of rows and the one below it, of next, can be
  // drawn in one pass: the first's top row is spread and kept, and the
  // two rows below it are new.
  bool Pairable(const Pair& rows, const Pair& next) const {
    return Slot(rows.first) >= 0 && Slot(rows.second) < 0 && next.first == rows.second &&
           next.second != rows.second && next.second != rows.first;
  }
  // Both rows in one pass (Pairable): the newest spread row is kept in
  // place of the top one; the one between is not kept.
  template <typename RowOf>
  void DrawTwo(uint32_t* out, const Pair& rows, uint32_t* out2, const Pair& next, RowOf rowOf) {
    const int top = Slot(rows.first);
    PairsPass pass;
    pass.out = out + m_head;
    pass.out2 = out2 + m_head;
    pass.factor = MixFactor(rows.weight);
    pass.factor2 = MixFactor(next.weight);
    pass.stream = m_stream;
    pass.topKept = m_slots[top].data();
    pass.bottom = rowOf(rows.second);
    pass.next = rowOf(next.second);
    pass.keepNext = m_slots[top].data();
    RunPairsPass<false, true, true>(pass, m_wide, rows.weight >= 64, next.weight >= 64,
                                    m_groups.data(), m_count);
    m_y[top] = next.second;
    Ends(out, rowOf(rows.first), rowOf(rows.second), rows.weight);
    Ends(out2, rowOf(next.first), rowOf(next.second), next.weight);
  }

 private:
  int Slot(int y) const { return m_y[0] == y ? 0 : m_y[1] == y ? 1 : -1; }
  // The pixels before the first group and after the last, one by one.
  void Ends(uint32_t* out, const uint32_t* top, const uint32_t* bottom, int w) const {
    auto one = [&](size_t i) {
      uint16_t t[4], b[4];
      SpreadRowPlain(t, top, &m_columns[i], 1);
      SpreadRowPlain(b, bottom, &m_columns[i], 1);
      MixSpreadPlain(out + i, t, b, 1, static_cast<uint32_t>(w));
    };
    for (size_t i = 0; i < m_head; ++i) one(i);
    for (size_t i = m_head + 8 * m_count; i < m_columns.size(); ++i) one(i);
  }

  const std::vector<Pair>& m_columns;
  bool m_stream = false;
  bool m_ok = false;
  bool m_wide = false;  // the groups reach sixteen source pixels
  size_t m_head = 0;
  size_t m_count = 0;
  int m_y[2] = {-1, -1};
  static thread_local std::vector<Pairs8> m_groups;
  static thread_local std::vector<Spread8> m_slots[2];
};

thread_local std::vector<Pairs8> PairRows::m_groups;
thread_local std::vector<Spread8> PairRows::m_slots[2];
#endif

}  // namespace

void DrawOpaqueBilinear(uint8_t* dst, int dstStride, const RECT& clip, const RECT& dest,
                        const uint8_t* src, int srcStride, SIZE picture, const RECT& source) {
  if (RectEmpty(clip) || RectEmpty(dest) || RectEmpty(source) || picture.cx <= 0 ||
      picture.cy <= 0) {
    return;
  }
  const Sampling s = CairoSampling(clip, dest, source);
  const size_t cw = static_cast<size_t>(clip.width());
  const int lastX = picture.cx - 1;
  const int lastY = picture.cy - 1;
  auto sourceRow = [&](int y) {
    return reinterpret_cast<const uint32_t*>(src + static_cast<size_t>(y) * srcStride);
  };
  auto outRow = [&](int y) {
    return reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * dstStride) + clip.left;
  };
  const bool stream = PastTheCaches(clip.width(), clip.height());
  // Each source row that the rows kRowsAhead on mix is fetched once.
  int fetched = -1;
  auto eachRowAhead = [&](int y, auto fetch) {
    if (y + kRowsAhead >= clip.bottom) return;
    const Pair ahead = PairAt(s.y + (y + kRowsAhead - clip.top) * s.unitY, lastY);
    for (int row : {ahead.first, ahead.second}) {
      if (row <= fetched) continue;
      fetch(row);
      fetched = row;
    }
  };
  auto fetchAhead = [&](int y, int64_t first, size_t bytes) {
    eachRowAhead(y, [&](int row) {
      Prefetch(reinterpret_cast<const uint8_t*>(sourceRow(row) + first), bytes);
    });
  };
  // Columns that fall on source pixels exactly, all inside the picture:
  // each output row mixes two source rows as they lie.
  const int64_t firstColumn = s.x >> 16;
  if (s.unitX == 0x10000 && (s.x & 0xFFFF) == 0 && firstColumn >= 0 &&
      firstColumn + static_cast<int64_t>(cw) - 1 <= lastX) {
    for (int y = clip.top; y < clip.bottom; ++y) {
      const Pair rows = PairAt(s.y + (y - clip.top) * s.unitY, lastY);
      fetchAhead(y, firstColumn, cw * 4);
      MixRows(outRow(y), sourceRow(rows.first) + firstColumn, sourceRow(rows.second) + firstColumn,
              cw, static_cast<uint32_t>(rows.weight), stream);
    }
    if (stream) EndStreaming();
    return;
  }
  // Else each source row is mixed across once, then two such rows down.
  thread_local std::vector<Pair> columns;
  columns.resize(cw);
  for (size_t i = 0; i < cw; ++i) {
    columns[i] = PairAt(s.x + static_cast<int64_t>(i) * s.unitX, lastX);
  }
  // Each output row mixes two spread rows down, the source rows fetched
  // ahead over the columns used.
  const int firstUsed = columns.front().first;
  const size_t usedBytes = static_cast<size_t>(columns.back().second - firstUsed + 1) * 4;
  auto eachRow = [&](auto draw) {
    for (int y = clip.top; y < clip.bottom; ++y) {
      const Pair rows = PairAt(s.y + (y - clip.top) * s.unitY, lastY);
      fetchAhead(y, firstUsed, usedBytes);
      draw(outRow(y), rows);
    }
  };
#if defined(__x86_64__)
  if (HasAvx512() && HasVbmi() && cw >= 16 && s.unitX <= kGroupUnitMax) {
    // Streamed in aligned groups when every row starts at the same place
    // of a 64-byte line.
    const bool aligned = stream && dstStride % 64 == 0;
    const size_t head =
        aligned ? ((64 - (reinterpret_cast<uintptr_t>(outRow(clip.top)) & 63)) & 63) / 4 : 0;
    SpreadRows16 spread(src, srcStride, columns, head);
    // Two output rows a pass where they can, the rows ahead fetched group by
    // group as the loop goes.
    for (int y = clip.top; y < clip.bottom;) {
      const uint32_t* ahead[kAheadRows] = {};
      int n = 0;
      auto add = [&](int row) { ahead[n++] = sourceRow(row); };
      const Pair rows = PairAt(s.y + (y - clip.top) * s.unitY, lastY);
      eachRowAhead(y, add);
      if (y + 1 < clip.bottom) {
        eachRowAhead(y + 1, add);
        if (spread.DrawTwoRows(outRow(y), rows, outRow(y + 1),
                               PairAt(s.y + (y + 1 - clip.top) * s.unitY, lastY), ahead, aligned)) {
          y += 2;
          continue;
        }
      }
      spread.DrawRow(outRow(y), rows, ahead, aligned);
      ++y;
    }
    if (aligned) EndStreaming();
    return;
  }
  if (HasAvx2()) {
    PairRows rows(columns, srcStride / 4, outRow(clip.top), dstStride, stream);
    if (rows.Usable()) {
      // Two output rows a pass where they can.
      for (int y = clip.top; y < clip.bottom;) {
        const Pair pair = PairAt(s.y + (y - clip.top) * s.unitY, lastY);
        fetchAhead(y, firstUsed, usedBytes);
        if (y + 1 < clip.bottom) {
          const Pair next = PairAt(s.y + (y + 1 - clip.top) * s.unitY, lastY);
          if (rows.Pairable(pair, next)) {
            fetchAhead(y + 1, firstUsed, usedBytes);
            rows.DrawTwo(outRow(y), pair, outRow(y + 1), next, sourceRow);
            y += 2;
            continue;
          }
        }
        rows.Draw(outRow(y), pair, sourceRow);
        ++y;
      }
      if (stream) EndStreaming();
      return;
    }
  }
  const bool wide = HasAvx2();
#else
  const bool wide = false;
#endif
  SpreadRows spread(src, srcStride, columns, wide);
  eachRow([&](uint32_t* out, const Pair& rows) {
    const uint16_t* top = spread.Row(rows.first, rows.second);
    const uint16_t* bottom = spread.Row(rows.second, rows.first);
    MixSpread(out, top, bottom, cw, static_cast<uint32_t>(rows.weight), stream);
  });
  if (stream) EndStreaming();
}

bool ProcessorRunsWidestScaler() {
#if defined(__x86_64__)
  return ProcessorRuns(PixelLoops::kWidest) && HasVbmi();
#else
  return false;
#endif
}

}  // namespace ui
