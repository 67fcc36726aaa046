#pragma once
// The off-screen browser control: the browser has no window; the library
// paints the page into a pixel buffer, the control keeps it in an image of
// its own (and one for an open pop-up widget such as a drop-down list),
// draws both in its rectangle, and turns the host window's mouse, wheel,
// keyboard and capture messages into the browser's input events.
//
// Threads. All of it runs on thread 0: the kit calls the control and its
// message filter there, and the client posts the paints there.

#include <cairo.h>

#include "platform/ui/window.h"
#include "ui_components/cef_control/cef_control_base.h"

namespace qd_comp {

// One picture of the page: a cairo image surface of the painted size.
class PageSurface {
 public:
  PageSurface() = default;
  ~PageSurface() { Free(); }
  PageSurface(const PageSurface&) = delete;
  PageSurface& operator=(const PageSurface&) = delete;

  // A zero-filled picture of width x height; false (and none) for an empty
  // size or without a window to paint in.
  bool Create(HWND reference, int width, int height);
  void Free();
  // Copies rows of 32-bit pixels, top-down, clipped to the picture.
  void CopyFrom(const uint8_t* pixels, size_t bytes, int width, int height);

  bool valid() const { return m_surface != nullptr; }
  int width() const { return m_width; }
  int height() const { return m_height; }
  cairo_surface_t* surface() const { return m_surface; }

 private:
  cairo_surface_t* m_surface = nullptr;
  int m_width = 0;
  int m_height = 0;
};

class CefControl : public CefControlBase, public ui::IUIMessageFilter {
 public:
  CefControl() = default;
  // Closes every browser of the client (forced) and detaches it.
  ~CefControl() override;

  void SetWindow(ui::Window* window, ui::Box* parent) override;
  void SetPos(const RECT& rc) override;
  void Paint(ui::IRenderContext* rc, const RECT& paint) override;
  void HandleEvent(ui::EventArgs* args) override;

  // The tools render into view, another off-screen control.
  bool ShowDevView(ui::Control* view) override;
  void ReCreateBrowser() override;

  // HandlerDelegate: the painting and the coordinates.
  void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type,
               const CefRenderHandler::RectList& dirtyRects, const std::string* buffer, int width,
               int height) override;
  void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) override;
  void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) override;
  void ClientToView(POINT& pt) override;

  // The host window's messages, before the kit sees them.
  LRESULT MessageHandler(UINT message, WPARAM w, LPARAM l, bool& handled) override;

  // The browser's event flags of a mouse message's key word, and of a key.
  static uint32_t MouseEventFlags(WPARAM keys);
  static uint32_t KeyEventFlags(WPARAM virtualKey, LPARAM l);

  // Tests.
  const PageSurface& ViewSurface() const { return m_view; }
  const CefRect& PopupRect() const { return m_popupRect; }

 protected:
  void InitControl() override;

 private:
  LRESULT FilterWindowMessage(UINT message, WPARAM w, LPARAM l, bool& handled);
  void SendWheelEvent(WPARAM w, LPARAM l, bool& handled);
  void FollowVisibility(bool visible) override;
  CefRefPtr<CefBrowserHost> BrowserHost() const;

  PageSurface m_view;
  PageSurface m_popup;
  CefRect m_popupRect;
  // A button went down inside and has not come up (the kit's capture).
  bool m_captured = false;
  ui::Window* m_filtered = nullptr;
};

}  // namespace qd_comp
