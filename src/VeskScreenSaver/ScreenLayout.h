#pragma once
// A snapshot of the monitors at the moment of construction.

#include <vector>

#include "platform/wintypes/wintypes.h"

struct ScreenLayout {
  ScreenLayout();

  int m_nMonitorCount = 0;
  RECT m_rcPrimary;
  RECT m_rcVirtual;
  // Every monitor whose top-left corner is not (0, 0), sorted by left, then top.
  std::vector<RECT> m_vecMonitors;
};
