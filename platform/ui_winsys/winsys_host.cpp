/*
 * Implements the kit's WindowHost on winsys and installs it as the host factory. Each WinsysHost
 * makes one native window whose procedure forwards messages to the kit window. The procedure drops
 * WM_CREATE, because the kit sends its own create, and deletes the host after forwarding
 * WM_NCDESTROY. Painting wraps the pixels that winsys hands out in BeginPaint in a cairo surface
 * that lives until EndPaint, and Painted widens the reported rectangle in between. FillTargetSize
 * answers the kit's monitor query, using a foreign parent's client area for a window embedded in
 * another program.
 */
#include "platform/ui_winsys/winsys_host.h"

#include "platform/log/log.h"
#include "platform/ui/monitor.h"
#include "platform/ui/ui_types.h"
#include "platform/ui/window.h"
#include "platform/winsys/winsys.h"

namespace ui {

namespace {

// The wParam values that SetIcon sends with WM_SETICON.
constexpr WPARAM kIconSmall = 0;
constexpr WPARAM kIconBig = 1;

class WinsysHost : public WindowHost {
 public:
  explicit WinsysHost(Window* window) : m_window(window) {}

  // The native window; the host lives until it has forwarded WM_NCDESTROY.
  bool CreateNative(const WindowCreateParams& p) {
    // layered adds WS_EX_LAYERED to whatever extended style the caller gave.
    DWORD exStyle = p.exStyle | (p.layered ? WS_EX_LAYERED : 0);
    // The procedure captures this host, so messages sent during creation already reach Forward.
    HWND hwnd = winsys::CreateWindowEx(
        exStyle, p.className, p.title, p.style, p.rect.left, p.rect.top, p.rect.width(),
        p.rect.height(), p.parent,
        [this](HWND h, UINT m, WPARAM w, LPARAM l) { return Forward(h, m, w, l); });
    if (!hwnd) return false;
    m_hwnd = hwnd;
    return true;
  }

