// The windows themselves: their records and handles, creation and
// destruction, showing and enabling, and their texts, styles and user data.

#include <algorithm>
#include <atomic>

#include "platform/log/log.h"
#include "platform/text/textconv.h"
#include "platform/winsys/internal.h"

namespace winsys {

using namespace detail;

namespace {

// Handles come from this counter and are never reused, since each creation takes the next value
// atomically. CreateWindowEx ORs kOwnBit into each value.
std::atomic<uintptr_t> g_nextHandle{0x100};

}  // namespace

namespace detail {

// The state is allocated once and never deleted, so windows can still be looked up while static
// destructors run at exit.
State& S() {
  static State* s = new State();  // lives to process exit, past static destructors
  return *s;
}

// The caller must hold S().mu. A null handle gives null. Unlike Get, foreign window records are
// returned too.
Window* FindLocked(HWND h) {
  if (!h) return nullptr;
  auto it = S().windows.find(reinterpret_cast<uintptr_t>(h));
  return it == S().windows.end() ? nullptr : it->second.get();
}

// Takes the lock itself and returns shared ownership, so the record stays usable after
// DestroyWindow erases it from the map. Foreign windows give null.
std::shared_ptr<Window> Get(HWND h) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().windows.find(reinterpret_cast<uintptr_t>(h));
  if (it == S().windows.end() || it->second->foreign) return nullptr;
  return it->second;
}

}  // namespace detail

HWND CreateWindowEx(DWORD exStyle, const std::u16string& className, const std::u16string& title,
                    DWORD style, int x, int y, int width, int height, HWND parent, WndProc proc) {
  auto w = std::make_shared<Window>();
  w->handle = reinterpret_cast<HWND>(kOwnBit | g_nextHandle.fetch_add(1));
  w->className = className;
  w->title = title;
  // WS_VISIBLE is cleared here and set again only by the ShowWindow call at the end, so style and
  // the visible flag agree throughout creation.
  w->style = style & ~WS_VISIBLE;
  w->exStyle = exStyle;
  w->proc = std::move(proc);
  // Negative sizes are clamped: x = 10, width = -5 gives left = right = 10, an empty window.
  w->rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
  w->enabled = !(style & WS_DISABLED);
  w->iconic = (style & WS_MINIMIZE) != 0;
  w->topmost = (exStyle & WS_EX_TOPMOST) != 0;
  w->hasInvalid = true;
  // The whole client area starts invalid, so the first WM_PAINT covers every pixel of the new
  // surface.
  w->invalid.Reset(RECT{0, 0, w->rect.width(), w->rect.height()});
  {
    std::lock_guard<std::mutex> lock(S().mu);
    w->surface->Resize(w->rect.width(), w->rect.height());
    if (style & WS_CHILD) {
      // A foreign parent gets a record made on demand, so it can hold our children in its list.
      Window* p = IsForeignHandle(parent) ? EnsureForeignLocked(parent) : FindLocked(parent);
      if (!p) {
        VLOG_ERROR("child window without a live parent, class = %s",
                  text::Utf16ToUtf8(className).c_str());
        // The window was never put in the map, so dropping w here leaves no trace.
        return nullptr;
      }
      w->parent = p->handle;
      p->children.push_back(w->handle);
    } else if (parent) {
      Window* o = FindLocked(parent);
      // The owner is always a top-level window: a child given as owner is replaced by its
      // top-level window. Foreign or unknown handles give no owner.
      o = o && !o->foreign ? TopLevelLocked(o) : nullptr;
      w->owner = o ? o->handle : nullptr;
    }
    S().windows[reinterpret_cast<uintptr_t>(w->handle)] = w;
    // Only parentless windows enter the z-order, placed on top.
    if (!w->parent) PlaceLocked(w.get(), HWND_TOP);
  }
  const HWND h = w->handle;
  if (Dispatch(h, WM_CREATE, 0, 0) == -1) {
    DestroyWindow(h);
    return nullptr;
  }
  // A WM_CREATE handler may have destroyed the window itself. In that case creation fails without
  // sending WM_SIZE.
  if (!IsWindow(h)) return nullptr;
  Dispatch(h, WM_SIZE, 0, MAKELPARAM(w->rect.width(), w->rect.height()));
  if (style & WS_VISIBLE) ShowWindow(h, SW_SHOW);
  return h;
}

