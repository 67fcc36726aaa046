#pragma once
// The kit's own pixel loop for the one drawing that cairo leaves to its
// general path: an opaque picture drawn with a constant alpha below 255,
// scaled or not (the fades of the wallpaper transitions).

#include <cstdint>
#include <vector>

#include "platform/ui/ui_types.h"

namespace ui {

// What a drawing goes over when it is not dst's own pixels: an opaque
// picture (RGB24) whose pixel for dst's (x, y) is at (x + dx, y + dy), or,
// with null pixels, the colour (premultiplied ARGB32; 0 is transparency).
struct Beneath {
  const uint8_t* pixels = nullptr;
  int stride = 0;
  int dx = 0;
  int dy = 0;
  uint32_t color = 0;
};

// Draws the source rectangle of src (RGB24: opaque, its top byte ignored;
// the whole picture is picture.cx x picture.cy pixels, srcStride bytes a
// row) over dest with nearest sampling, OVER the premultiplied ARGB32
// pixels of dst (dstStride in bytes) with the alpha, only inside clip; with
// beneath, OVER that instead of dst's pixels (dst is only written). clip
// must lie inside dest and inside dst, source inside the picture. Each
// pixel takes the source pixel that cairo's nearest filter takes for the
// same drawing clipped to clip (its fixed-point sample, the lower pixel
// where the sample falls on a border, the edge pixels beyond the picture),
// and the blend rounds as cairo's does (the source times the alpha, then
// OVER): the pixels are cairo's.
void BlendOpaqueScaled(uint8_t* dst, int dstStride, const RECT& clip, const RECT& dest,
                       const uint8_t* src, int srcStride, SIZE picture, const RECT& source,
                       uint8_t alpha, const Beneath* beneath = nullptr);

// The source index of a destination pixel as cairo's nearest filter picks
// it from a sampling (see sampling.h): the pixel holding the sample, the
// lower one where the sample falls on a border, within 0 ... last, for the
// pixels of a row or column one after another, without a division each.
class NearestSteps {
 public:
  NearestSteps() = default;
  // sample: the first pixel's sample less half a pixel and unit the step
  // to the next, in 16.16 fixed point (a Sampling's x and unitX, or y and
  // unitY); stride: the pixels stride apart.
  NearestSteps(int64_t sample, int64_t unit, int last, int stride = 1);
  int Value() const { return static_cast<int>(m_q < 0 ? 0 : m_q > m_last ? m_last : m_q); }
  void Next() { Step(&m_q, &m_r, Unbounded()); }
  // Value without the bounds.
  int64_t Unclamped() const { return m_q; }

  // The same without the bounds, for loops that keep the steps in
  // registers (where every pick lies inside the picture): the index now
  // and what is left over, and one step on.
  struct Raw {
    int64_t q, r, stepQ, stepR, den;
  };
  Raw Unbounded() const { return Raw{m_q, m_r, m_stepQ, m_stepR, kDen}; }
  static void Step(int64_t* q, int64_t* r, const Raw& by) {
    *q += by.stepQ;
    *r += by.stepR;
    if (*r >= by.den) {
      *r -= by.den;
      ++*q;
    }
  }

 private:
  static constexpr int64_t kDen = 65536;
  int64_t m_last = 0;
  int64_t m_q = 0, m_r = 0, m_stepQ = 0, m_stepR = 0;
};

// One BlendOpaqueScaled made a row at a time, so that the pieces of a paint
// can be drawn together row by row: the window's rows are then read and
// written in memory order whatever the pieces' shapes (a strip's rows one
// beneath another are a window's width apart, which the processor fetches
// far worse). What stays the same from row to row is worked out once: the
// source column of each pixel and how eight of them are fetched.
class OpaqueBlend {
 public:
  // As BlendOpaqueScaled's arguments; src and beneath's pixels must outlive
  // the drawing. pastTheCaches: the paint it belongs to is too large to stay
  // in the caches, so a squeezed picture's source rows are fetched some rows
  // ahead even where they follow one another (from the caches the
  // processor's own prefetching keeps up with them; from memory it does not).
  // Rows that skip or repeat are always fetched ahead.
  OpaqueBlend(const RECT& clip, const RECT& dest, const uint8_t* src, int srcStride,
              SIZE picture, const RECT& source, uint8_t alpha, const Beneath* beneath,
              bool pastTheCaches = false);
  const RECT& Clip() const { return m_clip; }
  // Draws the next row of clip (the first call its top row). farAhead:
  // what the row kNarrowRowsAhead further down reads and writes is fetched
  // meanwhile, for drawings whose rows are short runs far apart (which the
  // processor's own prefetching does not see coming).
  // sourceOnly: of that, only the source pixels (the caller fetches the
  // rest together with what lies beside it on the row).
  void NextRow(uint8_t* dst, int dstStride, bool farAhead = false, bool sourceOnly = false);

