#pragma once
// Where a box's children lie: their rectangles bucketed on a grid over the
// area they span, so that a paint of a small part asks only the children
// near it instead of every child of a box of a thousand cells.

#include <cstdint>
#include <vector>

#include "platform/ui/ui_types.h"

namespace ui {

class ChildIndex {
 public:
  // Indexes rects (a child's position in its box is its number here).
  void Build(const std::vector<RECT>& rects);
  void Clear();
  // The numbers, ascending and each once, of the rectangles that may meet
  // area: every one that meets it, and perhaps a few that lie near it.
  void Query(const RECT& area, std::vector<uint32_t>* out) const;

 private:
  // A rectangle across more buckets than this is kept apart and is a
  // candidate of every query.
  static constexpr int kMaxSpan = 16;

  bool Range(const RECT& r, int* c0, int* r0, int* c1, int* r1) const;

  RECT m_bounds{0, 0, 0, 0};
  int m_cols = 0;
  int m_rows = 0;
  int m_bucketWidth = 1;
  int m_bucketHeight = 1;
  // Bucket b holds m_entries[m_starts[b] .. m_starts[b + 1]), ascending.
  std::vector<uint32_t> m_starts;
  std::vector<uint32_t> m_entries;
  std::vector<uint32_t> m_wide;  // ascending
  // A query's marks, one bit a child; all clear between queries.
  mutable std::vector<uint64_t> m_marks;
};

}  // namespace ui
