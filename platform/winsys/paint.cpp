// Painting: the invalid parts of windows, their WM_PAINT, and drawing into
// a surface inside and outside WM_PAINT.

#include "platform/pixmem/pixmem.h"
#include "platform/winsys/internal.h"

namespace winsys {

using namespace detail;

namespace detail {

// The invalid parts of a window inside its client area; it is valid again.
std::vector<RECT> TakeInvalidLocked(Window* w) {
  // Called with S().mu held, as UpdateWindow does. Each invalid rectangle is clipped to the client
  // area in client coordinates, and pieces wholly outside it are dropped.
  std::vector<RECT> parts;
  const RECT client{0, 0, w->rect.width(), w->rect.height()};
  for (const RECT& r : w->invalid.rects()) {
    const RECT in = Intersect(r, client);
    if (!Empty(in)) parts.push_back(in);
  }
  // Both the flag and the stored rectangles are cleared, so the next InvalidateRect starts fresh.
  w->hasInvalid = false;
  w->invalid.Clear();
  return parts;
}

// One WM_PAINT per part, each with its part as the paint rectangle.
void PaintParts(HWND h, const std::vector<RECT>& parts) {
  // The window is looked up again for each part, and the loop stops once it is gone. The previous
  // WM_PAINT ran without the lock and may have destroyed the window.
  for (const RECT& part : parts) {
    {
      std::lock_guard<std::mutex> lock(S().mu);
      Window* w = FindLocked(h);
      if (!w) return;
      w->paintRect = part;
    }
    // Dispatched after S().mu is released, because the handler's BeginPaint and EndPaint take it
    // again.
    Dispatch(h, WM_PAINT, 0, 0);
  }
}

}  // namespace detail

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL) {
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Window* w = FindLocked(hwnd);
    if (!w || w->foreign) return FALSE;
    const RECT all{0, 0, w->rect.width(), w->rect.height()};
    // A null rect means the whole client area. For example, {-10,-10,50,50} on a 100x80 window
    // becomes {0,0,50,50}.
    const RECT r = rect ? Intersect(*rect, all) : all;
    if (Empty(r)) return TRUE;
    // ValidateRect only drops the flag, so old rectangles may still be stored. They are discarded
    // before the new one is added.
    if (!w->hasInvalid) w->invalid.Clear();
    w->invalid.Add(r);
    w->hasInvalid = true;
  }
  // An invalidation from another thread wakes the UI thread so that the paint happens.
  if (!OnUiThread()) WakeUi();
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindLocked(hwnd);
  if (!w || w->foreign) return FALSE;
  // Only what covers the whole invalid area clears it.
  const RECT all = w->invalid.Bounds();
  // Only the flag drops. The stored rectangles stay until the next InvalidateRect clears them.
  if (!rect || (rect->left <= all.left && rect->top <= all.top && rect->right >= all.right &&
                rect->bottom >= all.bottom)) {
    w->hasInvalid = false;
  }
  return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindLocked(hwnd);
  if (!w || !w->hasInvalid) {
    if (rect) *rect = RECT{};
    return FALSE;
  }
  if (rect) *rect = w->invalid.Bounds();
  return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  std::vector<RECT> parts;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Window* w = FindLocked(hwnd);
    if (!w || w->foreign) return FALSE;
    // A hidden window keeps its invalid area. It is reported as success, but nothing is painted.
    if (!w->hasInvalid || !VisibleLocked(w)) return TRUE;
    parts = TakeInvalidLocked(w);
  }
  PaintParts(hwnd, parts);
  return TRUE;
}

