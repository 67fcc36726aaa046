#pragma once
// A changed area as a few rectangles kept apart, so that scattered small
// changes (cells of a picture turning over here and there) are repainted and
// composed alone instead of as the rectangle around them all.

#include <cstddef>
#include <vector>

#include "platform/wintypes/wintypes.h"

namespace winsys::detail {

class Parts {
 public:
  // Past this many rectangles the set becomes the one rectangle around them.
  static constexpr size_t kMax = 128;

  // Adds r: it joins a rectangle it overlaps, or one near enough that the
  // pixels drawn in vain cost less than a rectangle of its own, as often as
  // such joins go on. Rectangles that cover at least half of the rectangle
  // around them all become that rectangle.
  void Add(const RECT& r);
  // Everything at once: the set is r alone (or nothing, for an empty r).
  void Reset(const RECT& r);
  void Clear() { m_rects.clear(); }
  bool empty() const { return m_rects.empty(); }
  const std::vector<RECT>& rects() const { return m_rects; }
  // The rectangle around them all.
  RECT Bounds() const;

 private:
  std::vector<RECT> m_rects;
};

}  // namespace winsys::detail
