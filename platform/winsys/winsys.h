#pragma once
// The window system of the program: top-level, child and owned windows on
// thread 0, their messages, input, monitors, per-window ARGB32 surfaces
// composed per monitor, and copy-data between processes.
//
// Threads. Windows belong to thread 0: create, destroy, show, move, focus
// and the message handlers all run there. Any thread may call IsWindow,
// GetWindowRect, GetClientRect, PostMessage, SendMessage(Timeout),
// SetVideoFrame, VideoFrameWriter, CopyWindowPicture, DrawWindowScaled,
// MirrorWindow and the monitor queries.
//
// Pixels. A window's surface is ARGB32 with premultiplied alpha, one 32-bit
// word per pixel in native byte order (bytes B, G, R, A on this machine), a
// row every `stride` bytes: the memory layout of cairo's CAIRO_FORMAT_ARGB32,
// so a painter can wrap it with cairo_image_surface_create_for_data.
//
// Composition. Per monitor the visible windows are drawn bottom to top:
// owned windows above their owner, children above their parent, the
// top-most band above the rest. A window with WS_EX_LAYERED is blended by its
// per-pixel alpha over what lies beneath; any other window is opaque. A
// window that received video frames shows the latest frame (scaled to its
// size) beneath its own surface. Only changed rectangles are recomposed, in
// the loop's idle step, and nothing is presented when nothing changed. A
// layered window that alone covers a monitor, opaque in every tile, is
// presented straight from its surface, with no compose pass. So is the video
// frame of a window that covers its monitor, wherever the windows above it
// are clear: only what they draw over it is composed.

#include <cstdint>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/nbase/message_loop.h"
#include "platform/winsys/messages.h"
#include "platform/wintypes/wintypes.h"

