/*
 * A window of the kit that owns a root box of controls and passes each system message first to its
 * message filters, then to its own handling of layout, painting, mouse and keys. A host made by
 * the installed factory does the system work: handle, invalidation, capture and cursor. The window
 * keeps raw pointers to its hover, pushed, focus and capture controls, which AttachRoot or
 * ForgetControl must clear before those controls are deleted. Layout is lazy: NeedLayout marks it
 * dirty and invalidates, then EnsureLayout or Paint runs it and gathers what it invalidates.
 * Controls given to ReapLater are deleted only when no dispatch is running, so a handler may drop
 * controls while its event is still under way.
 */
#include "platform/ui/window.h"

#include <algorithm>

#include "platform/log/log.h"
#include "platform/nbase/clock.h"
#include "platform/ui/box.h"
#include "platform/ui/control.h"
#include "platform/ui/dpi.h"
#include "platform/ui/render_context.h"

namespace ui {

namespace {

// A function-local static exists from first use, whatever order the program's statics start in.
WindowHostFactory& hostFactory() {
  static WindowHostFactory factory;
  return factory;
}

// Walks up from c through its parents; a null c gives false.
bool IsAncestorOrSelf(const Control* ancestor, const Control* c) {
  for (const Control* p = c; p; p = p->GetParent()) {
    if (p == ancestor) return true;
  }
  return false;
}

}  // namespace

// Only windows created after this call use the new factory; existing hosts are kept.
void SetWindowHostFactory(WindowHostFactory factory) { hostFactory() = std::move(factory); }

Window::Window() = default;

// Tells the host first, then clears the control pointers before the queued controls and the root
// are deleted, so no pointer into the tree outlives it.
Window::~Window() {
  if (m_host) m_host->WindowGone();
  m_host = nullptr;
  m_hover = m_pushed = m_focus = m_capture = nullptr;
  ReapNow();
  delete m_root;
  m_root = nullptr;
}

HWND Window::Create(HWND parent, const std::u16string& name, DWORD style, DWORD exStyle,
                    bool layered, const RECT& rc) {
  // A second Create returns the existing handle and makes no second host.
  if (m_host) return m_host->Handle();
  if (!hostFactory()) {
    VLOG_ERROR("no window system to create a window on");
    return nullptr;
  }
  WindowCreateParams params{parent, WindowClassName(), name, style, exStyle, layered, rc};
  m_host = hostFactory()(this, params);
  if (!m_host) return nullptr;
  HWND hwnd = m_host->Handle();
  // kCreate goes out only once m_host is set, so filters and handlers that run for it see a live
  // host.
  HandleMessage(msg::kCreate, 0, 0);
  return hwnd;
}

HWND Window::GetHWND() const { return m_host ? m_host->Handle() : nullptr; }

// Posts rather than sends, so the close runs later from the queue, where kClose destroys the host.
void Window::Close(UINT ret) {
  if (m_host) m_host->PostMessage(msg::kClose, ret, 0);
}

void Window::ShowWindow(bool show, bool takeFocus) {
  if (m_host) m_host->Show(show, takeFocus);
}

// Sizes are unscaled and are scaled by the DPI manager here; a width or height of zero or less is
// ignored.
void Window::SetInitSize(int width, int height) {
  if (m_host && width > 0 && height > 0) {
    m_host->Resize(DpiManager::ScaleInt(width), DpiManager::ScaleInt(height));
  }
}

void Window::CenterWindow(HWND reference) {
  if (m_host) m_host->Center(reference);
}

// Adding the same filter twice keeps one entry, so it runs once per message.
void Window::AddMessageFilter(IUIMessageFilter* filter) {
  if (std::find(m_filters.begin(), m_filters.end(), filter) == m_filters.end()) {
    m_filters.push_back(filter);
  }
}

void Window::RemoveMessageFilter(IUIMessageFilter* filter) {
  m_filters.erase(std::remove(m_filters.begin(), m_filters.end(), filter), m_filters.end());
}

LRESULT Window::HandleMessage(UINT message, WPARAM w, LPARAM l) {
  LRESULT r = 0;
  if (RunFilters(message, w, l, &r)) return r;
  return HandleKitMessage(message, w, l);
}

bool Window::RunFilters(UINT message, WPARAM w, LPARAM l, LRESULT* result) {
  // Iterates over a copy, so a filter may add or remove filters from inside its handler; a filter
  // removed there still runs for this message.
  for (IUIMessageFilter* f : std::vector<IUIMessageFilter*>(m_filters)) {
    bool handled = false;
    LRESULT r = f->MessageHandler(message, w, l, handled);
    if (handled) {
      *result = r;
      return true;
    }
  }
  return false;
}

LRESULT Window::HandleKitMessage(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case msg::kPaint: {
      if (!m_host) return 0;
      // A window that draws nothing (a video layer without a picture of its
      // own) needs no pixels: it is not painted at all.
      if ((!m_root || m_root->DrawsNothing()) && m_host->PaintNothing()) return 0;
      // If BeginPaint leaves this empty, Paint takes it to mean the whole surface.
      RECT dirty{0, 0, 0, 0};
      if (cairo_surface_t* surface = m_host->BeginPaint(&dirty)) {
        Paint(surface, dirty);
        m_host->EndPaint();
      }
      return 0;
    }
    case msg::kSize:
      // The layout itself waits for the next paint or mouse event.
      NeedLayout(RECT{0, 0, 0, 0});
      return 0;
    case msg::kMouseMove:
    case msg::kLButtonDown:
    case msg::kLButtonUp:
    case msg::kLButtonDblClk:
    case msg::kMouseWheel:
    case msg::kMouseLeave:
      OnMouse(message, w, PointFromLParam(l));
      return 0;
    case msg::kKeyDown:
    case msg::kSysKeyDown:
      OnKey(message, w, l);
      return 0;
    case msg::kKillFocus:
      KillFocus();
      return 0;
    case msg::kClose:
      // Nobody kept the window: it goes.
      if (m_host) m_host->Destroy();
      return 0;
    case msg::kNcDestroy: {
      HWND hwnd = GetHWND();
      // m_host is dropped before OnFinalMessage, because that call may delete this window and
      // nothing may touch members after it.
      m_host = nullptr;
      OnFinalMessage(hwnd);  // may delete this
      return 0;
    }
    default:
      return 0;
  }
}

