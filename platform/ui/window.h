#pragma once
// A kit window: the control tree of one native window, its painting and its
// input. The native side is a WindowHost, made by the host factory that the
// window system installs; the kit never talks to the window system itself.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <cairo.h>

#include "platform/nbase/weak_callback.h"
#include "platform/ui/ui_types.h"

namespace ui {

class Box;
class Control;
class Window;

// What the window system provides for one native window.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual HWND Handle() const = 0;
  // The client size; empty while the window has none.
  virtual SIZE ClientSize() const = 0;
  // Inside the kPaint message: the client area's pixels, ARGB32
  // premultiplied (cairo's layout), and the rectangle to repaint. Null when
  // there is nothing to paint. EndPaint is called once painting is done.
  virtual cairo_surface_t* BeginPaint(RECT* paintRect) = 0;
  // Before EndPaint: the rectangle actually painted (it grows past the
  // paint rectangle when a layout ran inside the paint), and whether every
  // pixel of it is opaque now.
  virtual void Painted(const RECT& /*area*/, bool /*opaque*/) {}
  virtual void EndPaint() = 0;
  // Inside the kPaint message, in place of BeginPaint, when the window's
  // whole tree draws nothing: the host may keep no pixels for it. False when
  // the host wants the ordinary (clearing) paint instead.
  virtual bool PaintNothing() { return false; }
  // Schedules a paint of the client rectangle (a later kPaint message with
  // it; the host merges pending rectangles).
  virtual void Invalidate(const RECT& rc) = 0;
  // Posts a message to this window (used for kClose).
  virtual void PostMessage(UINT message, WPARAM w, LPARAM l) = 0;
  // Destroys the native window: kDestroy then kNcDestroy, synchronously.
  virtual void Destroy() = 0;
  virtual void SetCursor(Cursor cursor) = 0;
  virtual void SetCapture(bool capture) = 0;
  // The kit window was deleted while its native window lived: deliver
  // nothing more to it (the native window may be destroyed now).
  virtual void WindowGone() = 0;
  // Native state and requests the program's windows use; a host without
  // them answers as an enabled window and ignores the requests.
  virtual bool IsEnabled() const { return true; }
  virtual void SetForeground() {}
  // The window's icon (big: the title-bar size, else the small one); the
  // image stays owned by the caller and alive while the window uses it.
  virtual void SetIcon(bool /*big*/, cairo_surface_t* /*image*/) {}
  // Shows or hides the native window; takeFocus also activates it.
  virtual void Show(bool /*show*/, bool /*takeFocus*/) {}
  // Gives the native window a new size, keeping its position.
  virtual void Resize(int /*width*/, int /*height*/) {}
  // Centres the window over reference when that is a window that is not
  // minimised, else over the work area of the monitor nearest to reference (or
  // to the window itself); then moves it inside that work area where it
  // would stick out.
  virtual void Center(HWND /*reference*/) {}
};

struct WindowCreateParams {
  HWND parent = nullptr;
  std::u16string className;
  std::u16string title;
  DWORD style = 0;
  DWORD exStyle = 0;
  bool layered = false;
  RECT rect{0, 0, 0, 0};
};

// Makes the native window for a kit window and returns its host, or null when
// no window can be made. The host forwards every later message of the window
// to Window::HandleMessage (on thread 0) and lives until kNcDestroy has been
// handled; the kit sends kCreate itself.
using WindowHostFactory =
    std::function<WindowHost*(Window* window, const WindowCreateParams& params)>;
void SetWindowHostFactory(WindowHostFactory factory);

// Sees a window's messages before the window does.
class IUIMessageFilter {
 public:
  virtual ~IUIMessageFilter() = default;
  virtual LRESULT MessageHandler(UINT message, WPARAM w, LPARAM l, bool& handled) = 0;
};

