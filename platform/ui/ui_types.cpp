/*
 * Rectangle intersection and union, treating any empty rectangle (no width or no height) as
 * nothing at all.
 */
#include "platform/ui/ui_types.h"

#include <algorithm>

namespace ui {

RECT RectIntersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  // Disjoint inputs such as {0,0,5,5} and {8,0,9,5} give left 8 past right 5, so the result is all
  // zeros.
  if (RectEmpty(r)) return RECT{0, 0, 0, 0};
  return r;
}

RECT RectUnion(const RECT& a, const RECT& b) {
  if (RectEmpty(a)) return b;
  if (RectEmpty(b)) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

}  // namespace ui