void Window::AttachRoot(Box* root) {
  // Re-attaching the same root does nothing; otherwise the pointers are cleared, the old tree is
  // deleted and the window owns the new one.
  if (root == m_root) return;
  m_hover = m_pushed = m_focus = m_capture = nullptr;
  delete m_root;
  m_root = root;
  if (m_root) m_root->SetWindow(this, nullptr);
  NeedLayout(RECT{0, 0, 0, 0});
}

Control* Window::FindControl(const std::u16string& name) const {
  return m_root ? m_root->FindSubControl(name) : nullptr;
}

Control* Window::FindControl(POINT pt) const {
  // Any pending layout runs first so hit-testing uses current positions.
  const_cast<Window*>(this)->EnsureLayout();
  return m_root ? m_root->FindControlAt(pt) : nullptr;
}

void Window::Invalidate(const RECT& rc) {
  // During layout, invalidations are gathered and sent once afterwards (EnsureLayout) or folded
  // into the paint area (Paint).
  if (m_inLayout) {
    m_layoutInvalid = RectUnion(m_layoutInvalid, rc);
    return;
  }
  if (m_host && !RectEmpty(rc)) m_host->Invalidate(rc);
}

void Window::NeedLayout(const RECT& area) {
  // The flag is set even without a host, so layout still runs once there is one; an empty area
  // means the whole client area.
  m_layoutDirty = true;
  if (!m_host) return;
  if (!RectEmpty(area)) {
    Invalidate(area);
    return;
  }
  SIZE size = m_host->ClientSize();
  Invalidate(RECT{0, 0, size.cx, size.cy});
}

