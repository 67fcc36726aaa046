// Activation, keyboard focus and the foreground window, and how they move
// on when windows hide or go.

#include "platform/winsys/internal.h"

namespace winsys {

using namespace detail;

namespace {

// A window that goes away or hides gives up activation and focus.
void DropActivationLocked(HWND h, bool* lostActive, bool* lostFocus) {
  *lostActive = S().active && InSubtreeLocked(h, S().active);
  *lostFocus = S().focus && InSubtreeLocked(h, S().focus);
  if (S().foreground && InSubtreeLocked(h, S().foreground)) S().foreground = nullptr;
}

}  // namespace

namespace detail {

// Resolves h to its top-level window, records that window as active, and raises it to the top of
// its siblings with a full redraw. Then, with no lock held, it sends WM_ACTIVATE to the old and
// the new window and gives the new one focus unless focus already lies inside it. A null h only
// deactivates. It returns the previous active window, or null when h is refused.
HWND ActivateInternal(HWND h) {
  HWND old;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Window* w = FindLocked(h);
    // An unknown or foreign handle is refused, and activation stays as it was.
    if (h && (!w || w->foreign)) return nullptr;
    if (w) {
      w = TopLevelLocked(w);
      if (!w) return nullptr;
      h = w->handle;
    }
    old = S().active;
    // Activating the window that is already active sends nothing and leaves focus where it is.
    if (old == h) return old;
    S().active = h;
    if (w) {
      PlaceLocked(w, HWND_TOP);
      DamageWholeLocked(w);
    }
  }
  // Messages go out only after the lock is released, because a handler may call back into the
  // window system.
  if (old) Dispatch(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(h));
  if (h) {
    Dispatch(h, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
    bool focusInside;
    {
      std::lock_guard<std::mutex> lock(S().mu);
      // The WM_ACTIVATE handler may have moved focus itself, so focus is read again after it has
      // run.
      focusInside = S().focus && InSubtreeLocked(h, S().focus);
    }
    if (!focusInside) SetFocusInternal(h);
  }
  return old;
}

// Records h as the focus under the lock. Outside the lock it sends WM_KILLFOCUS to the old holder
// (wParam is the new one) and WM_SETFOCUS to the new one (wParam is the old one). An unchanged
// focus sends nothing.
HWND SetFocusInternal(HWND h) {
  HWND old;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    old = S().focus;
    if (old == h) return old;
    S().focus = h;
  }
  if (old) Dispatch(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(h), 0);
  if (h) Dispatch(h, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

void GiveUpActivation(HWND h) {
  bool lostActive, lostFocus;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    DropActivationLocked(h, &lostActive, &lostFocus);
  }
  // Focus is cleared before activation, so a window that loses both gets WM_KILLFOCUS before
  // WM_ACTIVATE with WA_INACTIVE. A lost foreground was already dropped silently under the lock.
  if (lostFocus) SetFocusInternal(nullptr);
  if (lostActive) ActivateInternal(nullptr);
}

}  // namespace detail

HWND SetActiveWindow(HWND hwnd) { return ActivateInternal(hwnd); }

HWND GetActiveWindow() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().active;
}

HWND SetFocus(HWND hwnd) {
  if (hwnd) {
    HWND root;
    {
      std::lock_guard<std::mutex> lock(S().mu);
      Window* w = FindLocked(hwnd);
      if (!w || w->foreign) return nullptr;
      Window* t = TopLevelLocked(w);
      root = t ? t->handle : nullptr;
    }
    // Focusing a child of an inactive frame first activates the frame, which may give the frame
    // focus. The step after that moves focus on to the child, so the value returned is the focus
    // just before that step, which may be the frame.
    if (root && GetActiveWindow() != root) ActivateInternal(root);
  }
  return SetFocusInternal(hwnd);
}

HWND GetFocus() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().focus;
}

BOOL SetForegroundWindow(HWND hwnd) {
  HWND root;
  bool topLevel;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Window* w = FindLocked(hwnd);
    if (!w || w->foreign) return FALSE;
    Window* t = TopLevelLocked(w);
    // A window with no top level becomes the foreground itself but is not activated.
    root = t ? t->handle : w->handle;
    topLevel = t != nullptr;
    S().foreground = root;
  }
  if (topLevel) ActivateInternal(root);
  return TRUE;
}

HWND GetForegroundWindow() {
  std::lock_guard<std::mutex> lock(S().mu);
  // When no foreground is recorded, the active window is reported instead.
  return S().foreground ? S().foreground : S().active;
}

}  // namespace winsys
