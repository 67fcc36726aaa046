/*
 * Keeps a windowless browser's page on screen and feeds it the host window's input. The browser's
 * paints arrive in OnPaint and are copied into one of two PageSurface pictures, the page and an
 * open pop-up, which Paint then draws into the control's rectangle with cairo. Host window
 * messages reach MessageHandler through the filter that InitControl and SetWindow register, and
 * FilterWindowMessage turns them into mouse, wheel, key and capture events for the browser host.
 * m_filtered records which window holds the filter so it can be removed later, and m_popupRect,
 * set by OnPopupSize and cleared by OnPopupShow, decides whether the pop-up picture is drawn.
 */
#include "ui_components/cef_control/cef_control.h"

#include <algorithm>
#include <cstring>

#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/LogManager.h"
#include "platform/nbase/thread.h"
#include "platform/winsys/winsys.h"
#include "ui_components/cef_control/cef_js_bridge.h"

namespace qd_comp {

namespace {

// Message numbers named here so the switch in FilterWindowMessage can match them.
constexpr UINT kCaptureChanged = 0x0215;
constexpr UINT kCancelMode = 0x001F;
constexpr UINT kSysChar = 0x0106;

// Keys that only the flag tables name.
constexpr WPARAM kClear = 0x0C, kPrior = 0x21, kInsert = 0x2D, kNumpad0 = 0x60, kAdd = 0x6B,
                 kSubtract = 0x6D, kDivide = 0x6F, kLShift = 0xA0, kRShift = 0xA1,
                 kLControl = 0xA2, kRControl = 0xA3, kLMenu = 0xA4, kRMenu = 0xA5, kLWin = 0x5B,
                 kRWin = 0x5C;
// Bit 24 of a key message's lParam, the extended-key flag.
constexpr LPARAM kExtendedKey = 0x1000000;

// GetKeyState sets the high bit while the key is held.
bool Down(WPARAM vk) { return (winsys::GetKeyState(static_cast<int>(vk)) & 0x8000) != 0; }
// The low bit is the toggle state of a lock key such as Caps Lock.
bool Toggled(WPARAM vk) { return (winsys::GetKeyState(static_cast<int>(vk)) & 1) != 0; }

// The scroll offset of the nearest scrolling box: the kit has none.
POINT ScrollOffset() { return POINT{0, 0}; }

}  // namespace

// ---- The page's pictures ----

bool PageSurface::Create(HWND reference, int width, int height) {
  // Any earlier picture is released first, so a failed Create leaves the object invalid rather
  // than holding a stale size.
  Free();
  if (!reference || width <= 0 || height <= 0) return false;
  // A failed cairo create still returns a surface in an error state, which is why the status is
  // checked and the surface destroyed.
  m_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(m_surface) != CAIRO_STATUS_SUCCESS) {
    LOG_ERROR("no page picture of %dx%d", width, height);
    cairo_surface_destroy(m_surface);
    m_surface = nullptr;
    return false;
  }
  m_width = width;
  m_height = height;
  // Fresh image surfaces are zero-filled.
  return true;
}

void PageSurface::Free() {
  if (m_surface) cairo_surface_destroy(m_surface);
  m_surface = nullptr;
}

void PageSurface::CopyFrom(const uint8_t* pixels, size_t bytes, int width, int height) {
  if (!m_surface || !pixels || width <= 0 || height <= 0) return;
  // Cairo requires a flush before its pixel memory is written directly and mark_dirty afterwards.
  cairo_surface_flush(m_surface);
  uint8_t* dst = cairo_image_surface_get_data(m_surface);
  const int stride = cairo_image_surface_get_stride(m_surface);
  const size_t srcRow = static_cast<size_t>(width) * 4;
  // Only the columns that fit both the source and the picture are copied; the rest of each
  // destination row (stride may exceed it) keeps its old pixels.
  const size_t row = static_cast<size_t>(std::min(width, m_width)) * 4;
  // Rows are capped by both heights and by the whole rows the buffer holds. Example: an 800x600
  // buffer of 1,920,000 bytes into a 640x480 picture gives srcRow 3200, row 2560 and rows min(600,
  // 480, 600) = 480.
  const int rows = std::min<int64_t>({height, m_height, static_cast<int64_t>(bytes / srcRow)});
  for (int y = 0; y < rows; ++y) {
    std::memcpy(dst + static_cast<size_t>(y) * stride, pixels + y * srcRow, row);
  }
  cairo_surface_mark_dirty(m_surface);
}

