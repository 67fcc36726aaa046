#pragma once
// An in-memory window system for running kit windows without a display: each
// window gets a surface of a fixed size, invalidations are merged until
// PaintPending(), posted messages go through thread 0's task queue.

#include <memory>
#include <vector>

#include "platform/ui/window.h"

namespace ui {

class HeadlessHost : public WindowHost {
 public:
  HeadlessHost(Window* window, int width, int height);
  // Paints into an existing surface (shared, not copied).
  HeadlessHost(Window* window, cairo_surface_t* surface);
  ~HeadlessHost() override;

  HWND Handle() const override { return m_hwnd; }
  SIZE ClientSize() const override;
  cairo_surface_t* BeginPaint(RECT* paintRect) override;
  void EndPaint() override {}
  void Invalidate(const RECT& rc) override;
  void PostMessage(UINT message, WPARAM w, LPARAM l) override;
  void Destroy() override;
  void SetCursor(Cursor cursor) override { m_cursor = cursor; }
  void SetCapture(bool capture) override { m_captured = capture; }
  void WindowGone() override {
    m_window = nullptr;
    m_destroyed = true;
  }
  bool IsEnabled() const override { return m_enabled; }
  void SetForeground() override { ++m_foregroundRequests; }
  void SetIcon(bool big, cairo_surface_t* image) override { (big ? m_bigIcon : m_smallIcon) = image; }

  void SetEnabled(bool enabled) { m_enabled = enabled; }
  int ForegroundRequests() const { return m_foregroundRequests; }
  cairo_surface_t* Icon(bool big) const { return big ? m_bigIcon : m_smallIcon; }

  // Delivers a message to the window now, as the window system would.
  LRESULT Send(UINT message, WPARAM w = 0, LPARAM l = 0);
  // Paints what was invalidated since the last paint; returns that rectangle.
  RECT PaintPending();
  const RECT& PendingRect() const { return m_pending; }
  // Every rectangle invalidated since the last ClearLog(), in order.
  const std::vector<RECT>& InvalidationLog() const { return m_log; }
  void ClearLog() { m_log.clear(); }

  Window* GetWindow() const { return m_window; }
  bool IsDestroyed() const { return m_destroyed; }
  Cursor GetCursor() const { return m_cursor; }
  bool IsCaptured() const { return m_captured; }
  // 0xAARRGGBB of a surface pixel (premultiplied, as stored).
  uint32_t Pixel(int x, int y) const;

  // Installs the factory: every window created from now on gets a headless
  // host of this size. The hosts live until Reset() or the next Install; a
  // window still open then must be destroyed first.
  static void Install(int width, int height);
  // Every window from now on paints into this one surface.
  static void InstallShared(cairo_surface_t* surface);
  static void Reset();
  static HeadlessHost* ForWindow(const Window* window);
  static HeadlessHost* ForHandle(HWND hwnd);

 private:
  Window* m_window;
  HWND m_hwnd;
  cairo_surface_t* m_surface;
  RECT m_pending{0, 0, 0, 0};
  RECT m_painting{0, 0, 0, 0};  // inside kPaint
  std::vector<RECT> m_log;
  bool m_destroyed = false;
  Cursor m_cursor = Cursor::kArrow;
  bool m_captured = false;
  bool m_enabled = true;
  int m_foregroundRequests = 0;
  cairo_surface_t* m_bigIcon = nullptr;
  cairo_surface_t* m_smallIcon = nullptr;
  std::shared_ptr<bool> m_alive;
};

}  // namespace ui
