// The monitors as the calls on windows see them: which one a window or a
// point is on, their rectangles, and the system metrics.

#include <algorithm>

#include "platform/display/display.h"
#include "platform/winsys/internal.h"

namespace winsys {

using namespace detail;

namespace {

// Monitor handles are index + 1, so the first monitor is 1 and the null handle names none.
// GetMonitorInfo undoes this.
HMONITOR ToMonitor(size_t index) { return reinterpret_cast<HMONITOR>(index + 1); }

HMONITOR MonitorForRect(const RECT& r, DWORD flags) {
  const std::vector<display::Monitor> monitors = display::Monitors();
  size_t best = 0;
  int64_t bestArea = 0;
  for (size_t i = 0; i < monitors.size(); ++i) {
    RECT x = Intersect(r, monitors[i].rect);
    int64_t area = static_cast<int64_t>(x.width()) * x.height();
    // Strict > keeps the lower index on ties, so a rectangle split evenly between monitors 0 and 1
    // goes to 0.
    if (area > bestArea) {
      bestArea = area;
      best = i;
    }
  }
  if (bestArea > 0) return ToMonitor(best);
  // With no overlap the flags decide. Any value other than these two falls through to the nearest
  // monitor.
  if (flags == MONITOR_DEFAULTTONULL) return nullptr;
  if (flags == MONITOR_DEFAULTTOPRIMARY) return ToMonitor(0);
  // Nearest: the smallest distance between the rectangles.
  int64_t bestDistance = INT64_MAX;
  for (size_t i = 0; i < monitors.size(); ++i) {
    const RECT& m = monitors[i].rect;
    // This is the gap on each axis, 0 where the rectangles overlap on that axis. A rectangle 30 px
    // right of a monitor and 40 px below it gives 30² + 40² = 2500. Squares are compared, so no
    // root is taken.
    int64_t dx = std::max<int64_t>({0, m.left - r.right, r.left - m.right});
    int64_t dy = std::max<int64_t>({0, m.top - r.bottom, r.top - m.bottom});
    int64_t d = dx * dx + dy * dy;
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return ToMonitor(best);
}

}  // namespace

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
  RECT r;
  if (!GetWindowRect(hwnd, &r)) {
    // A window whose rectangle can't be read gets the first monitor, unless the caller asked for
    // null.
    return flags == MONITOR_DEFAULTTONULL ? nullptr : ToMonitor(0);
  }
  // A zero-size window counts as the 1x1 rectangle at its top-left, so it can still overlap a
  // monitor.
  if (Empty(r)) r = RECT{r.left, r.top, r.left + 1, r.top + 1};
  return MonitorForRect(r, flags);
}

HMONITOR MonitorFromPoint(POINT p, DWORD flags) {
  return MonitorForRect(RECT{p.x, p.y, p.x + 1, p.y + 1}, flags);
}

BOOL GetMonitorInfo(HMONITOR monitor, MONITORINFO* info) {
  // Turns the handle back into an index: 0 (null) and values past the monitor count fail.
  const size_t index = reinterpret_cast<uintptr_t>(monitor);
  const std::vector<display::Monitor> monitors = display::Monitors();
  if (!info || index == 0 || index > monitors.size()) return FALSE;
  const display::Monitor& m = monitors[index - 1];
  info->rcMonitor = m.rect;
  info->rcWork = m.work;
  info->dwFlags = m.primary ? MONITORINFOF_PRIMARY : 0;
  return TRUE;
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
      return display::PrimaryRect().width();
    case SM_CYSCREEN:
      return display::PrimaryRect().height();
    case SM_CXICON:
    case SM_CYICON:
      // Icon sizes are fixed: 32 for large icons and 16 for small ones, whatever the display.
      return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
      return 16;
    case SM_XVIRTUALSCREEN:
      return display::VirtualScreen().left;
    case SM_YVIRTUALSCREEN:
      return display::VirtualScreen().top;
    case SM_CXVIRTUALSCREEN:
      return display::VirtualScreen().width();
    case SM_CYVIRTUALSCREEN:
      return display::VirtualScreen().height();
    case SM_CMONITORS:
      return display::MonitorCount();
    default:
      // Unlisted metrics read as 0.
      return 0;
  }
}

}  // namespace winsys