void Window::EnsureLayout() {
  if (!m_layoutDirty || !m_root || !m_host) return;
  SIZE size = m_host->ClientSize();
  // A zero-sized client keeps layout dirty and postpones it.
  if (size.cx <= 0 || size.cy <= 0) return;
  RECT client{0, 0, size.cx, size.cy};
  m_layoutDirty = false;
  if (client != m_clientSize) {
    m_clientSize = client;
    // A new size repaints everything.
    m_host->Invalidate(client);
  }
  m_inLayout = true;
  m_root->SetPos(client);
  m_inLayout = false;
  // For example, if a control moves during SetPos and invalidates {0,0,10,10} and then
  // {20,0,30,10}, their union {0,0,30,10} goes out once.
  RECT moved = m_layoutInvalid;
  m_layoutInvalid = RECT{0, 0, 0, 0};
  if (!RectEmpty(moved)) m_host->Invalidate(moved);
}

void Window::Paint(cairo_surface_t* surface, const RECT& dirty) {
  if (!surface) return;
  RECT client{0, 0, cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface)};
  RECT area = RectEmpty(dirty) ? client : RectIntersect(dirty, client);
  // Unlike EnsureLayout, this lays out with the surface's own size, so the picture fits the
  // surface being painted.
  if (m_layoutDirty) {
    // Layout moves can widen what needs painting; take it into this paint.
    m_inLayout = true;
    bool resized = client != m_clientSize;
    m_clientSize = client;
    m_layoutDirty = false;
    if (m_root) m_root->SetPos(client);
    m_inLayout = false;
    // A size change repaints the whole surface; otherwise the area grows by what layout
    // invalidated and is still clipped to the surface.
    area = resized ? client : RectIntersect(RectUnion(area, m_layoutInvalid), client);
    m_layoutInvalid = RECT{0, 0, 0, 0};
  }
  if (RectEmpty(area)) return;
  // Painting counts as a dispatch, so controls queued by paint code wait for it to end.
  ++m_dispatchDepth;
  {
    CairoRenderContext rc(surface, area);
    // Under an opaque cover (a full-window picture) the old pixels are all
    // painted over: no need to clear them first.
    const bool covered = m_root && m_root->CoversOpaque(area);
    if (!covered) rc.Clear();
    if (m_root) m_root->Paint(&rc, area);
    m_painted = true;
    // Painting through cairo directly may leave pixels translucent whatever
    // lies beneath.
    if (m_host) m_host->Painted(area, covered && !rc.Exposed());
  }
  // Flushed after the render context's scope ends, so its drawing has reached the surface.
  cairo_surface_flush(surface);
  --m_dispatchDepth;
  // Only the outermost dispatch deletes queued controls; a nested one leaves them.
  if (m_dispatchDepth == 0) ReapNow();
}

void Window::OnMouse(UINT message, WPARAM w, POINT pt) {
  EnsureLayout();
  m_lastMouse = pt;
  ++m_dispatchDepth;
  auto deliver = [&](Control* target, EventType type) {
    // A control hidden or disabled since it was found gets nothing.
    if (!target || !target->IsVisible() || !target->IsEnabled()) return;
    EventArgs a = MakeEventArgs(type, target, pt, w);
    target->HandleEvent(&a);
  };
  switch (message) {
    case msg::kMouseMove: {
      // While a control holds capture or has a button pressed on it, moves go only to that control
      // and hover stays as it is.
      if (m_capture || m_pushed) {
        deliver(m_capture ? m_capture : m_pushed, kEventMouseMove);
        break;
      }
      Control* target = m_root ? m_root->FindControlAt(pt) : nullptr;
      // The old control gets leave before the new one gets enter; the cursor comes from the new
      // control, or is the arrow over nothing.
      if (target != m_hover) {
        Control* old = m_hover;
        m_hover = target;
        deliver(old, kEventMouseLeave);
        if (m_hover) {
          if (m_host) m_host->SetCursor(m_hover->GetCursorType());
          deliver(m_hover, kEventMouseEnter);
        } else if (m_host) {
          m_host->SetCursor(Cursor::kArrow);
        }
      }
      deliver(m_hover, kEventMouseMove);
      break;
    }
    case msg::kLButtonDown:
    case msg::kLButtonDblClk: {
      Control* target = m_root ? m_root->FindControlAt(pt) : nullptr;
      // A press on nothing changes neither focus nor the pushed control.
      if (!target) break;
      // Focus moves before the press is delivered, and system capture keeps later moves coming
      // even outside the window.
      SetFocus(target);
      m_pushed = target;
      if (m_host) m_host->SetCapture(true);
      deliver(target,
              message == msg::kLButtonDown ? kEventMouseButtonDown : kEventMouseDoubleClick);
      break;
    }
    case msg::kLButtonUp: {
      // The release goes to the capturing control, else the pressed one, else whatever lies under
      // the pointer.
      Control* target = m_capture  ? m_capture
                        : m_pushed ? m_pushed
                                   : (m_root ? m_root->FindControlAt(pt) : nullptr);
      m_pushed = nullptr;
      // System capture stays while a control still holds the kit's capture.
      if (m_host && !m_capture) m_host->SetCapture(false);
      deliver(target, kEventMouseButtonUp);
      break;
    }
    case msg::kMouseWheel: {
      // The wheel goes to the capturing control, else to the one under the pointer; hover plays no
      // part.
      Control* target = m_capture ? m_capture : (m_root ? m_root->FindControlAt(pt) : nullptr);
      deliver(target, kEventMouseWheel);
      break;
    }
    case msg::kMouseLeave: {
      // Leaving the window clears only hover; the pushed and capture controls stay.
      Control* old = m_hover;
      m_hover = nullptr;
      deliver(old, kEventMouseLeave);
      break;
    }
    default:
      break;
  }
  --m_dispatchDepth;
  if (m_dispatchDepth == 0) ReapNow();
}