  // How eight destination pixels take their source pixels in the AVX2
  // loop: one load at a (kind 0), or two loads at a and b, each pick taken
  // from the first by fromA or, where fromSecond, from the second by fromB
  // (kind 1).
  struct alignas(32) Group {
    int32_t fromA[8];
    int32_t fromB[8];
    int32_t fromSecond[8];
    int32_t a, b, kind;
  };
  // The same for sixteen pixels (AVX-512): one load at a (kind 0), two
  // loads of sixteen at a and b, from which from picks (kind 1), or, for
  // picks squeezed below half, two loads of sixteen at a and a + 16 and two
  // at b and b + 16, from which from picks, from the latter pair where bit k
  // of second is set (kind 2).
  struct alignas(64) Group16 {
    int32_t from[16];
    int32_t a, b, kind, second;
  };
  // Where every group takes one load or two (kinds 0 and 1), the AVX-512
  // loop works the loads' places out group by group instead of reading
  // them from the groups: a load whose address waits on another load stalls
  // behind the window's stores whose addresses alias it in the low bits,
  // which on rows of a window's width is nearly every one. a and b are the
  // source columns of the first group's picks 0 and 15 (b less 15), stepped
  // on by the group.
  struct GroupSteps {
    NearestSteps::Raw a, b;
  };

 private:
  RECT m_clip;
  const uint8_t* m_src;
  int m_srcStride;
  uint16_t m_alpha;
  bool m_hasBeneath;
  Beneath m_beneath;
  int m_loops;  // the pixel loops in use (PixelLoops)
  int m_y;
  int m_firstColumn;
  NearestSteps m_rows;
  NearestSteps m_rowsAhead;     // the source row some rows further down
  NearestSteps m_farAhead;      // and kNarrowRowsAhead rows further down
  int m_aheadFrom = 0;          // the source row span read, fetched ahead
  int m_aheadBytes = 0;
  bool m_squeezed = false;      // or stretched: m_columns holds the picks
  bool m_fetchAhead = false;    // its source rows fetched kSourceRowsAhead ahead
  std::vector<int> m_columns;        // squeezed or stretched: each pixel's column
  std::vector<Group> m_groups;       // the same for the AVX2 loop
  std::vector<Group16> m_groups16;   // and for the AVX-512 loop
  bool m_stepped = false;            // m_groups16 all of kinds 0 and 1: m_steps
  GroupSteps m_steps{};
  std::vector<uint32_t> m_picked;    // without groups: the picks of a row
  int m_pickedRow = -1;              // the source row m_picked holds
  std::vector<uint32_t> m_colorRow;  // a colour beneath, as a row
};

// dst = beneath inside rect (alpha 255 for a picture).
// partOfLarge: rect is a part of a drawing that writes at least
// kStreamBytes, streamed as it is.
void FillFromBeneath(uint8_t* dst, int dstStride, const RECT& rect, const Beneath& beneath,
                     bool partOfLarge = false);
// The same for one row, y, from left to right; stream: past the caches
// (EndStreaming after the last such row).
void FillRowFromBeneath(uint8_t* dst, int dstStride, int left, int right, int y,
                        const Beneath& beneath, bool stream = false);
// Asks for row y of dst from left to right and what lies beneath it there
// to be fetched, for a FillRowFromBeneath some rows later.
void PrefetchRowFromBeneath(const uint8_t* dst, int dstStride, int left, int right, int y,
                            const Beneath& beneath);
// Runs narrower than this (in bytes) are fetched a few rows ahead
// (kNarrowRowsAhead): the processor's own prefetching needs long runs to catch
// on, and a strip or cell of a large picture is a short run on every row.
constexpr size_t kNarrowBytes = 4096;
constexpr int kNarrowRowsAhead = 6;

// Tests: pixel loops no wider than these even where the processor has wider
// vectors, so that all give the same pixels.
enum class PixelLoops { kPlain, kAvx2, kWidest };
void UsePixelLoops(PixelLoops widest);
// The plain loops only, or the widest again.
void UsePlainPixelLoops(bool plain);
// Whether the processor runs the loops (whatever the limit): kAvx2 takes
// AVX2, kWidest AVX-512 F and BW.
bool ProcessorRuns(PixelLoops loops);

// Asks the processor to bring the bytes at p into its caches: for loops
// that read short runs of many rows, or rows far apart, ahead of the rows
// they read now.
void Prefetch(const uint8_t* p, size_t bytes);

// Whether the kit's pixel loops take the processor's 256-bit vectors: it
// has them, and the tests have not asked for the plain loops.
bool HasAvx2();
// The same for the 512-bit vectors (AVX-512 F and BW).
bool HasAvx512();

}  // namespace ui
