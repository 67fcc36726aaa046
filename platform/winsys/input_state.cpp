// The keys and buttons that are down and the pointer's last position, as
// the delivered input messages leave them, and the hook of a modal drag.

#include <array>
#include <mutex>

#include "platform/winsys/internal.h"
#include "platform/winsys/winsys.h"

namespace winsys {

namespace {

// The sign bit marks a held key, so GetKeyState returns a negative value while the key is down.
constexpr SHORT kDown = static_cast<SHORT>(0x8000);
constexpr SHORT kToggled = 0x0001;

struct InputState {
  std::mutex mu;
  std::array<SHORT, 256> keys{};
  POINT cursor{};
  InputHook hook;
};

InputState& In() {
  static InputState state;
  return state;
}

void SetDownLocked(InputState& s, WPARAM vk, bool down) {
  SHORT& k = s.keys[vk & 0xFF];
  // Only Caps Lock and Num Lock toggle, and only when a press finds them up. Num Lock from 0:
  // press gives 0x8001, release 0x0001, the next press 0x8000.
  if (down && !(k & kDown) && (vk == VK_CAPITAL || vk == VK_NUMLOCK)) k ^= kToggled;
  k = down ? static_cast<SHORT>(k | kDown) : static_cast<SHORT>(k & ~kDown);
}

// The button a mouse message presses (true) or releases (false).
bool ButtonOf(UINT msg, WPARAM* vk, bool* down) {
  switch (msg) {
    case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: *vk = VK_LBUTTON; *down = true; return true;
    case WM_LBUTTONUP: *vk = VK_LBUTTON; *down = false; return true;
    case WM_RBUTTONDOWN: case WM_RBUTTONDBLCLK: *vk = VK_RBUTTON; *down = true; return true;
    case WM_RBUTTONUP: *vk = VK_RBUTTON; *down = false; return true;
    case WM_MBUTTONDOWN: case WM_MBUTTONDBLCLK: *vk = VK_MBUTTON; *down = true; return true;
    case WM_MBUTTONUP: *vk = VK_MBUTTON; *down = false; return true;
    default: return false;
  }
}

// The hook is copied under the lock and run without it, so it may read the key state itself.
bool RunHook(UINT msg) {
  InputHook hook;
  {
    std::lock_guard<std::mutex> lock(In().mu);
    hook = In().hook;
  }
  return hook && hook(msg);
}

}  // namespace

namespace detail {

// Updates the state before the hook runs, so the hook sees the new position and buttons. Returns
// the hook's answer, or false without a hook.
bool TakeMouseInput(UINT msg, POINT screen) {
  {
    InputState& s = In();
    std::lock_guard<std::mutex> lock(s.mu);
    s.cursor = screen;
    WPARAM vk;
    bool down;
    if (ButtonOf(msg, &vk, &down)) SetDownLocked(s, vk, down);
  }
  return RunHook(msg);
}

bool TakeKeyInput(UINT msg, WPARAM virtualKey) {
  {
    InputState& s = In();
    std::lock_guard<std::mutex> lock(s.mu);
    // Any message other than WM_KEYDOWN or WM_SYSKEYDOWN is taken as a release of virtualKey.
    SetDownLocked(s, virtualKey, msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN);
  }
  return RunHook(msg);
}

}  // namespace detail

SHORT GetKeyState(int virtualKey) {
  std::lock_guard<std::mutex> lock(In().mu);
  // Masking after the cast keeps any value in range; -1 reads key 255.
  return In().keys[static_cast<size_t>(virtualKey) & 0xFF];
}

BOOL GetCursorPos(POINT* screen) {
  if (!screen) return FALSE;
  std::lock_guard<std::mutex> lock(In().mu);
  *screen = In().cursor;
  return TRUE;
}

void SetInputHook(InputHook hook) {
  std::lock_guard<std::mutex> lock(In().mu);
  In().hook = std::move(hook);
}

}  // namespace winsys
