/*
 * Takes the monitor layout once, at construction: the primary monitor's size as a rectangle at the
 * origin, the virtual screen's bounds, the count of all monitors, and the rectangles of the others
 * in left-then-top order.
 */
#include "VeskScreenSaver/ScreenLayout.h"

#include <algorithm>

#include "platform/display/display.h"

ScreenLayout::ScreenLayout() {
  const std::vector<display::Monitor> monitors = display::Monitors();
  const RECT primary = display::PrimaryRect();
  m_rcPrimary = RECT{0, 0, primary.width(), primary.height()};
  m_rcVirtual = display::VirtualScreen();
  m_nMonitorCount = static_cast<int>(monitors.size());
  for (const display::Monitor& m : monitors) {
    if (m.rect.left == 0 && m.rect.top == 0) continue;
    m_vecMonitors.push_back(m.rect);
  }
  std::sort(m_vecMonitors.begin(), m_vecMonitors.end(), [](const RECT& a, const RECT& b) {
    return a.left != b.left ? a.left < b.left : a.top < b.top;
  });
}