WndProc SetWindowProc(HWND hwnd, WndProc proc) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindLocked(hwnd);
  if (!w || w->foreign) return nullptr;
  // Swapping leaves the previous handler in proc, which is returned so the caller can chain to it.
  std::swap(w->proc, proc);
  return proc;
}

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
  switch (msg) {
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    default:
      return 0;
  }
}

// The lock is taken only in short sections, because the recursive destroys and the Dispatch calls
// need it too. std::mutex cannot be locked twice by one thread.
BOOL DestroyWindow(HWND hwnd) {
  std::shared_ptr<Window> w = Get(hwnd);
  if (!w) return FALSE;
  std::vector<HWND> owned, children;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    // This flag stops a second destroy of the same window, such as one made from its own
    // WM_DESTROY handler or from a child's teardown.
    if (w->destroying) return FALSE;
    w->destroying = true;
    // Owned windows are found by scanning the z-order, which holds only parentless windows.
    for (HWND h : S().zorder) {
      Window* o = FindLocked(h);
      if (o && o->owner == hwnd) owned.push_back(h);
    }
    // The child list is copied because each child's destruction removes that child from
    // w->children.
    children = w->children;
  }
  // Windows are destroyed in reverse order, so the last-listed window goes first.
  for (auto it = owned.rbegin(); it != owned.rend(); ++it) DestroyWindow(*it);
  for (auto it = children.rbegin(); it != children.rend(); ++it) DestroyWindow(*it);
  {
    std::lock_guard<std::mutex> lock(S().mu);
    // The area is damaged before the window is hidden, so what lay beneath is recomposed.
    DamageWholeLocked(w.get());
    w->visible = false;
  }
  GiveUpActivation(hwnd);
  Dispatch(hwnd, WM_DESTROY, 0, 0);
  Dispatch(hwnd, WM_NCDESTROY, 0, 0);
  int fd;
  std::string path;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    if (std::vector<HWND>* list = SiblingsLocked(w.get())) {
      list->erase(std::remove(list->begin(), list->end(), hwnd), list->end());
    }
    S().zorder.erase(std::remove(S().zorder.begin(), S().zorder.end(), hwnd), S().zorder.end());
    S().windows.erase(reinterpret_cast<uintptr_t>(hwnd));
    if (w->paintLock.owns_lock()) w->paintLock.unlock();
    fd = w->copyDataFd;
    path = w->copyDataPath;
    w->copyDataFd = -1;
    w->proc = nullptr;
  }
  // The copy-data endpoint is closed after the lock is released, using the values taken under it.
  if (fd >= 0) CloseEndpoint(fd, path);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  if (!hwnd) return FALSE;
  if (hwnd == DesktopHandle()) return TRUE;
  // Copy-data endpoints of other processes are checked remotely, never through the local map.
  if (IsRemoteHandle(hwnd)) return RemoteAlive(hwnd) ? TRUE : FALSE;
  std::lock_guard<std::mutex> lock(S().mu);
  return FindLocked(hwnd) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindLocked(hwnd);
  // Foreign windows always count as visible. Our own windows are checked by VisibleLocked.
  return w && (w->foreign || VisibleLocked(w)) ? TRUE : FALSE;
}

BOOL IsIconic(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindLocked(hwnd);
  return w && w->iconic ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindLocked(hwnd);
  return w && w->enabled ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  bool wasDisabled;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Window* w = FindLocked(hwnd);
    if (!w || w->foreign) return FALSE;
    wasDisabled = !w->enabled;
    // When the state does not change, the previous disabled state is returned without sending
    // WM_ENABLE.
    if (w->enabled == (enable != FALSE)) return wasDisabled ? TRUE : FALSE;
    w->enabled = enable != FALSE;
    if (enable) {
      w->style &= ~WS_DISABLED;
    } else {
      w->style |= WS_DISABLED;
    }
  }
  if (!enable) {
    bool focusInside;
    {
      std::lock_guard<std::mutex> lock(S().mu);
      // Disabling a window that holds the focus, or whose descendant holds it, drops the keyboard
      // focus.
      focusInside = S().focus && InSubtreeLocked(hwnd, S().focus);
    }
    if (focusInside) SetFocusInternal(nullptr);
  }
  Dispatch(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled ? TRUE : FALSE;
}