// ---- The control ----

CefControl::~CefControl() {
  if (m_browserHandler) {
    // Whether a browser exists is read before detaching, and CloseAllBrowser runs only in that
    // case, after the handler no longer points back at this control.
    const bool hasBrowser = m_browserHandler->GetBrowser() != nullptr;
    m_browserHandler->SetHostWindow(nullptr);
    m_browserHandler->SetHandlerDelegate(nullptr);
    if (hasBrowser) m_browserHandler->CloseAllBrowser();
  }
  // Removes the filter from whichever window last received it, so the window keeps no pointer to a
  // destroyed control.
  if (m_filtered) m_filtered->RemoveMessageFilter(this);
  m_view.Free();
  m_popup.Free();
}

void CefControl::InitControl() {
  if (!m_browserHandler) {
    // The filter is added only when this window does not already hold it, which keeps it
    // registered at most once.
    if (m_window && m_filtered != m_window) {
      m_window->AddMessageFilter(this);
      m_filtered = m_window;
    }
    m_browserHandler = new BrowserHandler;
    m_browserHandler->SetHostWindow(HostWindow());
    m_browserHandler->SetHandlerDelegate(this);
    // Runs only for a newly made handler; a second InitControl call does not start another
    // browser.
    ReCreateBrowser();
  }
  // The bridge is created independently of the handler, so it exists after any InitControl call.
  if (!m_jsBridge) m_jsBridge = std::make_shared<CefJSBridge>();
}

void CefControl::ReCreateBrowser() {
  // Does nothing without a handler or while a browser already exists, so repeated calls make at
  // most one browser.
  if (!m_browserHandler || m_browserHandler->GetBrowser()) return;
  CefWindowInfo info;
  info.parent_window = HostWindow();
  info.windowless_rendering_enabled = true;
  CefBrowserSettings settings;
  // Starts a windowless browser with an empty address and no extra info or request context.
  CefBrowserHost::CreateBrowser(info, m_browserHandler.get(), CefString(), settings, nullptr,
                                nullptr);
}

void CefControl::SetWindow(ui::Window* window, ui::Box* parent) {
  // The filter is moved off the old window before the base class switches windows.
  if (m_browserHandler && m_filtered && m_filtered != window) {
    m_filtered->RemoveMessageFilter(this);
    m_filtered = nullptr;
  }
  CefControlBase::SetWindow(window, parent);
  // The browser is only set up once the control has both a window and a parent.
  if (window && parent) InitControl();
  if (m_browserHandler && window && m_filtered != window) {
    window->AddMessageFilter(this);
    m_filtered = window;
  }
  // Detaching from a window hands the handler a null host window.
  if (m_browserHandler) m_browserHandler->SetHostWindow(window ? window->GetHWND() : nullptr);
}

void CefControl::SetPos(const RECT& rc) {
  CefControlBase::SetPos(rc);
  if (m_browserHandler) m_browserHandler->SetViewRect(rc);
}

CefRefPtr<CefBrowserHost> CefControl::BrowserHost() const {
  if (!m_browserHandler) return nullptr;
  CefRefPtr<CefBrowser> browser = m_browserHandler->GetBrowser();
  return browser ? browser->GetHost() : nullptr;
}

void CefControl::FollowVisibility(bool visible) {
  // Keeps the browser's hidden state in step with the control's visibility.
  if (auto host = BrowserHost()) host->WasHidden(!visible);
}

void CefControl::HandleEvent(ui::EventArgs* args) {
  if (auto host = BrowserHost()) {
    // Focus changes reach the browser before the base class handles the event.
    if (args->Type == ui::kEventSetFocus) host->SendFocusEvent(true);
    if (args->Type == ui::kEventKillFocus) host->SendFocusEvent(false);
  }
  CefControlBase::HandleEvent(args);
}

