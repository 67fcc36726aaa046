// What the delivered input leaves behind: the key state, the pointer
// position, the mouse capture, the pointer's leaving of a window, and the
// messages that go with a delivery (the cursor question before a move, the
// character after a key press).

#include <array>
#include <mutex>
#include <utility>

#include "platform/winsys/internal.h"

namespace winsys {

using namespace detail;

namespace {

// A key's word as GetKeyState returns it: bit 15 while held down, bit 0 flipped on each press.
constexpr WORD kDown = 0x8000;
constexpr WORD kToggled = 0x0001;
constexpr LPARAM kHitClient = 1;

// Everything here is guarded by mu, which is a leaf lock. keys is indexed by the low byte of the
// virtual key.
struct InputState {
  std::mutex mu;
  std::array<WORD, 256> keys{};
  POINT cursor{};
  HWND tracked = nullptr;  // gets WM_MOUSELEAVE when the pointer leaves it
  HWND lastHit = nullptr;
  // Copied out under mu and called without it (RunInputHook).
  InputHook hook;
};

InputState& I() {
  static InputState state;
  return state;
}

// Capture lives under the window system's lock, beside the windows.
HWND g_capture = nullptr;

// Reads keys without locking, so the caller must hold I().mu.
bool KeyDown(int vk) { return (I().keys[vk & 0xFF] & kDown) != 0; }

// The character a key press types, 0 for none.
char16_t CharacterOf(WPARAM vk) {
  if (vk >= 'A' && vk <= 'Z') {
    // Upper case when Shift and the Caps Lock toggle disagree. Shift held with Caps toggled gives
    // 'a'; Shift held with Caps off gives 'A'.
    const bool upper = KeyDown(static_cast<int>(VK_SHIFT)) != ((I().keys[VK_CAPITAL] & kToggled) != 0);
    return static_cast<char16_t>(upper ? vk : vk + ('a' - 'A'));
  }
  // Digits ignore Shift.
  if (vk >= '0' && vk <= '9') return static_cast<char16_t>(vk);
  switch (vk) {
    case VK_SPACE: return u' ';
    case VK_RETURN: return u'\r';
    case VK_BACK: return 0x08;
    case VK_TAB: return u'\t';
    case VK_ESCAPE: return 0x1B;
    default: return 0;
  }
}

// The button that a mouse message presses or releases. Under I().mu.
void FollowButtonLocked(UINT msg) {
  WPARAM vk = 0;
  bool down = false;
  switch (msg) {
    case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: vk = VK_LBUTTON; down = true; break;
    case WM_LBUTTONUP: vk = VK_LBUTTON; break;
    case WM_RBUTTONDOWN: case WM_RBUTTONDBLCLK: vk = VK_RBUTTON; down = true; break;
    case WM_RBUTTONUP: vk = VK_RBUTTON; break;
    case WM_MBUTTONDOWN: case WM_MBUTTONDBLCLK: vk = VK_MBUTTON; down = true; break;
    case WM_MBUTTONUP: vk = VK_MBUTTON; break;
    default: return;
  }
  WORD& key = I().keys[vk];
  // Buttons change only the down bit; their toggle bit is left as it was.
  key = down ? static_cast<WORD>(key | kDown) : static_cast<WORD>(key & ~kDown);
}

}  // namespace

namespace detail {

// Copying the hook under the lock and calling it without the lock lets the hook itself call
// SetInputHook or GetKeyState.
bool RunInputHook(UINT msg) {
  InputHook hook;
  {
    std::lock_guard<std::mutex> lock(I().mu);
    hook = I().hook;
  }
  return hook && hook(msg);
}

// Updates the pointer and button state and lets the hook see the message; no window gets a
// message.
void MouseOutside(UINT msg, POINT screen) {
  {
    std::lock_guard<std::mutex> lock(I().mu);
    I().cursor = screen;
    FollowButtonLocked(msg);
  }
  RunInputHook(msg);
}


HWND CaptureTargetLocked() {
  // A capture whose window no longer exists is forgotten here, so a dead handle is never returned.
  if (g_capture && !FindLocked(g_capture)) g_capture = nullptr;
  return g_capture;
}

void BeforeMouse(HWND target, UINT msg, POINT rootPoint) {
  HWND leaving = nullptr;
  {
    std::lock_guard<std::mutex> lock(I().mu);
    I().cursor = rootPoint;
    FollowButtonLocked(msg);
    // Leave tracking is one-shot: it ends once the pointer reaches another window, so
    // TrackMouseLeave must be called again to get the next WM_MOUSELEAVE.
    if (I().tracked && I().tracked != target) leaving = std::exchange(I().tracked, nullptr);
    I().lastHit = target;
  }
  // Posted rather than sent, and only after the input lock is released.
  if (leaving) PostMessage(leaving, WM_MOUSELEAVE, 0, 0);
  if (msg == WM_MOUSEMOVE) {
    // Each move first asks the target for its cursor, as if the pointer were over the client area.
    SendMessage(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target),
                MAKELPARAM(kHitClient, WM_MOUSEMOVE));
  }
}

void BeforeKey(UINT msg, WPARAM vk) {
  std::lock_guard<std::mutex> lock(I().mu);
  WORD& key = I().keys[vk & 0xFF];
  if (msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN) {
    // The toggle flips only when a press finds the key up, so auto-repeated presses do not flip it
    // again. Caps Lock from 0x0000: press gives 0x8001, repeats leave it there, release gives
    // 0x0001.
    if (!(key & kDown)) key ^= kToggled;
    key |= kDown;
  } else if (msg == WM_KEYUP || msg == WM_SYSKEYUP) {
    key &= static_cast<WORD>(~kDown);
  }
}

// Runs after the key message is handled. Only presses that CharacterOf maps produce a character:
// WM_CHAR for WM_KEYDOWN, WM_SYSCHAR for WM_SYSKEYDOWN. IsWindow is checked because the handler
// may have destroyed the target.
void AfterKey(HWND target, UINT msg, WPARAM vk, LPARAM lParam) {
  if (msg != WM_KEYDOWN && msg != WM_SYSKEYDOWN) return;
  char16_t c;
  {
    std::lock_guard<std::mutex> lock(I().mu);
    c = CharacterOf(vk);
  }
  if (c && IsWindow(target)) SendMessage(target, msg == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, c, lParam);
}

}  // namespace detail

