#pragma once
// Shared state of the window system's parts (not for callers).
//
// Threads. Windows belong to thread 0 (see winsys.h): only it creates,
// moves, shows and destroys them and runs their handlers. It alone sets
// `started`, `presenter` and `loop` (under the lock, in Startup and
// Shutdown), so it reads them without the lock.
//
// Locks. S().mu, the window system's lock, guards State and every field of
// every Window but its surface's contents. Each surface has its own lock,
// SurfaceState::mu, for its pixels, tiles and video frames. The order:
//   1. a surface's lock before S().mu, never the other way round: a painter
//      holds its surface from BeginPaint to EndPaint (or through a
//      SurfaceLock) and asks about windows meanwhile, and SetWindowPos takes
//      the surface first to resize it;
//   2. several surfaces at once only in the order of their addresses (the
//      compositor's SurfaceLocks), whatever the stacking;
//   3. the compositor's own lock (compositor.cpp) before surface locks; it is
//      never held with S().mu;
//   4. leaves, under which no other lock is taken: the presenter's own, the
//      input state's (input.cpp), the copy-data listener's and senders'
//      (copydata.cpp) and a cross-thread send's wait.
// No lock is held while a window's handler runs (Dispatch), so a handler
// may call anything; nor while the loop sleeps in the presenter's Wait. The
// presenter is woken, asked about foreign windows and given pictures under
// the locks above it, and calls back into the window system only from
// PumpEvents, on thread 0, with none held.
//
// `Locked` at the end of a name: the caller holds the lock of what it works
// on, S().mu unless its comment names another (a surface's lock for
// SurfaceState's members, PictureLocked and the compositor's
// ComposeRectLocked; the input state's for its FollowButtonLocked; a class's
// own mutex for its members). A Window* found under S().mu is used under it;
// past an unlock hold the window's shared_ptr (Get). Only thread 0 destroys
// windows, so it may keep a Window* across an unlock where it runs nothing
// that could destroy it.

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/pixmem/pixmem.h"
#include "platform/winsys/frame_buffer.h"
#include "platform/winsys/parts.h"
#include "platform/winsys/presenter.h"
#include "platform/winsys/winsys.h"

namespace winsys::detail {

// Our handles carry bit 48, other processes' endpoints bit 49; anything else
// that is not null is a foreign (X11) window number.
constexpr uintptr_t kOwnBit = uintptr_t(1) << 48;
constexpr uintptr_t kRemoteBit = uintptr_t(1) << 49;
inline HWND DesktopHandle() { return reinterpret_cast<HWND>(kOwnBit | 1); }
inline bool IsOwnHandle(HWND h) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(h);
  return (v & kOwnBit) && !(v & kRemoteBit);
}
inline bool IsRemoteHandle(HWND h) { return (reinterpret_cast<uintptr_t>(h) & kRemoteBit) != 0; }
inline bool IsForeignHandle(HWND h) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(h);
  return v != 0 && !(v & (kOwnBit | kRemoteBit));
}

// A window's pixels, shared with the threads that draw into it or read it.
struct SurfaceState {
  std::mutex mu;
  int width = 0;
  int height = 0;
  pixmem::PixelVector pixels;  // empty until first drawn into (transparent)
  // The latest video frame, in the surface's size (null without), and the
  // buffers the next ones are written into. A frame is written only as a
  // spare, outside the lock, and swapped in. Whoever reads a frame outside
  // the lock (the presenter, the mirror) holds a reference to it, taken and
  // dropped under the lock: a spare that someone else still holds is not
  // written.
  std::shared_ptr<FrameBuffer> video;
  std::vector<std::shared_ptr<FrameBuffer>> videoSpares;
  // Under mu: a spare of the surface's size that nobody holds, else null.
  std::shared_ptr<FrameBuffer> TakeSpare();
  // Under mu: keeps a written or replaced frame as a spare.
  void KeepSpare(std::shared_ptr<FrameBuffer> frame);
  // Counts every change of what the window shows on its own (a new video
  // frame, a change of its pixels), so that a copy of it can tell that it is
  // still up to date.
  uint64_t pictureSeq = 0;
  // Where the video frame was mirrored from (MirrorWindow), so that an
  // unchanged picture is not mirrored again: the source, its pictureSeq and
  // the part of it. Reset by any other frame and by a resize.
  std::weak_ptr<SurfaceState> mirroredFrom;
  uint64_t mirroredSeq = 0;
  RECT mirroredRect;
  // What each tile of the pixels holds, so that the compositor can skip the
  // transparent parts of a layered window without reading them. Kept only
  // for what was reported changed (EndPaint, SurfaceLock::Changed).
  enum Tile : uint8_t { kUnknown, kClear, kOpaque, kMixed };
  static constexpr int kTileW = 64;
  static constexpr int kTileH = 32;
  std::vector<uint8_t> tiles;
  int tilesX = 0;
  // While the compositor blends the rows of an unknown tile from its top,
  // whole, it learns the tile's class: per tile column, the rows seen so far
  // (-1: not from the top) and the OR / AND of their pixels.
  std::vector<int> scanRows;
  std::vector<uint32_t> scanAny, scanAll;
  // Under mu.
  void Resize(int w, int h);
  void EnsurePixels();
  void Touch(const RECT& r);       // the pixels inside r changed
  void TouchOpaque(const RECT& r);  // ... and are all opaque now
  // Every tile under r (surface coordinates, inside the surface) is opaque.
  bool OpaqueOver(const RECT& r) const;
  // Every tile under r is clear (or there are no pixels at all).
  bool ClearOver(const RECT& r) const;
  uint8_t TileAt(int tx, int ty) const { return tiles[static_cast<size_t>(ty) * tilesX + tx]; }
  static uint8_t Classify(uint32_t any, uint32_t all) {
    return any == 0 ? kClear : (all & 0xFF000000u) == 0xFF000000u ? kOpaque : kMixed;
  }
};

