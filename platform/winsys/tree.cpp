// The window tree and its placement: parents, owners and the stacking of
// siblings, where a window lies on its root, and the moves (SetWindowPos).

#include <algorithm>

#include "platform/display/display.h"
#include "platform/winsys/internal.h"

namespace winsys {

using namespace detail;

namespace {

// Runs over the top-level stack from bottom to top and collects every window whose owner is the
// given one, recursing at once, so each owned window is followed by the windows it owns in turn.
// The caller holds S().mu.
void OwnedLocked(HWND owner, std::vector<HWND>* out) {
  for (HWND h : S().zorder) {
    Window* w = FindLocked(h);
    if (w && w->owner == owner) {
      out->push_back(h);
      OwnedLocked(h, out);
    }
  }
}

}  // namespace

namespace detail {

// Adds each ancestor's left and top to the rect and cuts the clip to each ancestor's rect, on the
// way up. For example, a child at {10,10,50,50} in a top-level at {100,200,400,500} gives
// {110,210,150,250}. Returns false when a parent handle no longer resolves.
bool RootRectLocked(const Window* w, HWND* root, RECT* rect, RECT* clip) {
  RECT r = w->rect;
  RECT c = w->rect;
  const Window* cur = w;
  while (cur->parent) {
    const Window* p = FindLocked(cur->parent);
    if (!p) return false;
    // Under a foreign parent the walk ends there: the foreign window becomes the root, its own
    // origin is not added, and the clip is cut to its size only.
    if (p->foreign) {
      c = Intersect(c, RECT{0, 0, p->rect.width(), p->rect.height()});
      *root = p->handle;
      *rect = r;
      *clip = c;
      return true;
    }
    r = Offset(r, p->rect.left, p->rect.top);
    c = Intersect(Offset(c, p->rect.left, p->rect.top), p->rect);
    cur = p;
  }
  *root = nullptr;
  *rect = r;
  *clip = c;
  return true;
}

// A window counts as shown only when it and each ancestor are visible and not iconic. A foreign
// window ends the walk as shown, since its state is not tracked here.
bool VisibleLocked(const Window* w) {
  while (w) {
    if (w->foreign) return true;
    if (!w->visible || w->iconic) return false;
    w = w->parent ? FindLocked(w->parent) : nullptr;
  }
  return true;
}

// Empty rects are dropped so the damage list holds only areas that need work.
void AddRootDamageLocked(HWND root, const RECT& rect) {
  if (Empty(rect)) return;
  S().damage.push_back(Damage{root, rect});
}

// clientRect is in the window's own coordinates. It is moved into root coordinates and cut to the
// clip before being queued, so hidden and foreign windows queue nothing.
void AddDamageLocked(Window* w, const RECT& clientRect) {
  if (!w || w->foreign || !VisibleLocked(w)) return;
  HWND root;
  RECT r, clip;
  if (!RootRectLocked(w, &root, &r, &clip)) return;
  AddRootDamageLocked(root, Intersect(Offset(clientRect, r.left, r.top), clip));
}

// The top-level ancestor (ours) of a window, or null for children of a
// foreign window.
Window* TopLevelLocked(Window* w) {
  // Yields null when a parent is missing as well as when it is foreign.
  while (w && w->parent) {
    Window* p = FindLocked(w->parent);
    if (!p || p->foreign) return nullptr;
    w = p;
  }
  return w;
}

// Also true when h is the ancestor itself; IsChild rules that case out before calling.
bool InSubtreeLocked(HWND ancestor, HWND h) {
  for (Window* w = FindLocked(h); w; w = w->parent ? FindLocked(w->parent) : nullptr) {
    if (w->handle == ancestor) return true;
  }
  return false;
}

// Top-level windows share the global stack, while a child's siblings are its parent's children
// list. The result is null when the parent is gone.
std::vector<HWND>* SiblingsLocked(Window* w) {
  if (!w->parent) return &S().zorder;
  Window* p = FindLocked(w->parent);
  return p ? &p->children : nullptr;
}

// Puts a window at its place among its siblings. Top-level windows keep the
// top-most band above the rest, never go below their owner, and take their
// owned windows above them.
void PlaceLocked(Window* w, HWND insertAfter) {
  std::vector<HWND>* list = SiblingsLocked(w);
  if (!list) return;
  // Removes every copy of the handle, so placing never leaves duplicates.
  auto erase = [list](HWND h) { list->erase(std::remove(list->begin(), list->end(), h), list->end()); };
  erase(w->handle);
  if (w->parent) {
    // Lists run bottom to top. For a child, HWND_BOTTOM puts it first, and a named sibling puts it
    // just below that sibling. Anything else, including the topmost values, puts it on top.
    if (insertAfter == HWND_BOTTOM) {
      list->insert(list->begin(), w->handle);
    } else if (Window* a = FindLocked(insertAfter); a && a->parent == w->parent &&
                                                    insertAfter != HWND_TOP) {
      list->insert(std::find(list->begin(), list->end(), insertAfter), w->handle);
    } else {
      list->push_back(w->handle);
    }
    return;
  }
  // Only top-level windows carry the topmost flag; a window owned by a topmost window is always
  // made topmost.
  if (insertAfter == HWND_TOPMOST) w->topmost = true;
  if (insertAfter == HWND_NOTOPMOST || insertAfter == HWND_BOTTOM) w->topmost = false;
  if (Window* owner = FindLocked(w->owner); owner && owner->topmost) w->topmost = true;
  // The first topmost entry; inserting there puts a window at the top of the normal band.
  auto bandEnd = [list]() {
    return std::find_if(list->begin(), list->end(), [](HWND h) {
      Window* x = FindLocked(h);
      return x && x->topmost;
    });
  };
  std::vector<HWND>::iterator at;
  Window* a = (insertAfter == HWND_TOP || insertAfter == HWND_BOTTOM ||
               insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST)
                  ? nullptr
                  : FindLocked(insertAfter);
  if (insertAfter == HWND_BOTTOM) {
    at = list->begin();
  } else if (a && !a->parent && a->topmost == w->topmost) {
    at = std::find(list->begin(), list->end(), insertAfter);  // just below it
  } else {
    at = w->topmost ? list->end() : bandEnd();
  }
  list->insert(at, w->handle);
  // Not below the owner.
  if (w->owner) {
    auto ownerIt = std::find(list->begin(), list->end(), w->owner);
    auto selfIt = std::find(list->begin(), list->end(), w->handle);
    if (ownerIt != list->end() && selfIt < ownerIt) {
      erase(w->handle);
      list->insert(std::find(list->begin(), list->end(), w->owner) + 1, w->handle);
    }
  }
  // Owned windows above it, in their order.
  std::vector<HWND> owned;
  OwnedLocked(w->handle, &owned);
  std::vector<HWND> ordered;
  for (HWND h : *list) {
    if (std::find(owned.begin(), owned.end(), h) != owned.end()) ordered.push_back(h);
  }
  for (HWND h : ordered) erase(h);
  auto selfIt = std::find(list->begin(), list->end(), w->handle);
  list->insert(selfIt + 1, ordered.begin(), ordered.end());
}

// Queues the whole window, given in its own coordinates.
void DamageWholeLocked(Window* w) {
  if (w) AddDamageLocked(w, RECT{0, 0, w->rect.width(), w->rect.height()});
}

}  // namespace detail

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  std::shared_ptr<Window> w = Get(hwnd);
  if (!w) return FALSE;
  // NOMOVE and NOSIZE fields are filled with the current values, so the WM_WINDOWPOSCHANGING
  // handler sees a full position.
  WINDOWPOS pos{hwnd, insertAfter, x, y, cx, cy, flags};
  {
    std::lock_guard<std::mutex> lock(S().mu);
    if (flags & SWP_NOMOVE) {
      pos.x = w->rect.left;
      pos.y = w->rect.top;
    }
    if (flags & SWP_NOSIZE) {
      pos.cx = w->rect.width();
      pos.cy = w->rect.height();
    }
  }
  // The handler may edit pos, flags included, so later steps read pos rather than the arguments.
  // It may also destroy the window.
  Dispatch(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  if (!IsWindow(hwnd)) return FALSE;
  // A surface lock is always taken before the global lock (painting and the
  // drawing threads hold it and then ask about windows), so a size change
  // takes the surface first. Only thread 0 moves windows, so the size read
  // here is still the window's when the locks are held.
  std::unique_lock<std::mutex> surfaceLock(w->surface->mu, std::defer_lock);
  if (!(pos.flags & SWP_NOSIZE)) {
    LONG width, height;
    {
      std::lock_guard<std::mutex> lock(S().mu);
      width = w->rect.width();
      height = w->rect.height();
    }
    // The surface lock is taken only for a real size change; Resize runs only while it is held.
    if (std::max(0, pos.cx) != width || std::max(0, pos.cy) != height) surfaceLock.lock();
  }
  bool moved = false, sized = false;
  RECT newRect;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    const RECT old = w->rect;
    newRect = old;
    if (!(pos.flags & SWP_NOMOVE)) newRect = Offset(newRect, pos.x - old.left, pos.y - old.top);
    if (!(pos.flags & SWP_NOSIZE)) {
      newRect.right = newRect.left + std::max(0, pos.cx);
      newRect.bottom = newRect.top + std::max(0, pos.cy);
    }
    moved = newRect.left != old.left || newRect.top != old.top;
    sized = newRect.width() != old.width() || newRect.height() != old.height();
    // Damage is queued both before and after the change, so the area left and the area taken are
    // both repainted.
    DamageWholeLocked(w.get());
    w->rect = newRect;
    // A new size invalidates the whole client area.
    if (sized) {
      if (surfaceLock.owns_lock()) w->surface->Resize(newRect.width(), newRect.height());
      w->hasInvalid = true;
      w->invalid.Reset(RECT{0, 0, newRect.width(), newRect.height()});
    }
    if (!(pos.flags & SWP_NOZORDER)) PlaceLocked(w.get(), pos.hwndInsertAfter);
    if (pos.flags & SWP_SHOWWINDOW) {
      w->visible = true;
      w->style |= WS_VISIBLE;
    }
    if (pos.flags & SWP_HIDEWINDOW) {
      w->visible = false;
      w->style &= ~WS_VISIBLE;
    }
    DamageWholeLocked(w.get());
  }
  if (surfaceLock.owns_lock()) surfaceLock.unlock();
  if (pos.flags & SWP_HIDEWINDOW) GiveUpActivation(hwnd);
  // Only visible top-level windows are activated, and then only without SWP_NOACTIVATE.
  if (!(pos.flags & SWP_NOACTIVATE) && !w->parent && IsWindowVisible(hwnd)) ActivateInternal(hwnd);
  // The changed message reports the final rect, not the requested one.
  pos.x = newRect.left;
  pos.y = newRect.top;
  pos.cx = newRect.width();
  pos.cy = newRect.height();
  Dispatch(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  // WM_MOVE and WM_SIZE are sent only when the position or size actually changed.
  if (moved) Dispatch(hwnd, WM_MOVE, 0, MAKELPARAM(newRect.left, newRect.top));
  if (sized) Dispatch(hwnd, WM_SIZE, 0, MAKELPARAM(newRect.width(), newRect.height()));
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
  // The repaint flag is ignored; stacking and activation are left alone.
  return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The desktop reports the primary monitor, and a foreign window its stored rect. Other windows
// report root coordinates: screen coordinates, or coordinates relative to a foreign root.
BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  if (!rect) return FALSE;
  if (hwnd == DesktopHandle()) {
    *rect = display::PrimaryRect();
    return TRUE;
  }
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindLocked(hwnd);
  if (!w) return FALSE;
  if (w->foreign) {
    *rect = w->rect;
    return TRUE;
  }
  HWND root;
  RECT clip;
  return RootRectLocked(w, &root, rect, &clip) ? TRUE : FALSE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  RECT r;
  if (!rect || !GetWindowRect(hwnd, &r)) return FALSE;
  *rect = RECT{0, 0, r.width(), r.height()};
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
  RECT r;
  if (!point || !GetWindowRect(hwnd, &r)) return FALSE;
  point->x += r.left;
  point->y += r.top;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
  RECT r;
  if (!point || !GetWindowRect(hwnd, &r)) return FALSE;
  point->x -= r.left;
  point->y -= r.top;
  return TRUE;
}

BOOL CenterWindow(HWND hwnd) {
  RECT r, area;
  if (!GetWindowRect(hwnd, &r)) return FALSE;
  HWND parent;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Window* w = FindLocked(hwnd);
    parent = w ? w->parent : nullptr;
  }
  if (parent) {
    // A child is centred in its parent's client area, which is in the same coordinates
    // SetWindowPos takes for it. A top-level window is centred in its monitor's work area.
    if (!GetClientRect(parent, &area)) return FALSE;
  } else {
    MONITORINFO info;
    if (!GetMonitorInfo(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info)) return FALSE;
    area = info.rcWork;
  }
  // For example, a 200-wide window in a 1000-wide area starting at 0 gets x = 400. A window wider
  // than the area gets a negative offset.
  const int x = area.left + (area.width() - r.width()) / 2;
  const int y = area.top + (area.height() - r.height()) / 2;
  return SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND GetParent(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindLocked(hwnd);
  if (!w) return nullptr;
  // Falls back to the owner when there is no parent.
  return w->parent ? w->parent : w->owner;
}

HWND GetWindow(HWND hwnd, UINT cmd) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindLocked(hwnd);
  if (!w) return nullptr;
  switch (cmd) {
    case GW_OWNER:
      return w->owner;
    case GW_CHILD:
      // The last child is the top of the stack.
      return w->children.empty() ? nullptr : w->children.back();
    case GW_HWNDNEXT:
    case GW_HWNDPREV: {
      std::vector<HWND>* list = SiblingsLocked(w);
      if (!list) return nullptr;
      auto it = std::find(list->begin(), list->end(), hwnd);
      if (it == list->end()) return nullptr;
      // The list runs bottom to top; "next" is the one below.
      if (cmd == GW_HWNDNEXT) return it == list->begin() ? nullptr : *(it - 1);
      return it + 1 == list->end() ? nullptr : *(it + 1);
    }
    default:
      return nullptr;
  }
}

HWND GetAncestor(HWND hwnd, UINT flags) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindLocked(hwnd);
  if (!w || w->foreign) return nullptr;
  switch (flags) {
    case GA_PARENT:
      return w->parent;
    case GA_ROOT: {
      // GA_ROOT stops below a foreign parent or a parent that no longer resolves.
      while (w->parent) {
        Window* p = FindLocked(w->parent);
        if (!p || p->foreign) break;
        w = p;
      }
      return w->handle;
    }
    case GA_ROOTOWNER: {
      // GA_ROOTOWNER follows the owner chain up from the top-level window. It is null for windows
      // under a foreign parent.
      Window* t = TopLevelLocked(w);
      if (!t) return nullptr;
      while (Window* o = FindLocked(t->owner)) t = o;
      return t->handle;
    }
    default:
      return nullptr;
  }
}

BOOL IsChild(HWND parent, HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindLocked(hwnd);
  // The window itself is not its own child; any deeper descendant counts, not only direct
  // children.
  if (!w || w->handle == parent) return FALSE;
  return InSubtreeLocked(parent, hwnd) ? TRUE : FALSE;
}

}  // namespace winsys