SHORT GetKeyState(int virtualKey) {
  std::lock_guard<std::mutex> lock(I().mu);
  // The cast makes a held key negative, since the down bit is the sign bit.
  return static_cast<SHORT>(I().keys[virtualKey & 0xFF]);
}

BOOL GetCursorPos(POINT* point) {
  if (!point) return FALSE;
  std::lock_guard<std::mutex> lock(I().mu);
  *point = I().cursor;
  return TRUE;
}

// Refuses unknown and foreign windows. The previous holder gets WM_CAPTURECHANGED (lParam is the
// new holder) only when the capture actually moves, and only after the lock is released.
HWND SetCapture(HWND hwnd) {
  HWND old;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Window* w = FindLocked(hwnd);
    if (!w || w->foreign) return nullptr;
    old = CaptureTargetLocked();
    g_capture = hwnd;
  }
  if (old && old != hwnd) SendMessage(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  return old;
}

BOOL ReleaseCapture() {
  HWND old;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    old = CaptureTargetLocked();
    g_capture = nullptr;
  }
  if (old) SendMessage(old, WM_CAPTURECHANGED, 0, 0);
  // Returns TRUE even when there was no capture to release.
  return TRUE;
}

HWND GetCapture() {
  std::lock_guard<std::mutex> lock(S().mu);
  return CaptureTargetLocked();
}

void SetInputHook(InputHook hook) {
  std::lock_guard<std::mutex> lock(I().mu);
  I().hook = std::move(hook);
}

BOOL TrackMouseLeave(HWND hwnd) {
  if (!IsWindow(hwnd)) return FALSE;
  std::lock_guard<std::mutex> lock(I().mu);
  // Replaces any window tracked before, without sending that window WM_MOUSELEAVE.
  I().tracked = hwnd;
  return TRUE;
}

}  // namespace winsys