namespace winsys {

// ---- Start and end ---------------------------------------------------------

enum class PresenterKind {
  kAuto,      // VESK_PRESENTER=sdl|headless, else SDL when a display is present
  kHeadless,  // no display: the composed pictures are only kept in memory
  kSdl,       // one borderless SDL window per monitor in use, over what it shows there
};

// Installs the window system on the UI loop (thread 0's) and picks the
// presenter. The SDL presenter installs the real displays behind
// display::SetProvider; headless keeps VESK_MONITORS. Falls back to headless
// (with a log line) when SDL cannot start. Returns the presenter in use.
PresenterKind Startup(nbase::MessageLoop* uiLoop, PresenterKind kind = PresenterKind::kAuto);
// Destroys the windows that are left, closes the copy-data endpoints,
// removes the presenter and detaches from the loop.
void Shutdown();
bool IsStarted();

// ---- The desktop's scale ------------------------------------------------------

// The scale the desktop asks programs to draw at, in percent (100: one
// design pixel to a device pixel): GDK_SCALE where it is set (a whole
// factor), else the X resources' Xft.dpi against 96, else 100. The X
// resources are those of the presenter's connection, read when it opened;
// headless there are none. After Startup.
int DesktopScalePercent();
// The same from the texts themselves: the resources as the root window's
// RESOURCE_MANAGER property holds them ("name:\tvalue" lines) and GDK_SCALE's
// value (null when unset). A value that is no scale (not a number, or
// outside 50 % to 500 %) is logged and passed over.
int DesktopScaleFrom(const std::string& resources, const char* gdkScale);

// ---- Windows ---------------------------------------------------------------

// The message handler of a window. Unhandled messages go to DefWindowProc.
using WndProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// Creates a window. With WS_CHILD in style, parent is its parent (one of
// ours or a foreign window such as the preview parent) and the rectangle is
// in the parent's client coordinates; otherwise parent is the owner (may be
// null) and the rectangle is in screen coordinates. WM_CREATE is sent before
// this returns; a handler that answers -1 makes the creation fail (null).
// A new window is hidden unless style holds WS_VISIBLE.
HWND CreateWindowEx(DWORD exStyle, const std::u16string& className, const std::u16string& title,
                    DWORD style, int x, int y, int width, int height, HWND parent, WndProc proc);

// Replaces the handler; returns the previous one (to chain to it).
WndProc SetWindowProc(HWND hwnd, WndProc proc);
// The default handling: WM_CLOSE destroys the window, WM_PAINT validates,
// everything else answers 0.
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Destroys the window: first its owned windows and its children (each the
// whole way), then WM_DESTROY, then WM_NCDESTROY as its last message; the
// handle is dead afterwards and never handed out again.
BOOL DestroyWindow(HWND hwnd);

// Any thread: the handle names a live window (ours, a foreign one that we
// know, or another process's copy-data endpoint).
BOOL IsWindow(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);  // it and all its ancestors are shown
BOOL IsIconic(HWND hwnd);
BOOL IsWindowEnabled(HWND hwnd);
BOOL EnableWindow(HWND hwnd, BOOL enable);  // returns whether it was disabled
BOOL ShowWindow(HWND hwnd, int cmd);        // returns whether it was visible
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL GetWindowRect(HWND hwnd, RECT* rect);  // screen coordinates
BOOL GetClientRect(HWND hwnd, RECT* rect);  // (0, 0, width, height)
BOOL ClientToScreen(HWND hwnd, POINT* point);
BOOL ScreenToClient(HWND hwnd, POINT* point);
// Centres a top-level window over the work area of its nearest monitor, a
// child over its parent's client area.
BOOL CenterWindow(HWND hwnd);

// The parent of a child window, the owner of a pop-up, else null.
HWND GetParent(HWND hwnd);
// Moves a child window, at the same position, to another parent (ours or a
// foreign one), on top of its new siblings. Returns the old parent; null,
// with nothing changed, for a window that is not a child or a parent that
// is gone or lies inside the window.
HWND SetParent(HWND hwnd, HWND newParent);
HWND GetWindow(HWND hwnd, UINT cmd);  // GW_OWNER, GW_CHILD, GW_HWNDNEXT, GW_HWNDPREV
HWND GetAncestor(HWND hwnd, UINT flags);  // GA_PARENT, GA_ROOT, GA_ROOTOWNER
BOOL IsChild(HWND parent, HWND hwnd);
HWND GetDesktopWindow();  // a pseudo window as large as the primary monitor

std::u16string GetClassName(HWND hwnd);
std::u16string GetWindowText(HWND hwnd);
BOOL SetWindowText(HWND hwnd, const std::u16string& text);
LONG_PTR GetWindowLongPtr(HWND hwnd, int index);  // GWL_STYLE, GWL_EXSTYLE, GWLP_USERDATA
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value);

// Activation, keyboard focus, foreground (one window each at a time).
HWND SetActiveWindow(HWND hwnd);
HWND GetActiveWindow();
HWND SetFocus(HWND hwnd);
HWND GetFocus();
BOOL SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();

// The window under a screen point: the top-most visible top-level window
// that contains it, then its top-most visible child that contains it, and
// so on down.
HWND WindowFromPoint(POINT screen);

// ---- Messages --------------------------------------------------------------

// Any thread. False (and nothing queued) for a dead handle; a message whose
// window died before it ran is dropped.
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// On thread 0 the handler runs at once; from another thread the call waits
// until thread 0 ran it. To another process's endpoint only WM_COPYDATA
// passes, with a time-out of kCopyDataTimeoutMs.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// As SendMessage, giving up after timeoutMs (the handler may still run
// later). Returns FALSE on time-out or failure; *result gets the answer.
// Copy-data to another process is FALSE only when it will not be handled:
// out of time, it is withdrawn if it has not started yet, and TRUE (with
// *result 0) when it has.
LRESULT SendMessageTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags,
                           UINT timeoutMs, LRESULT* result);
constexpr UINT kCopyDataTimeoutMs = 5000;

// ---- Painting and surfaces --------------------------------------------------

// Marks a rectangle (client coordinates; null: all) for repainting. The
// window gets one WM_PAINT for the union once the posted messages are done.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);
BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase);
// Sends WM_PAINT now when part of the window is invalid.
BOOL UpdateWindow(HWND hwnd);

// Inside WM_PAINT: the surface, locked until EndPaint, and the rectangle to
// repaint (rcPaint). Outside WM_PAINT, rcPaint is empty.
struct PAINTSTRUCT {
  RECT rcPaint;
  uint8_t* pixels = nullptr;  // first byte of the top row
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes per row
  // Set by the painter before EndPaint when every pixel of rcPaint is opaque
  // now (alpha 255): the compositor then copies that part of a layered
  // window without blending it.
  bool opaque = false;
};
uint8_t* BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
// In place of BeginPaint/EndPaint, for a window that draws nothing at all:
// its surface gives up its pixels (a surface is allocated on its first
// paint), so it shows as never drawn into: transparent when layered, else
// black or its video frame. Validates the window.
BOOL PaintNothing(HWND hwnd);