class Window : public virtual nbase::SupportWeakCallback {
 public:
  Window();
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Creates the native window; null when the host factory refused.
  virtual HWND Create(HWND parent, const std::u16string& name, DWORD style, DWORD exStyle,
                      bool layered = false, const RECT& rc = RECT{0, 0, 0, 0});
  HWND GetHWND() const;
  WindowHost* GetHost() const { return m_host; }
  virtual std::u16string WindowClassName() const { return u""; }
  // Asks the window to close (posts kClose with the code).
  void Close(UINT ret = 0);
  // The native window's visibility; takeFocus also activates it.
  void ShowWindow(bool show = true, bool takeFocus = true);
  // The size the skin's <Window> gives (design pixels); the position stays.
  void SetInitSize(int width, int height);
  // Centres the window (see WindowHost::Center); reference may be null.
  void CenterWindow(HWND reference = nullptr);

  // The kit's own message handling; everything the host receives comes here.
  // kPaint paints through the host's BeginPaint/EndPaint; mouse messages
  // carry the client point in LPARAM.
  virtual LRESULT HandleMessage(UINT message, WPARAM w, LPARAM l);
  void AddMessageFilter(IUIMessageFilter* filter);
  void RemoveMessageFilter(IUIMessageFilter* filter);

  // The control tree. The window owns the root.
  void AttachRoot(Box* root);
  Box* GetRoot() const { return m_root; }
  Control* FindControl(const std::u16string& name) const;
  Control* FindControl(POINT pt) const;
  // The skin folder whose images the tree's relative paths name.
  virtual std::u16string SkinFolder() { return u""; }

  // Repaint requests from the controls.
  void Invalidate(const RECT& rc);
  // A control's size or visibility changed: lay the tree out again before
  // the next paint and repaint area (empty: the whole client).
  void NeedLayout(const RECT& area);
  // Lays the tree out now when something changed since the last layout.
  void EnsureLayout();
  // The tree is laid out as it stands (no layout is waiting).
  bool IsLaidOut() const { return !m_layoutDirty && !m_inLayout && !RectEmpty(m_clientSize); }
  // Paints the part of the tree inside dirty (empty: all) into surface, a
  // surface of the client's size.
  void Paint(cairo_surface_t* surface, const RECT& dirty);
  // Something of the tree has been painted: before that nothing of it is on
  // screen, and a fade has nothing to fade from.
  bool HasPainted() const { return m_painted; }

  // Input, in client coordinates.
  void OnMouse(UINT message, WPARAM w, POINT pt);
  void OnKey(UINT message, WPARAM w, LPARAM l);
  // The focused control gets kEventKillFocus and the window forgets it.
  void KillFocus();
  Control* GetFocus() const { return m_focus; }
  void SetFocus(Control* c);
  // The last pointer position seen.
  POINT GetLastMousePos() const { return m_lastMouse; }
  // Pointer capture: every move, button release and wheel goes to the
  // control until it releases it (or leaves the tree).
  void SetCapture(Control* c);
  void ReleaseCapture();
  Control* GetCapture() const { return m_capture; }

  // Called by a control that leaves the tree, so no pointer to it stays.
  void ForgetControl(Control* c);
  // Destroys controls after the current event or paint is over.
  void ReapLater(std::vector<Control*> controls);

 protected:
  // The final message has been handled; the window system is done with it.
  virtual void OnFinalMessage(HWND) {}
  // The message filters first; true when one handled the message.
  bool RunFilters(UINT message, WPARAM w, LPARAM l, LRESULT* result);
  // The kit's default handling of a message: painting, input, focus, the
  // default close (destroy) and the final message.
  LRESULT HandleKitMessage(UINT message, WPARAM w, LPARAM l);
  void ReapNow();

  WindowHost* m_host = nullptr;
  Box* m_root = nullptr;
  Control* m_hover = nullptr;
  Control* m_pushed = nullptr;
  Control* m_focus = nullptr;
  Control* m_capture = nullptr;
  POINT m_lastMouse{};
  bool m_layoutDirty = true;
  bool m_inLayout = false;
  bool m_painted = false;
  RECT m_layoutInvalid{0, 0, 0, 0};
  int m_dispatchDepth = 0;
  std::vector<Control*> m_graveyard;
  std::vector<IUIMessageFilter*> m_filters;
  RECT m_clientSize{0, 0, 0, 0};
};

}  // namespace ui
