#pragma once
// Shared state of the window system's parts (not for callers).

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

// Lock held.
Window* FindLocked(HWND h);
bool RootRectLocked(const Window* w, HWND* root, RECT* rect, RECT* clip);
bool VisibleLocked(const Window* w);
void AddDamageLocked(Window* w, const RECT& clientRect);
void AddRootDamageLocked(HWND root, const RECT& rect);
Window* EnsureForeignLocked(HWND h);

bool OnUiThread();
void WakeUi();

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