void CefControl::Paint(ui::IRenderContext* rc, const RECT& paint) {
  CefControlBase::Paint(rc, paint);
  if (!m_browserHandler || !m_browserHandler->GetBrowser()) return;
  cairo_t* cr = rc->Cairo();
  const RECT& pos = GetPos();
  if (m_view.valid()) {
    // A picture larger than the control (painted before a resize) is cut
    // at the control's edges.
    cairo_save(cr);
    // SOURCE replaces the destination pixels, alpha included, instead of blending the page over
    // what lies beneath.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_rectangle(cr, pos.left, pos.top, std::min<int>(pos.width(), m_view.width()),
                    std::min<int>(pos.height(), m_view.height()));
    cairo_clip(cr);
    cairo_set_source_surface(cr, m_view.surface(), pos.left, pos.top);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  // The pop-up is drawn only while OnPopupSize has left a non-empty rectangle and a picture
  // exists.
  if (m_popupRect.width >= 1 && m_popupRect.height > 0 && m_popup.valid()) {
    const int dx = pos.left + std::max(m_popupRect.x, 0);
    const int dy = pos.top + std::max(m_popupRect.y, 0);
    // A pop-up reaching past the control's left or top edge is shifted: with x = -10 the draw
    // starts at pos.left and the source moves 10 pixels left, so the pop-up's column 10 lands on
    // the edge.
    const int sx = m_popupRect.x < 0 ? -m_popupRect.x : 0;
    const int sy = m_popupRect.y < 0 ? -m_popupRect.y : 0;
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_rectangle(cr, dx, dy, m_popupRect.width, m_popupRect.height);
    cairo_clip(cr);
    cairo_set_source_surface(cr, m_popup.surface(), dx - sx, dy - sy);
    cairo_paint(cr);
    cairo_restore(cr);
  }
}

void CefControl::OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t type,
                         const CefRenderHandler::RectList&, const std::string* buffer, int width,
                         int height) {
  if (!buffer) return;
  PageSurface* target = nullptr;
  if (type == PET_VIEW) {
    // The page picture is recreated whenever the painted size changes; Create fails without a host
    // window, and then nothing is copied.
    if (width != m_view.width() || height != m_view.height() || !m_view.valid()) {
      m_view.Create(HostWindow(), width, height);
    }
    target = &m_view;
  } else if (type == PET_POPUP && m_view.valid() && m_popupRect.width > 0 &&
             m_popupRect.height > 0) {
    if (width != m_popup.width() || height != m_popup.height() || !m_popup.valid()) {
      // Pop-up paints are kept only while a page picture exists and the pop-up has a size.
      m_popup.Create(HostWindow(), width, height);
    }
    target = &m_popup;
  }
  if (target && target->valid()) {
    target->CopyFrom(reinterpret_cast<const uint8_t*>(buffer->data()), buffer->size(), width,
                     height);
  }
  // Any non-null buffer schedules a repaint, even when it was not stored.
  Invalidate();
}

void CefControl::OnPopupShow(CefRefPtr<CefBrowser>, bool show) {
  // Showing needs no work here; the rectangle arrives through OnPopupSize.
  if (show) return;
  m_popupRect = CefRect{};
  // Clearing the rectangle stops Paint drawing the pop-up, and the full view is asked for again to
  // cover where it was.
  if (auto host = BrowserHost()) host->Invalidate(PET_VIEW);
}

void CefControl::OnPopupSize(CefRefPtr<CefBrowser>, const CefRect& rect) {
  // Empty sizes are ignored, so the last non-empty rectangle stays in place.
  if (rect.width > 0 && rect.height > 0) m_popupRect = rect;
}

void CefControl::ClientToView(POINT& pt) {
  const POINT scroll = ScrollOffset();
  // With a zero scroll offset this just subtracts the control's origin.
  pt.x = pt.x + scroll.x - GetPos().left;
  pt.y = pt.y + scroll.y - GetPos().top;
}

bool CefControl::ShowDevView(ui::Control* view) {
  auto* target = dynamic_cast<CefControl*>(view);
  // Always returns true; a second call after the tools are open, or a non-CefControl view, is
  // ignored.
  if (!target || m_devToolsOpened) return true;
  CefRefPtr<BrowserHandler> viewClient = target->GetHandler();
  if (!m_browserHandler || !m_browserHandler->GetBrowser() || !viewClient ||
      !viewClient->GetBrowser()) {
    if (!m_browserHandler) return true;
    // When either browser is not ready yet, the request is deferred, except when this control has
    // no handler at all.
    ShowDevViewLater(view);
    return true;
  }
  CefWindowInfo info;
  info.parent_window = HostWindow();
  info.windowless_rendering_enabled = true;
  CefBrowserSettings settings;
  if (auto host = m_browserHandler->GetBrowser()->GetHost()) {
    CefRefPtr<CefClient> toolsClient;
    // The tools browser uses the target control's client, so its paints go to that control rather
    // than this one.
    if (auto viewHost = viewClient->GetBrowser()->GetHost()) toolsClient = viewHost->GetClient();
    host->ShowDevTools(info, toolsClient, settings, CefPoint{0, 0});
  }
  // Marked as opened even if this browser had no host to open the tools from.
  DevToolsOpened();
  return true;
}