  HWND Handle() const override { return m_hwnd; }
  SIZE ClientSize() const override {
    RECT rc{};
    // A failed query reports an empty size.
    if (!winsys::GetClientRect(m_hwnd, &rc)) return SIZE{0, 0};
    return SIZE{rc.width(), rc.height()};
  }
  cairo_surface_t* BeginPaint(RECT* paintRect) override {
    // While a surface is open, a second BeginPaint yields null, so m_ps cannot be overwritten
    // mid-paint.
    if (m_surface) return nullptr;
    if (!winsys::BeginPaint(m_hwnd, &m_ps)) return nullptr;
    // An empty buffer or paint rectangle ends the paint at once, keeping BeginPaint and EndPaint
    // paired, and null tells the kit there is nothing to paint.
    if (m_ps.width <= 0 || m_ps.height <= 0 || m_ps.rcPaint.width() <= 0 ||
        m_ps.rcPaint.height() <= 0) {
      winsys::EndPaint(m_hwnd, &m_ps);
      return nullptr;
    }
    // The surface borrows winsys's pixels and stride instead of allocating its own.
    m_surface = cairo_image_surface_create_for_data(m_ps.pixels, CAIRO_FORMAT_ARGB32, m_ps.width,
                                                    m_ps.height, m_ps.stride);
    *paintRect = m_ps.rcPaint;
    return m_surface;
  }
  void Painted(const RECT& area, bool opaque) override {
    if (!m_surface) return;
    // For example, with rcPaint (0,0,100,100) and area (0,0,200,100) the union equals area, so
    // opaque stays as given; with area (50,50,80,80) the union is larger, so opaque becomes false.
    const RECT all = ui::RectUnion(m_ps.rcPaint, area);
    // Opaque only when the painted area is the whole of what is reported.
    m_ps.opaque = opaque && all == area;
    m_ps.rcPaint = all;
  }
  void EndPaint() override {
    if (!m_surface) return;
    // The flush lands cairo's pending drawing in the borrowed pixels, and the surface is destroyed
    // before winsys::EndPaint takes the buffer back.
    cairo_surface_flush(m_surface);
    cairo_surface_destroy(m_surface);
    m_surface = nullptr;
    winsys::EndPaint(m_hwnd, &m_ps);
  }
  bool PaintNothing() override {
    // Only offered while no surface is open.
    return !m_surface && winsys::PaintNothing(m_hwnd) != FALSE;
  }
  void Invalidate(const RECT& rc) override { winsys::InvalidateRect(m_hwnd, &rc, FALSE); }
  void PostMessage(UINT message, WPARAM w, LPARAM l) override {
    winsys::PostMessage(m_hwnd, message, w, l);
  }
  void Destroy() override { winsys::DestroyWindow(m_hwnd); }
  // The window system draws no pointer of its own and grabs nothing.
  void SetCursor(Cursor) override {}
  void SetCapture(bool) override {}
  void WindowGone() override {
    // Cleared before destroying, so the messages of the destruction go to DefWindowProc rather
    // than the deleted kit window; the host still deletes itself at WM_NCDESTROY.
    m_window = nullptr;
    winsys::DestroyWindow(m_hwnd);
  }
  bool IsEnabled() const override { return winsys::IsWindowEnabled(m_hwnd) != FALSE; }
  void SetForeground() override { winsys::SetForegroundWindow(m_hwnd); }
  void SetIcon(bool big, cairo_surface_t* image) override {
    winsys::SendMessage(m_hwnd, WM_SETICON, big ? kIconBig : kIconSmall,
                        reinterpret_cast<LPARAM>(image));
  }
  void Show(bool show, bool takeFocus) override {
    // Hiding ignores takeFocus; showing without focus uses SW_SHOWNOACTIVATE.
    winsys::ShowWindow(m_hwnd, !show ? SW_HIDE : takeFocus ? SW_SHOW : SW_SHOWNOACTIVATE);
  }
  void Resize(int width, int height) override {
    winsys::SetWindowPos(m_hwnd, nullptr, 0, 0, width, height,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  void Center(HWND reference) override {
    RECT self;
    if (!winsys::GetWindowRect(m_hwnd, &self)) return;
    // With no reference the window's own monitor is used, and because reference then equals m_hwnd
    // the work area is the target.
    if (!reference) reference = m_hwnd;
    MONITORINFO monitor;
    if (!winsys::GetMonitorInfo(winsys::MonitorFromWindow(reference, MONITOR_DEFAULTTONEAREST),
                                &monitor)) {
      return;
    }
    const RECT work = monitor.rcWork;
    RECT over = work;
    // A minimised reference falls back to centring over the work area.
    if (reference != m_hwnd && !winsys::IsIconic(reference)) {
      winsys::GetWindowRect(reference, &over);
    }
    // For example, with work (0,0,1920,1040) and an 800x600 window: x = 960 - 400 = 560 and y =
    // 520 - 300 = 220.
    int x = (over.left + over.right) / 2 - self.width() / 2;
    int y = (over.top + over.bottom) / 2 - self.height() / 2;
    // Inside the work area: the left and top edges win.
    if (x + self.width() > work.right) x = work.right - self.width();
    if (y + self.height() > work.bottom) y = work.bottom - self.height();
    // For example, a 2000-wide window in a 1920-wide work area gets x = -80 from the right-edge
    // check, then 0 here.
    if (x < work.left) x = work.left;
    if (y < work.top) y = work.top;
    winsys::SetWindowPos(m_hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

 private:
  LRESULT Forward(HWND h, UINT m, WPARAM w, LPARAM l) {
    // The kit sends its own create message once the host exists.
    if (m == WM_CREATE) return 0;
    if (m == WM_NCDESTROY) {
      // m_window is cleared before the final call, so a message arriving during it falls to
      // DefWindowProc. No member is touched after delete this.
      Window* window = m_window;
      m_window = nullptr;
      if (window) window->HandleMessage(m, w, l);
      delete this;
      return 0;
    }
    // After WindowGone or WM_NCDESTROY, messages get the default procedure.
    if (!m_window) return winsys::DefWindowProc(h, m, w, l);
    return m_window->HandleMessage(m, w, l);
  }

  Window* m_window;
  HWND m_hwnd = nullptr;
  winsys::PAINTSTRUCT m_ps{};
  cairo_surface_t* m_surface = nullptr;
};

// What a window's filled pictures are made for: the monitor nearest to it;
// for a window inside another program's window (the preview's host), that
// window's client area, which the preview fills as full screen fills a
// monitor.
SIZE FillTargetSize(HWND hwnd) {
  // With no window, the primary screen's size is used.
  if (!hwnd) {
    return SIZE{winsys::GetSystemMetrics(SM_CXSCREEN),
                winsys::GetSystemMetrics(SM_CYSCREEN)};
  }
  // The root of our own windows around it: a child there has a foreign parent.
  const HWND root = winsys::GetAncestor(hwnd, GA_ROOT);
  // A root that is itself WS_CHILD sits inside a foreign window. That parent's client size is used
  // when it is non-empty; otherwise the code falls through to the monitor.
  if (root && (winsys::GetWindowLongPtr(root, GWL_STYLE) & WS_CHILD)) {
    RECT host{};
    if (winsys::GetClientRect(winsys::GetParent(root), &host) && host.width() > 0 &&
        host.height() > 0) {
      return SIZE{host.width(), host.height()};
    }
  }
  MONITORINFO info{};
  if (!winsys::GetMonitorInfo(winsys::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST),
                              &info)) {
    // 0 x 0 when the monitor cannot be queried.
    return SIZE{0, 0};
  }
  // The whole monitor, not its work area.
  return SIZE{info.rcMonitor.width(), info.rcMonitor.height()};
}

}  // namespace

void UseWindowSystem() {
  SetMonitorQuery(FillTargetSize);
  SetWindowHostFactory([](Window* window, const WindowCreateParams& params) -> WindowHost* {
    auto* host = new WinsysHost(window);
    // A host whose native window could not be made is deleted here, and the null result makes
    // Create return null.
    if (!host->CreateNative(params)) {
      VLOG_ERROR("no native window for the kit window");
      delete host;
      return nullptr;
    }
    return host;
  });
}

}  // namespace ui
