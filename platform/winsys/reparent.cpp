// Moving a child window to another parent.

#include <algorithm>

#include "platform/log/log.h"
#include "platform/winsys/internal.h"

namespace winsys {

using namespace detail;

HWND SetParent(HWND hwnd, HWND newParent) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindLocked(hwnd);
  // Only a child window that already has a parent can move.
  if (!w || w->foreign || !(w->style & WS_CHILD) || !w->parent) return nullptr;
  Window* p = IsForeignHandle(newParent) ? EnsureForeignLocked(newParent) : FindLocked(newParent);
  if (!p || p == w) {
    VLOG_WARN("SetParent: no live parent to move the child to");
    return nullptr;
  }
  // Walks up from the new parent; meeting w there would make a cycle.
  for (Window* a = p; a; a = a->parent ? FindLocked(a->parent) : nullptr) {
    if (a == w) {
      VLOG_WARN("SetParent: a window cannot become its own descendant's child");
      return nullptr;
    }
  }
  const HWND old = w->parent;
  // Same parent: nothing moves and nothing is damaged.
  if (old == p->handle) return old;
  const RECT all{0, 0, w->rect.width(), w->rect.height()};
  // Damage is added before and after the parent changes, so both the old place and the new one are
  // repainted.
  AddDamageLocked(w, all);
  if (Window* o = FindLocked(old)) {
    auto& kids = o->children;
    kids.erase(std::remove(kids.begin(), kids.end(), hwnd), kids.end());
  }
  // The position stays, now in the new parent's client coordinates.
  w->parent = p->handle;
  p->children.push_back(hwnd);
  AddDamageLocked(w, all);
  return old;
}

}  // namespace winsys