// Drawing outside WM_PAINT, on any thread: the surface stays locked while
// the object lives; the rectangles passed to Changed() are recomposed.
class SurfaceLock {
 public:
  explicit SurfaceLock(HWND hwnd);
  ~SurfaceLock();
  SurfaceLock(const SurfaceLock&) = delete;
  SurfaceLock& operator=(const SurfaceLock&) = delete;
  bool ok() const { return m_pixels != nullptr; }
  uint8_t* pixels() const { return m_pixels; }
  int width() const { return m_width; }
  int height() const { return m_height; }
  int stride() const { return m_width * 4; }
  void Changed(const RECT& clientRect);

 private:
  HWND m_hwnd;
  void* m_state = nullptr;
  uint8_t* m_pixels = nullptr;
  int m_width = 0;
  int m_height = 0;
  std::vector<RECT> m_changed;
};

// A picture in the surface format, tightly packed (stride = width * 4).
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Any thread. The bottom layer of a window: the frame is scaled to the
// window's size and shown beneath its surface until the next frame, or until
// ClearVideoFrame. bgra is in the surface format; alpha is ignored (video is
// opaque). False for a dead window or a frame with no pixels.
BOOL SetVideoFrame(HWND hwnd, const uint8_t* bgra, int width, int height, int stride);
BOOL ClearVideoFrame(HWND hwnd);

// Any thread. A video frame written in place: the buffer, of the window's
// size when the writer was made, that becomes the window's video frame at
// Commit, as SetVideoFrame's would (alpha is ignored). It is memory the
// presenter shows as it is, so a frame written here is not copied again on
// its way to the screen when the window covers its monitor. Without Commit
// nothing changes. Commit is false (the frame dropped) when the window
// changed size or went meanwhile. One writer of a window at a time.
class VideoFrameWriter {
 public:
  explicit VideoFrameWriter(HWND hwnd);
  ~VideoFrameWriter();
  VideoFrameWriter(const VideoFrameWriter&) = delete;
  VideoFrameWriter& operator=(const VideoFrameWriter&) = delete;
  bool ok() const { return m_pixels != nullptr; }  // false: a dead window or one of no size
  uint8_t* pixels() const { return m_pixels; }
  int width() const { return m_width; }
  int height() const { return m_height; }
  int stride() const { return m_width * 4; }
  bool Commit();

 private:
  struct Frame;
  Frame* m_frame = nullptr;
  uint8_t* m_pixels = nullptr;
  int m_width = 0;
  int m_height = 0;
};

// Any thread. What the window shows on its own (its video frame beneath its
// surface), the part srcRect of it (client coordinates; null: all).
BOOL CopyWindowPicture(HWND hwnd, const RECT* srcRect, Image* out);
// Any thread. Draws the part srcRect of src's picture, scaled to dstRect,
// into dst's surface (opaque copy), as a blit into its device context would:
// the next paint of dst that covers the rectangle draws over it.
BOOL DrawWindowScaled(HWND dst, const RECT& dstRect, HWND src, const RECT& srcRect);

// Any thread. The mirror of a window: the part srcRect of src's own picture
// (its video frame with its surface over it), scaled with a smoothing filter
// to dst's size, becomes dst's video frame (shown beneath dst's surface, so
// a repaint of dst keeps it, until the next call or ClearVideoFrame). src is
// read in place, never copied whole, and not at all when it shows the same
// picture as at the last call with the same srcRect. FALSE for a dead
// window, a srcRect outside src, or a window of no size.
BOOL MirrorWindow(HWND dst, HWND src, const RECT& srcRect);

// ---- The composed picture ---------------------------------------------------

// Composes now what changed (the loop's idle step does this by itself).
void ComposeNow();
// The composed picture of a monitor (index in display::Monitors() order),
// or of a foreign window that hosts our children (the preview parent).
BOOL CaptureMonitor(int index, Image* out);
BOOL CaptureForeign(HWND foreign, Image* out);
// Writes an image as PNG (via cairo). False on failure, with a log line.
bool SavePng(const Image& image, const std::string& path);

struct ComposeStats {
  uint64_t composes = 0;        // target recompositions
  uint64_t presents = 0;        // pictures handed to the presenter
  uint64_t direct = 0;          // of them, a covering window's own pixels
  uint64_t video = 0;           // of them, a covering window's video frame where it shows alone
  uint64_t composedPixels = 0;  // pixels recomposed in all
  RECT lastRect;                // the last recomposed rectangle (target coordinates)
};
ComposeStats GetComposeStats();