void Window::OnKey(UINT message, WPARAM w, LPARAM l) {
  // Only kKeyDown reaches the focused control; kSysKeyDown, and any key with no focus, is dropped
  // here.
  if (!m_focus || message != msg::kKeyDown) return;
  ++m_dispatchDepth;
  EventArgs a = MakeEventArgs(kEventKeyDown, m_focus, m_lastMouse, w, l);
  m_focus->HandleEvent(&a);
  --m_dispatchDepth;
  if (m_dispatchDepth == 0) ReapNow();
}

void Window::SetFocus(Control* c) {
  if (c == m_focus) return;
  // The old control gets kill-focus before m_focus changes; focusing null only kills focus.
  KillFocus();
  m_focus = c;
  if (m_focus) {
    // Through the control's own handling, as every input event goes.
    EventArgs a = MakeEventArgs(kEventSetFocus, m_focus, m_lastMouse);
    m_focus->HandleEvent(&a);
  }
}

void Window::KillFocus() {
  Control* old = m_focus;
  // Cleared before the event, so a KillFocus called again from the handler finds nothing to kill.
  m_focus = nullptr;
  if (old) {
    EventArgs a = MakeEventArgs(kEventKillFocus, old, m_lastMouse);
    old->HandleEvent(&a);
  }
}

void Window::SetCapture(Control* c) {
  // Replaces any earlier capture control without telling it.
  m_capture = c;
  if (m_host) m_host->SetCapture(true);
}

void Window::ReleaseCapture() {
  if (!m_capture) return;
  m_capture = nullptr;
  // System capture stays while a button is still held on a pushed control.
  if (m_host && !m_pushed) m_host->SetCapture(false);
}

void Window::ForgetControl(Control* c) {
  if (!c) return;
  // Clears every pointer to c or to a control below it; call this before c's subtree is deleted.
  if (m_capture && IsAncestorOrSelf(c, m_capture)) ReleaseCapture();
  if (m_hover && IsAncestorOrSelf(c, m_hover)) m_hover = nullptr;
  if (m_pushed && IsAncestorOrSelf(c, m_pushed)) m_pushed = nullptr;
  if (m_focus && IsAncestorOrSelf(c, m_focus)) m_focus = nullptr;
}

void Window::ReapLater(std::vector<Control*> controls) {
  m_graveyard.insert(m_graveyard.end(), controls.begin(), controls.end());
  // Outside any dispatch, the controls are deleted at once.
  if (m_dispatchDepth == 0) ReapNow();
}

void Window::ReapNow() {
  // Loops because deleting controls can queue more; each pass swaps the queue out, so new entries
  // land in a fresh vector.
  while (!m_graveyard.empty()) {
    std::vector<Control*> dead;
    dead.swap(m_graveyard);
    for (Control* c : dead) delete c;
  }
}

}  // namespace ui
