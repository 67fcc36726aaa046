#include "platform/winsys/parts.h"

#include "platform/winsys/internal.h"

namespace winsys::detail {

namespace {

int64_t Area(const RECT& r) {
  return Empty(r) ? 0 : static_cast<int64_t>(r.width()) * r.height();
}

// What a rectangle of its own costs beside its pixels (a paint and a
// compose pass each), in pixels: about what drawing a 128x128 square costs.
constexpr int64_t kPartCost = 128 * 128;
// And what each of its rows costs beside its pixels, in pixels of a long
// row: a row is a run of memory of its own in each picture that a paint
// reads and writes, whose first lines come at the memory's latency (a
// column of fourteen bands 41 pixels wide costs more than the whole
// window's width). Tall narrow rectangles side by side (the bands of a
// picture narrowing about their centre lines) are dearer drawn apart than
// with the pixels between them.
constexpr int64_t kRowCost = 256;

// What drawing r costs, in pixels.
int64_t Cost(const RECT& r) { return Empty(r) ? 0 : Area(r) + r.height() * kRowCost; }

// True when a and b are better drawn as one rectangle.
bool Join(const RECT& a, const RECT& b) {
  if (!Empty(Intersect(a, b))) return true;
  return Cost(Union(a, b)) <= Cost(a) + Cost(b) + kPartCost;
}

}  // namespace

void Parts::Add(const RECT& r) {
  if (Empty(r)) return;
  RECT next = r;
  for (size_t i = 0; i < m_rects.size();) {
    if (Join(m_rects[i], next)) {
      // The joined rectangle may now meet one passed over: start again.
      next = Union(next, m_rects[i]);
      m_rects.erase(m_rects.begin() + static_cast<std::ptrdiff_t>(i));
      i = 0;
    } else {
      ++i;
    }
  }
  m_rects.push_back(next);
  // Rectangles that cover half of what lies around them are one rectangle
  // better: painting a part costs a pass of its own, and painters may widen
  // a part to all they moved.
  int64_t covered = 0;
  for (const RECT& part : m_rects) covered += Area(part);
  const RECT all = Bounds();
  if (m_rects.size() > kMax || 2 * covered >= Area(all)) Reset(all);
}

void Parts::Reset(const RECT& r) {
  m_rects.clear();
  if (!Empty(r)) m_rects.push_back(r);
}

RECT Parts::Bounds() const {
  RECT all{};
  for (const RECT& r : m_rects) all = Union(all, r);
  return all;
}

}  // namespace winsys::detail