BOOL ShowWindow(HWND hwnd, int cmd) {
  std::shared_ptr<Window> w = Get(hwnd);
  if (!w) return FALSE;
  bool wasVisible, activate = false, hide = false;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    wasVisible = w->visible;
    // The area is damaged both before and after the change, so the old and the new look are both
    // recomposed.
    DamageWholeLocked(w.get());
    switch (cmd) {
      case SW_HIDE:
        w->visible = false;
        hide = true;
        break;
      case SW_MINIMIZE:
      case SW_SHOWMINIMIZED:
      case SW_SHOWMINNOACTIVE:
        w->visible = true;
        w->iconic = true;
        // A minimized window stays visible but gives up activation, like a hidden one.
        hide = true;
        break;
      case SW_SHOWNOACTIVATE:
      case SW_SHOWNA:
        w->visible = true;
        break;
      case SW_SHOWNORMAL:
      case SW_RESTORE:
        w->iconic = false;
        w->visible = true;
        activate = true;
        break;
      default:  // SW_SHOW, SW_SHOWMAXIMIZED
        w->visible = true;
        activate = true;
        break;
    }
    if (w->visible) {
      w->style |= WS_VISIBLE;
    } else {
      w->style &= ~WS_VISIBLE;
    }
    DamageWholeLocked(w.get());
  }
  // Minimize commands count as showing here. For example, SW_MINIMIZE on a hidden window sends
  // WM_SHOWWINDOW with wParam 1.
  if (wasVisible != (cmd != SW_HIDE)) Dispatch(hwnd, WM_SHOWWINDOW, cmd != SW_HIDE, 0);
  if (hide) GiveUpActivation(hwnd);
  // Only top-level windows are activated. Children are only shown.
  if (activate && !w->parent) ActivateInternal(hwnd);
  return wasVisible ? TRUE : FALSE;
}

HWND GetDesktopWindow() { return DesktopHandle(); }

std::u16string GetClassName(HWND hwnd) {
  if (IsRemoteHandle(hwnd)) return RemoteClassName(hwnd);
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindLocked(hwnd);
  return w ? w->className : std::u16string();
}

std::u16string GetWindowText(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindLocked(hwnd);
  return w ? w->title : std::u16string();
}

BOOL SetWindowText(HWND hwnd, const std::u16string& text) {
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Window* w = FindLocked(hwnd);
    if (!w || w->foreign) return FALSE;
    w->title = text;
  }
  // lParam points into the caller's string, so it is valid only while the call lasts.
  Dispatch(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  return TRUE;
}

LONG_PTR GetWindowLongPtr(HWND hwnd, int index) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindLocked(hwnd);
  // Reading also works on foreign windows. Unknown handles and unknown indexes give 0.
  if (!w) return 0;
  switch (index) {
    case GWL_STYLE:
      return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE:
      return static_cast<LONG_PTR>(w->exStyle);
    case GWLP_USERDATA:
      return w->userData;
    default:
      return 0;
  }
}

LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindLocked(hwnd);
  if (!w || w->foreign) return 0;
  LONG_PTR old = 0;
  switch (index) {
    case GWL_STYLE:
      // Visibility, parenthood and enabling have their own calls.
      old = static_cast<LONG_PTR>(w->style);
      // The three bits always keep their current values. For example, a visible window given a
      // value without WS_VISIBLE stays visible, and WS_CHILD cannot be added.
      w->style = (static_cast<DWORD>(value) & ~(WS_VISIBLE | WS_CHILD | WS_DISABLED)) |
                 (w->style & (WS_VISIBLE | WS_CHILD | WS_DISABLED));
      break;
    case GWL_EXSTYLE:
      old = static_cast<LONG_PTR>(w->exStyle);
      w->exStyle = static_cast<DWORD>(value);
      // A change to the extended style, such as WS_EX_LAYERED, changes how the window blends, so
      // it is recomposed. A GWL_STYLE change is not.
      DamageWholeLocked(w);
      break;
    case GWLP_USERDATA:
      old = w->userData;
      w->userData = value;
      break;
    default:
      break;
  }
  return old;
}

}  // namespace winsys