// ---- Input ----

uint32_t CefControl::MouseEventFlags(WPARAM keys) {
  uint32_t flags = 0;
  if (Toggled(VK_CAPITAL)) flags |= EVENTFLAG_CAPS_LOCK_ON;
  if (keys & MK_SHIFT) flags |= EVENTFLAG_SHIFT_DOWN;
  if (keys & MK_CONTROL) flags |= EVENTFLAG_CONTROL_DOWN;
  // A mouse message's key word carries no Alt or lock state, so those come from GetKeyState.
  if (Down(VK_MENU)) flags |= EVENTFLAG_ALT_DOWN;
  if (keys & MK_LBUTTON) flags |= EVENTFLAG_LEFT_MOUSE_BUTTON;
  if (keys & MK_MBUTTON) flags |= EVENTFLAG_MIDDLE_MOUSE_BUTTON;
  if (keys & MK_RBUTTON) flags |= EVENTFLAG_RIGHT_MOUSE_BUTTON;
  if (Toggled(VK_NUMLOCK)) flags |= EVENTFLAG_NUM_LOCK_ON;
  return flags;
}

uint32_t CefControl::KeyEventFlags(WPARAM vk, LPARAM l) {
  uint32_t flags = 0;
  if (Down(VK_SHIFT)) flags |= EVENTFLAG_SHIFT_DOWN;
  if (Down(VK_CONTROL)) flags |= EVENTFLAG_CONTROL_DOWN;
  if (Down(VK_MENU)) flags |= EVENTFLAG_ALT_DOWN;
  if (Toggled(VK_CAPITAL)) flags |= EVENTFLAG_CAPS_LOCK_ON;
  if (Toggled(VK_NUMLOCK)) flags |= EVENTFLAG_NUM_LOCK_ON;
  const bool extended = (l & kExtendedKey) != 0;
  auto sided = [&](WPARAM left, WPARAM right) {
    if (Down(left)) flags |= EVENTFLAG_IS_LEFT;
    else if (Down(right)) flags |= EVENTFLAG_IS_RIGHT;
  };
  // Numeric keypad keys, Clear and Num Lock always count as keypad keys.
  if (vk == kClear || (vk >= kNumpad0 && vk <= kAdd) || (vk >= kSubtract && vk <= kDivide) ||
      vk == VK_NUMLOCK) {
    flags |= EVENTFLAG_IS_KEY_PAD;
  } else if (vk == VK_RETURN) {
    // Return is the keypad Enter only when extended.
    if (extended) flags |= EVENTFLAG_IS_KEY_PAD;
  } else if ((vk >= kPrior && vk <= VK_DOWN) || vk == kInsert || vk == VK_DELETE) {
    // Navigation keys count as keypad keys only when not extended, meaning they come from the
    // numeric pad rather than the separate cluster.
    if (!extended) flags |= EVENTFLAG_IS_KEY_PAD;
  } else if (vk == VK_SHIFT) {
    // For the generic modifier codes the side is read from the key state; if both are held the
    // left side wins.
    sided(kLShift, kRShift);
  } else if (vk == VK_CONTROL) {
    sided(kLControl, kRControl);
  } else if (vk == VK_MENU) {
    sided(kLMenu, kRMenu);
  } else if (vk == kLWin) {
    flags |= EVENTFLAG_IS_LEFT;
  } else if (vk == kRWin) {
    flags |= EVENTFLAG_IS_RIGHT;
  }
  return flags;
}

LRESULT CefControl::MessageHandler(UINT message, WPARAM w, LPARAM l, bool& handled) {
  return FilterWindowMessage(message, w, l, handled);
}