struct Window {
  HWND handle = nullptr;
  bool foreign = false;
  std::u16string className;
  std::u16string title;
  DWORD style = 0;
  DWORD exStyle = 0;
  LONG_PTR userData = 0;
  WndProc proc;
  HWND parent = nullptr;  // child windows
  HWND owner = nullptr;   // owned pop-ups
  RECT rect;              // parent's client coordinates (child) or screen
  bool visible = false;
  bool enabled = true;
  bool iconic = false;
  bool topmost = false;
  bool destroying = false;
  std::vector<HWND> children;  // bottom to top
  bool hasInvalid = false;
  Parts invalid;   // client coordinates, while hasInvalid
  RECT paintRect;  // the part being painted
  std::unique_lock<std::mutex> paintLock;
  std::shared_ptr<SurfaceState> surface = std::make_shared<SurfaceState>();
  int copyDataFd = -1;
  std::string copyDataPath;
};

// A changed rectangle, in the coordinates of its root: the screen (root
// null) or a foreign window.
struct Damage {
  HWND root = nullptr;
  RECT rect;
};

struct QueueItem {
  HWND hwnd = nullptr;
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::function<void()> call;  // a cross-thread send
};

struct State {
  std::mutex mu;
  std::unordered_map<uintptr_t, std::shared_ptr<Window>> windows;
  std::vector<HWND> zorder;  // top-level windows of the screen, bottom to top
  HWND active = nullptr;
  HWND focus = nullptr;
  HWND foreground = nullptr;
  std::deque<QueueItem> queue;
  std::vector<Damage> damage;
  bool fullDamage = false;  // layout change: everything is recomposed
  nbase::MessageLoop* loop = nullptr;
  std::thread::id uiThread;
  std::unique_ptr<Presenter> presenter;
  bool started = false;
};
State& S();

// The window of a handle (ours or foreign), or null.
Window* FindLocked(HWND h);
// Our window of a handle, held past the lock; null for foreign and dead
// handles. Takes the lock.
std::shared_ptr<Window> Get(HWND h);
// The record of a foreign window, made on first sight.
Window* EnsureForeignLocked(HWND h);

// The tree (lock held). Where a window lies in its root's coordinates and
// the part of it that its ancestors let show; false when an ancestor is gone.
bool RootRectLocked(const Window* w, HWND* root, RECT* rect, RECT* clip);
bool VisibleLocked(const Window* w);
void AddDamageLocked(Window* w, const RECT& clientRect);
void AddRootDamageLocked(HWND root, const RECT& rect);
void DamageWholeLocked(Window* w);
Window* TopLevelLocked(Window* w);
bool InSubtreeLocked(HWND ancestor, HWND h);
std::vector<HWND>* SiblingsLocked(Window* w);
void PlaceLocked(Window* w, HWND insertAfter);

// Activation and focus (thread 0, no lock held). Each returns the window
// that had it before.
HWND ActivateInternal(HWND h);
HWND SetFocusInternal(HWND h);
void GiveUpActivation(HWND h);

// Messages. Runs the window's handler now, on this thread (no lock held).
LRESULT Dispatch(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
bool OnUiThread();
void WakeUi();

// Painting (lock held for the first): the invalid parts of a window, taken;
// then one WM_PAINT for each (no lock held).
std::vector<RECT> TakeInvalidLocked(Window* w);
void PaintParts(HWND h, const std::vector<RECT>& parts);

// The headless test port (test_port.cpp): started with the headless
// presenter when VESK_HEADLESS_CONTROL names a socket path.
void StartTestPort(nbase::MessageLoop* loop);
void StopTestPort();

// Input (input.cpp). The window holding the mouse capture (lock held), what
// goes before a mouse message and around a key message.
HWND CaptureTargetLocked();
void BeforeMouse(HWND target, UINT msg, POINT rootPoint);
void BeforeKey(UINT msg, WPARAM vk);
// The input hook's answer for a message (false without a hook).
bool RunInputHook(UINT msg);
// A mouse message outside every window: only the state follows.
void MouseOutside(UINT msg, POINT screen);
void AfterKey(HWND target, UINT msg, WPARAM vk, LPARAM lParam);

// Compositor (thread 0).
void ComposeIdle();

void ResetCompositor();

// Copy-data endpoints.
bool OpenEndpoint(Window* w);  // lock held
void CloseEndpoint(int fd, const std::string& path);
void StopCopyData();
bool RemoteAlive(HWND h);
std::u16string RemoteClassName(HWND h);
bool RemoteSend(HWND h, WPARAM wParam, const COPYDATASTRUCT* cds, UINT timeoutMs, LRESULT* result);
// Sends may go on again (Startup, after an AbandonSends).
void ResumeSends();
// Other processes' endpoints, as handles (stable while the endpoint lives).
std::vector<HWND> RemoteEndpoints(const char16_t* className);

// Geometry helpers.
inline bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
inline RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  if (Empty(r)) return RECT{};
  return r;
}
inline RECT Union(const RECT& a, const RECT& b) {
  if (Empty(a)) return b;
  if (Empty(b)) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}
inline RECT Offset(RECT r, LONG dx, LONG dy) {
  r.left += dx;
  r.right += dx;
  r.top += dy;
  r.bottom += dy;
  return r;
}
inline bool Contains(const RECT& r, POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

}  // namespace winsys::detail
