// Foreign windows (other programs' X windows that host ours, as the
// preview's parent does): their records, their sizes and their end.

#include <algorithm>

#include "platform/winsys/internal.h"

namespace winsys {

using namespace detail;

namespace detail {

Window* EnsureForeignLocked(HWND h) {
  if (!IsForeignHandle(h)) return nullptr;
  if (Window* w = FindLocked(h)) return w;
  auto w = std::make_shared<Window>();
  w->handle = h;
  w->foreign = true;
  w->visible = true;
  SIZE size;
  if (S().presenter && S().presenter->ForeignSize(h, &size)) {
    w->rect = RECT{0, 0, size.cx, size.cy};
  }
  Window* raw = w.get();
  S().windows[reinterpret_cast<uintptr_t>(h)] = std::move(w);
  return raw;
}

}  // namespace detail

void ForeignWindowDestroyed(HWND foreign) {
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Window* f = FindLocked(foreign);
    if (!f || !f->foreign) return;
    children = f->children;
  }
  // As when a parent goes: its children go with it.
  for (auto it = children.rbegin(); it != children.rend(); ++it) DestroyWindow(*it);
  std::lock_guard<std::mutex> lock(S().mu);
  S().windows.erase(reinterpret_cast<uintptr_t>(foreign));
  S().fullDamage = true;
}

BOOL IsForeignWindowAlive(HWND foreign) {
  if (!IsForeignHandle(foreign)) return FALSE;
  std::lock_guard<std::mutex> lock(S().mu);
  return !S().presenter || S().presenter->ForeignExists(foreign) ? TRUE : FALSE;
}

void SetForeignWindowSize(HWND foreign, int width, int height) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* f = EnsureForeignLocked(foreign);
  if (!f) return;
  f->rect = RECT{0, 0, std::max(0, width), std::max(0, height)};
  S().fullDamage = true;
}

}  // namespace winsys
