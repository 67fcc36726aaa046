/*
 * Builds a grid of buckets over the area the non-empty rectangles span, with buckets about the
 * size of an average rectangle. Each bucket lists the numbers of the rectangles that meet it. A
 * rectangle that meets too many buckets goes into a separate wide list. Query marks the rectangles
 * in the buckets the area meets, plus every wide one, in a bit set, then reads the marks out and
 * clears them. Until Build finds a non-empty rectangle, every query returns nothing.
 */
#include "platform/ui/child_index.h"

#include <algorithm>

namespace ui {

namespace {

// At most this many buckets a side, whatever the children's sizes.
constexpr int64_t kMaxBucketsPerSide = 128;

// Rounds up for a positive b: CeilDiv(10, 3) is 4.
int CeilDiv(int64_t a, int64_t b) { return static_cast<int>((a + b - 1) / b); }

}  // namespace

void ChildIndex::Clear() {
  m_bounds = RECT{0, 0, 0, 0};
  m_cols = m_rows = 0;
  m_starts.clear();
  m_entries.clear();
  m_wide.clear();
  m_marks.clear();
}

void ChildIndex::Build(const std::vector<RECT>& rects) {
  Clear();
  // Buckets about the size of an average child: most children meet one to
  // four of them.
  int64_t widths = 0, heights = 0, count = 0;
  for (const RECT& r : rects) {
    if (RectEmpty(r)) continue;
    m_bounds = RectUnion(m_bounds, r);
    widths += r.width();
    heights += r.height();
    ++count;
  }
  if (count == 0) return;
  // One bit for each rectangle number, empty ones included: 65 rectangles take 2 words.
  m_marks.assign((rects.size() + 63) / 64, 0);
  const int64_t spanW = m_bounds.width(), spanH = m_bounds.height();
  // Span times count over the summed widths is the span in average widths: ten children 100 wide
  // across 1000 give 1000 * 10 / 1000 = 10 columns.
  m_cols = static_cast<int>(std::clamp<int64_t>(spanW * count / std::max<int64_t>(widths, 1), 1,
                                                kMaxBucketsPerSide));
  m_rows = static_cast<int>(std::clamp<int64_t>(spanH * count / std::max<int64_t>(heights, 1), 1,
                                                kMaxBucketsPerSide));
  m_bucketWidth = std::max(1, CeilDiv(spanW, m_cols));
  m_bucketHeight = std::max(1, CeilDiv(spanH, m_rows));
  // The bucket size is rounded up first, so the column and row counts can shrink: span 100 with 60
  // columns gives width 2, then 50 columns.
  m_cols = CeilDiv(spanW, m_bucketWidth);
  m_rows = CeilDiv(spanH, m_bucketHeight);

  // Two passes: the buckets' sizes, then their entries in the children's order.
  const size_t buckets = static_cast<size_t>(m_cols) * m_rows;
  m_starts.assign(buckets + 1, 0);
  auto eachBucket = [&](const RECT& r, auto&& f) {
    int c0, r0, c1, r1;
    if (!Range(r, &c0, &r0, &c1, &r1)) return false;
    // Both passes reject the same rectangles, so the counts match the fill, and a rejected
    // rectangle is listed only as wide.
    if ((c1 - c0 + 1) * (r1 - r0 + 1) > kMaxSpan) return false;
    for (int y = r0; y <= r1; ++y) {
      for (int x = c0; x <= c1; ++x) f(static_cast<size_t>(y) * m_cols + x);
    }
    return true;
  };
  for (const RECT& r : rects) {
    if (RectEmpty(r)) continue;
    eachBucket(r, [&](size_t b) { ++m_starts[b + 1]; });
  }
  // A prefix sum turns the counts into each bucket's start.
  for (size_t b = 0; b < buckets; ++b) m_starts[b + 1] += m_starts[b];
  m_entries.resize(m_starts[buckets]);
  // These are write cursors; filling in ascending i keeps each bucket and the wide list ascending.
  std::vector<uint32_t> fill(m_starts.begin(), m_starts.end() - 1);
  for (size_t i = 0; i < rects.size(); ++i) {
    if (RectEmpty(rects[i])) continue;
    const uint32_t n = static_cast<uint32_t>(i);
    if (!eachBucket(rects[i], [&](size_t b) { m_entries[fill[b]++] = n; })) m_wide.push_back(n);
  }
}

// Gives inclusive bucket columns and rows. Right and bottom are exclusive, hence the minus one:
// with bucket width 100, left 150 and right 200 give columns 1 to 1.
bool ChildIndex::Range(const RECT& r, int* c0, int* r0, int* c1, int* r1) const {
  const RECT in = RectIntersect(r, m_bounds);
  if (RectEmpty(in)) return false;
  *c0 = (in.left - m_bounds.left) / m_bucketWidth;
  *r0 = (in.top - m_bounds.top) / m_bucketHeight;
  *c1 = (in.right - 1 - m_bounds.left) / m_bucketWidth;
  *r1 = (in.bottom - 1 - m_bounds.top) / m_bucketHeight;
  return true;
}

void ChildIndex::Query(const RECT& area, std::vector<uint32_t>* out) const {
  out->clear();
  int c0, r0, c1, r1;
  if (m_cols == 0 || !Range(area, &c0, &r0, &c1, &r1)) return;
  // A child in several buckets is marked once; the marks read in order
  // give the numbers ascending.
  auto mark = [this](uint32_t n) { m_marks[n >> 6] |= uint64_t{1} << (n & 63); };
  for (int y = r0; y <= r1; ++y) {
    for (int x = c0; x <= c1; ++x) {
      const size_t b = static_cast<size_t>(y) * m_cols + x;
      for (uint32_t i = m_starts[b]; i < m_starts[b + 1]; ++i) mark(m_entries[i]);
    }
  }
  for (uint32_t n : m_wide) mark(n);
  for (size_t w = 0; w < m_marks.size(); ++w) {
    // bits &= bits - 1 drops the lowest set bit, which ctz has just read. Clearing each word
    // afterwards leaves the marks clear for the next query.
    for (uint64_t bits = m_marks[w]; bits != 0; bits &= bits - 1) {
      out->push_back(static_cast<uint32_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(bits))));
    }
    m_marks[w] = 0;
  }
}

}  // namespace ui