uint8_t* BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  std::shared_ptr<Window> w = Get(hwnd);
  if (!w || !ps) return nullptr;
  // The surface lock is taken before S().mu, the same order used throughout the file.
  std::unique_lock<std::mutex> surfaceLock(w->surface->mu);
  w->surface->EnsurePixels();
  std::lock_guard<std::mutex> lock(S().mu);
  if (w->paintLock.owns_lock()) return nullptr;  // nested BeginPaint
  ps->rcPaint = w->paintRect;
  ps->width = w->surface->width;
  ps->height = w->surface->height;
  // Four bytes per pixel, with no row padding.
  ps->stride = ps->width * 4;
  ps->pixels = reinterpret_cast<uint8_t*>(w->surface->pixels.data());
  ps->opaque = false;
  // The surface lock moves into the window and stays held until EndPaint. Anything else that locks
  // this surface waits until then.
  w->paintLock = std::move(surfaceLock);
  return ps->pixels;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  std::shared_ptr<Window> w = Get(hwnd);
  if (!w) return FALSE;
  std::lock_guard<std::mutex> lock(S().mu);
  if (!w->paintLock.owns_lock()) return FALSE;
  // Without a PAINTSTRUCT, the rectangle handed out by BeginPaint counts as painted. With one, the
  // caller's rcPaint is used, which may have been changed.
  const RECT painted = ps ? ps->rcPaint : w->paintRect;
  if (ps && ps->opaque) {
    w->surface->TouchOpaque(painted);
  } else {
    w->surface->Touch(painted);
  }
  // This ends the hold that BeginPaint started. Damage is added only after the pixels are marked.
  w->paintLock.unlock();
  AddDamageLocked(w.get(), painted);
  w->paintRect = RECT{};
  return TRUE;
}

BOOL PaintNothing(HWND hwnd) {
  std::shared_ptr<Window> w = Get(hwnd);
  if (!w) return FALSE;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    if (w->paintLock.owns_lock()) return FALSE;  // between BeginPaint and EndPaint
  }
  // The surface before the global lock, as everywhere.
  std::lock_guard<std::mutex> surfaceLock(w->surface->mu);
  const bool had = !w->surface->pixels.empty();
  // Swapping with an empty vector releases the pixel memory, not just its contents.
  pixmem::PixelVector().swap(w->surface->pixels);
  w->surface->tiles.clear();
  // pictureSeq and the damage change only when there was a picture to drop.
  if (had) ++w->surface->pictureSeq;
  std::lock_guard<std::mutex> lock(S().mu);
  w->hasInvalid = false;
  w->paintRect = RECT{};
  if (had) AddDamageLocked(w.get(), RECT{0, 0, w->rect.width(), w->rect.height()});
  return TRUE;
}

SurfaceLock::SurfaceLock(HWND hwnd) : m_hwnd(hwnd) {
  std::shared_ptr<Window> w = Get(hwnd);
  if (!w) return;
  // A shared_ptr allocated on the heap is kept in m_state. It keeps the surface alive, with its
  // mutex locked, until the destructor runs, even if the window goes away meanwhile.
  auto* holder = new std::shared_ptr<SurfaceState>(w->surface);
  (*holder)->mu.lock();
  (*holder)->EnsurePixels();
  m_state = holder;
  m_pixels = reinterpret_cast<uint8_t*>((*holder)->pixels.data());
  m_width = (*holder)->width;
  m_height = (*holder)->height;
  // Zero size gives null pixels, but the surface stays locked until destruction.
  if (m_width == 0 || m_height == 0) m_pixels = nullptr;
}

SurfaceLock::~SurfaceLock() {
  if (!m_state) return;
  auto* holder = static_cast<std::shared_ptr<SurfaceState>*>(m_state);
  // The changed rectangles are marked on the surface before it is unlocked. Damage is added under
  // S().mu only after that, keeping the surface-then-global order.
  for (const RECT& r : m_changed) (*holder)->Touch(r);
  (*holder)->mu.unlock();
  delete holder;
  if (m_changed.empty()) return;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Window* w = FindLocked(m_hwnd);
    for (const RECT& r : m_changed) AddDamageLocked(w, r);
  }
  if (!OnUiThread()) WakeUi();
}

// Only recorded here. Nothing is marked or damaged until the lock is destroyed.
void SurfaceLock::Changed(const RECT& clientRect) { m_changed.push_back(clientRect); }

}  // namespace winsys
