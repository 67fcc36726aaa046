#pragma once
// Plain types shared by the kit: message numbers, cursors, events, colours
// and rectangle helpers.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/wintypes/wintypes.h"

namespace ui {

// Window message numbers the kit itself handles. They carry the same values as
// the window system's, so a host forwards every message unchanged.
namespace msg {
constexpr UINT kCreate = 0x0001;
constexpr UINT kDestroy = 0x0002;
constexpr UINT kSize = 0x0005;
constexpr UINT kKillFocus = 0x0008;
constexpr UINT kPaint = 0x000F;
constexpr UINT kClose = 0x0010;
constexpr UINT kWindowPosChanging = 0x0046;
constexpr UINT kNcDestroy = 0x0082;
constexpr UINT kKeyDown = 0x0100;
constexpr UINT kKeyUp = 0x0101;
constexpr UINT kChar = 0x0102;
constexpr UINT kSysKeyDown = 0x0104;
constexpr UINT kMouseMove = 0x0200;
constexpr UINT kLButtonDown = 0x0201;
constexpr UINT kLButtonUp = 0x0202;
constexpr UINT kLButtonDblClk = 0x0203;
constexpr UINT kRButtonDown = 0x0204;
constexpr UINT kRButtonUp = 0x0205;
constexpr UINT kMouseWheel = 0x020A;
constexpr UINT kMouseLeave = 0x02A3;
}  // namespace msg

// Mouse messages carry the client point as signed 16-bit halves of LPARAM.
inline POINT PointFromLParam(LPARAM l) {
  return POINT{static_cast<int16_t>(l & 0xFFFF), static_cast<int16_t>((l >> 16) & 0xFFFF)};
}
// The signed wheel delta of a wheel message's WPARAM (its high word).
inline int WheelDelta(WPARAM w) { return static_cast<int16_t>((w >> 16) & 0xFFFF); }
inline LPARAM LParamFromPoint(int x, int y) {
  return static_cast<LPARAM>((static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) |
                             static_cast<uint16_t>(x));
}

enum class Cursor { kArrow, kHand, kIBeam };

enum EventType {
  kEventNone = 0,
  kEventMouseEnter,
  kEventMouseLeave,
  kEventMouseMove,
  kEventMouseButtonDown,
  kEventMouseButtonUp,
  kEventMouseDoubleClick,
  kEventMouseWheel,  // wParam: the wheel delta in its high word, as the message has it
  kEventKeyDown,
  kEventSetFocus,
  kEventKillFocus,
  kEventClick,
  kEventVisibleChange,
  kEventValueChange,  // a control's value was set by the user
};

inline bool IsMouseEvent(EventType t) {
  return t >= kEventMouseEnter && t <= kEventMouseWheel;
}

class Control;

struct EventArgs {
  EventType Type = kEventNone;
  Control* pSender = nullptr;  // the control the event happened on
  POINT ptMouse{};             // client coordinates
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  uint64_t dwTimestamp = 0;
};

// A handler returning false stops the handlers after it and the bubbling.
using EventCallback = std::function<bool(EventArgs*)>;

// Colours are 0xAARRGGBB.
using Color = DWORD;

inline bool RectEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
inline bool PtInRect(const RECT& r, POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}
// True when inner lies wholly inside outer (an empty inner never does).
inline bool RectContains(const RECT& outer, const RECT& inner) {
  return !RectEmpty(inner) && outer.left <= inner.left && outer.top <= inner.top &&
         outer.right >= inner.right && outer.bottom >= inner.bottom;
}
RECT RectIntersect(const RECT& a, const RECT& b);
RECT RectUnion(const RECT& a, const RECT& b);

}  // namespace ui
