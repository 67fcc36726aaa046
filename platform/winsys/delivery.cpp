// Where input goes: the window under a point, and the delivery of mouse
// and key messages to it (input.cpp keeps what they leave behind).

#include "platform/winsys/internal.h"

namespace winsys {

using namespace detail;

namespace {

// Walks the list from its end, so later entries count as on top; each rect is moved by the
// parent's corner (ox, oy), and its children are tried first, so the deepest visible window under
// p wins.
Window* HitLocked(const std::vector<HWND>& list, POINT p, LONG ox, LONG oy) {
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    Window* w = FindLocked(*it);
    if (!w || !w->visible || w->iconic) continue;
    const RECT r = Offset(w->rect, ox, oy);
    if (!Contains(r, p)) continue;
    if (Window* child = HitLocked(w->children, p, r.left, r.top)) return child;
    return w;
  }
  return nullptr;
}

// Follows parents up to, but not including, a foreign window or a missing parent; one disabled
// window on the way blocks input for everything below it.
bool EnabledChainLocked(Window* w) {
  for (; w && !w->foreign; w = w->parent ? FindLocked(w->parent) : nullptr) {
    if (!w->enabled) return false;
  }
  return true;
}

HWND DeliverMouse(Window* hit, UINT msg, POINT rootPoint, WPARAM keys, int wheelDelta) {
  HWND h;
  POINT client;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    if (!hit || !EnabledChainLocked(hit)) return nullptr;
    HWND root;
    RECT r, clip;
    RootRectLocked(hit, &root, &r, &clip);
    h = hit->handle;
    // Client coordinates: with the root rect's left at 100, a root point at x 130 gives client x
    // 30.
    client = POINT{rootPoint.x - r.left, rootPoint.y - r.top};
  }
  BeforeMouse(h, msg, rootPoint);
  // A hook that takes the message ends delivery here, yet the window's handle is still returned.
  if (RunInputHook(msg)) return h;
  const bool press = msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN;
  if (press) SetForegroundWindow(h);
  WPARAM w = keys;
  // The wheel delta goes in the high word as a 16-bit two's complement value, so -120 becomes
  // 0xFF88; the keys keep the low word.
  if (msg == WM_MOUSEWHEEL) w = (keys & 0xFFFF) | (static_cast<WPARAM>(static_cast<uint16_t>(wheelDelta)) << 16);
  Dispatch(h, msg, w, MAKELPARAM(client.x, client.y));
  return h;
}

}  // namespace

HWND WindowFromPoint(POINT screen) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = HitLocked(S().zorder, screen, 0, 0);
  return w ? w->handle : nullptr;
}

HWND InjectMouse(UINT msg, POINT screen, WPARAM keys, int wheelDelta) {
  Window* hit;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    HWND capture = CaptureTargetLocked();
    // While a capture is set, the captured window gets the mouse wherever the point is.
    hit = capture ? FindLocked(capture) : HitLocked(S().zorder, screen, 0, 0);
  }
  if (!hit) {
    // Outside every window: the state still follows (a drag's release).
    MouseOutside(msg, screen);
    return nullptr;
  }
  return DeliverMouse(hit, msg, screen, keys, wheelDelta);
}

HWND InjectMouseForeign(HWND foreign, UINT msg, POINT point, WPARAM keys, int wheelDelta) {
  Window* hit;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Window* f = FindLocked(foreign);
    if (!f || !f->foreign) return nullptr;
    hit = HitLocked(f->children, point, 0, 0);
  }
  return DeliverMouse(hit, msg, point, keys, wheelDelta);
}

HWND InjectKey(UINT msg, WPARAM virtualKey, LPARAM lParam) {
  HWND target = nullptr;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    // The first of focus, active and foreground that still names a window; failing all three, the
    // topmost visible window that is not minimized.
    for (HWND h : {S().focus, S().active, S().foreground}) {
      if (FindLocked(h)) {
        target = h;
        break;
      }
    }
    if (!target) {
      for (auto it = S().zorder.rbegin(); it != S().zorder.rend(); ++it) {
        Window* w = FindLocked(*it);
        if (w && w->visible && !w->iconic) {
          target = *it;
          break;
        }
      }
    }
    if (!target || !EnabledChainLocked(FindLocked(target))) return nullptr;
  }
  BeforeKey(msg, virtualKey);
  if (RunInputHook(msg)) return target;
  Dispatch(target, msg, virtualKey, lParam);
  AfterKey(target, msg, virtualKey, lParam);
  return target;
}

}  // namespace winsys