void CefControl::SendWheelEvent(WPARAM w, LPARAM l, bool& handled) {
  // The window system hands the wheel to the window under the pointer with
  // the point in its client coordinates.
  POINT pt = ui::PointFromLParam(l);
  const POINT scroll = ScrollOffset();
  pt.x += scroll.x;
  pt.y += scroll.y;
  if (!ui::PtInRect(GetPos(), pt)) return;
  auto host = BrowserHost();
  if (!host) return;
  CefMouseEvent ev;
  ev.x = pt.x - GetPos().left;
  ev.y = pt.y - GetPos().top;
  ev.modifiers = MouseEventFlags(w);
  const int delta = GET_WHEEL_DELTA_WPARAM(w);
  // Shift turns the wheel into horizontal scrolling: a delta of 120 is sent as (120, 0) instead of
  // (0, 120).
  if (Down(VK_SHIFT)) {
    host->SendMouseWheelEvent(ev, delta, 0);
  } else {
    host->SendMouseWheelEvent(ev, 0, delta);
  }
  // Set only after sending, so a wheel outside the control or without a browser passes on to the
  // kit.
  handled = true;
}

LRESULT CefControl::FilterWindowMessage(UINT message, WPARAM w, LPARAM l, bool& handled) {
  // Starts unhandled so every early return lets the kit process the message.
  handled = false;
  if (!IsVisible() || !IsEnabled()) return 0;
  CefRefPtr<CefBrowserHost> host = BrowserHost();
  if (!host) return 0;
  const RECT& pos = GetPos();
  // The point is derived for every message but only the mouse cases use it.
  POINT pt = ui::PointFromLParam(l);
  const POINT scroll = ScrollOffset();
  pt.x += scroll.x;
  pt.y += scroll.y;
  const bool inside = ui::PtInRect(pos, pt);
  CefMouseEvent ev;
  ev.x = pt.x - pos.left;
  ev.y = pt.y - pos.top;
  ev.modifiers = MouseEventFlags(w);
  auto button = [](UINT m) {
    switch (m) {
      case WM_RBUTTONDOWN: case WM_RBUTTONUP: case WM_RBUTTONDBLCLK: return MBT_RIGHT;
      case WM_MBUTTONDOWN: case WM_MBUTTONUP: case WM_MBUTTONDBLCLK: return MBT_MIDDLE;
      default: return MBT_LEFT;
    }
  };
  switch (message) {
    case WM_MOUSEMOVE:
      // While a button is held, moves outside the control still reach the page so drags continue.
      if (inside || m_captured) host->SendMouseMoveEvent(ev, false);
      break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      if (!inside) break;
      if (m_window) m_window->SetFocus(this);
      // Clicks and moves leave handled false, so the kit still sees them.
      m_captured = true;
      host->SendMouseClickEvent(ev, button(message), false, 1);
      break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
      // A release outside counts only if the press started inside.
      if (!inside && !m_captured) break;
      m_captured = false;
      if (message == WM_RBUTTONUP) {
        // Not made relative, as the page has always been given it.
        ev.x = pt.x;
        ev.y = pt.y;
      }
      host->SendMouseClickEvent(ev, button(message), true, 1);
      break;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
      if (!inside) break;
      host->SendMouseClickEvent(ev, button(message), false, 2);
      handled = true;
      break;
    case WM_MOUSEWHEEL:
      SendWheelEvent(w, l, handled);
      break;
    case kCaptureChanged:
    case kCancelMode:
      // Losing capture or cancel mode clears the flag so later moves outside stop being forwarded.
      m_captured = false;
      host->SendCaptureLostEvent();
      handled = true;
      break;
    case ui::msg::kMouseLeave:
      if (!inside) break;
      host->SendMouseMoveEvent(ev, true);
      handled = true;
      break;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case kSysChar: {
      // Keys go to the browser only while this control holds the kit's focus.
      if (!m_window || m_window->GetFocus() != this) break;
      CefKeyEvent key;
      key.type = (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) ? KEYEVENT_RAWKEYDOWN
                 : (message == WM_KEYUP || message == WM_SYSKEYUP) ? KEYEVENT_KEYUP
                                                                      : KEYEVENT_CHAR;
      key.windows_key_code = static_cast<int>(w);
      // The raw lParam is passed as the native code, and the character fields are zeroed for every
      // key type.
      key.native_key_code = static_cast<int>(l);
      key.is_system_key = message == WM_SYSKEYDOWN || message == WM_SYSKEYUP || message == kSysChar;
      key.character = 0;
      key.unmodified_character = 0;
      key.modifiers = KeyEventFlags(w, l);
      host->SendKeyEvent(key);
      handled = true;
      break;
    }
    default:
      break;
  }
  // The return value is always 0; handled alone tells the kit whether to go on.
  return 0;
}

}  // namespace qd_comp