// Thread 0. Runs `done` on thread 0 right after the first picture since
// Startup has been handed to the presenter, or at once when one has been
// already. Shutdown drops what has not run.
void AfterFirstPresent(std::function<void()> done);

// ---- Foreign windows ---------------------------------------------------------

// Headless stand-in for a foreign window's size (the preview parent in
// tests). With SDL the real size comes from the X server and its resizes are
// followed.
void SetForeignWindowSize(HWND foreign, int width, int height);

// Thread 0. False when the foreign window does not exist: with SDL the X
// server is asked; headless, any number but 0 counts as a window.
BOOL IsForeignWindowAlive(HWND foreign);

// The foreign window is gone (the preview's host closed it): our windows
// inside it are destroyed, children first, as with any parent. The SDL
// presenter calls this when X reports the window destroyed.
void ForeignWindowDestroyed(HWND foreign);

// ---- Input -------------------------------------------------------------------

// Delivers a mouse message (WM_MOUSEMOVE, WM_[LRM]BUTTON*, WM_MOUSEWHEEL) at
// a screen point to the window under it, with the point in that window's
// client coordinates in lParam (x low word, y high word, signed). wheelDelta
// goes into the high word of wParam for WM_MOUSEWHEEL. Disabled windows get
// nothing. A button press activates the top-level window. Returns the
// window that received it.
HWND InjectMouse(UINT msg, POINT screen, WPARAM keys = 0, int wheelDelta = 0);
// The same at a point of a foreign window (the preview), in its coordinates.
HWND InjectMouseForeign(HWND foreign, UINT msg, POINT point, WPARAM keys = 0, int wheelDelta = 0);
// Delivers a key message (WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP)
// to the window with the keyboard focus, else the active window, else the
// foreground window, else the top-most visible top-level window.
HWND InjectKey(UINT msg, WPARAM virtualKey, LPARAM lParam = 1);

// What the delivered input leaves behind. Key state: high bit (0x8000) while
// the key is down, low bit toggled by each press (caps lock, num lock). A key
// press that types a character is followed by WM_CHAR (WM_SYSCHAR after
// WM_SYSKEYDOWN); a mouse move is preceded by WM_SETCURSOR to the window it
// goes to.
SHORT GetKeyState(int virtualKey);
// The last pointer position delivered (screen coordinates; for a foreign
// window's delivery, that window's).
BOOL GetCursorPos(POINT* point);
// While a window holds the capture, every injected mouse message goes to it,
// in its client coordinates. The window that loses the capture gets
// WM_CAPTURECHANGED with the new holder (or null) in lParam. Thread 0.
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();
// The window gets one WM_MOUSELEAVE once the pointer next goes to another
// window.
BOOL TrackMouseLeave(HWND hwnd);
// Thread 0. A hook that sees every mouse and key message after the state
// above took it in and before a window gets it (also a mouse message outside
// every window); true keeps the message from the window (a modal drag owns
// the input). Null removes it.
using InputHook = std::function<bool(UINT msg)>;
void SetInputHook(InputHook hook);

// ---- Monitors ------------------------------------------------------------------

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags);
HMONITOR MonitorFromPoint(POINT point, DWORD flags);
BOOL GetMonitorInfo(HMONITOR monitor, MONITORINFO* info);
int GetSystemMetrics(int index);

// ---- Copy-data between processes ---------------------------------------------

// Makes a top-level window reachable from the product's other processes:
// it listens on a Unix socket named after its class in the folder
// "vesk-copydata" (made 0700, checked to be ours) of the user's runtime folder
// (rundir::UserRuntimeDir); the socket is 0600 and only senders of the same
// user are taken. Data sent to
// it arrives as WM_COPYDATA on thread 0; the answer goes back to the sender.
// The endpoint closes with the window.
BOOL ListenCopyData(HWND hwnd);

// The process is ending: from now on every send to another process's
// endpoint gives up at once, those under way too (a thread the end waits
// for may be in one). Any thread. Startup takes it back.
void AbandonSends();

// Tests only: replaces the check of a sender's user id (true: accepted).
void SetPeerCheckForTesting(std::function<bool(uid_t peerUid)> check);

}  // namespace winsys
