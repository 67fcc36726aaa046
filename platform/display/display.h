#pragma once
// The monitors of this machine. The primary monitor's top-left corner is
// (0, 0), as the program assumes; every other rectangle is relative to it.

#include <functional>
#include <string>
#include <vector>

#include "platform/wintypes/wintypes.h"

namespace display {

struct Monitor {
  RECT rect;   // the monitor's rectangle
  RECT work;   // its work area (here the same rectangle)
  bool primary = false;
};

// A source of the current layout; the window system installs the real
// displays behind it. Without one, the layout comes from the environment
// variable VESK_MONITORS ("WxH+X+Y,..." with the first entry primary), and
// without that, one 1920x1080 monitor.
using Provider = std::function<std::vector<Monitor>()>;
void SetProvider(Provider provider);

// The layout at this moment (never empty; the first entry is primary).
std::vector<Monitor> Monitors();

// Parses a VESK_MONITORS text and translates it so that the first entry's
// top-left is (0, 0). Malformed entries are skipped; an empty result means
// nothing usable was given.
std::vector<Monitor> ParseLayout(const std::string& text);

int MonitorCount();
RECT PrimaryRect();
RECT VirtualScreen();

}  // namespace display
