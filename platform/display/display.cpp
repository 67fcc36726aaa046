/*
 * Builds the monitor layout. An installed provider comes first, then VESK_MONITORS parsed by
 * ParseLayout, then a single 1920x1080 primary monitor, so Monitors never returns empty. The
 * provider is copied under the mutex and called outside it, so a provider may itself call
 * SetProvider without deadlock. Each query helper reads the layout afresh.
 */
#include "platform/display/display.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <limits>
#include <mutex>
#include <sstream>

namespace display {

namespace {

std::mutex g_mutex;
Provider g_provider;

std::vector<Monitor> FromEnvironment() {
  const char* env = std::getenv("VESK_MONITORS");
  std::vector<Monitor> monitors;
  if (env) monitors = ParseLayout(env);
  if (monitors.empty()) {
    Monitor m;
    m.rect = RECT{0, 0, 1920, 1080};
    m.work = m.rect;
    m.primary = true;
    monitors.push_back(m);
  }
  return monitors;
}

bool ParseEntry(const std::string& entry, RECT* out) {
  long w = 0, h = 0, x = 0, y = 0;
  char sx = 0, sy = 0;
  int consumed = 0;
  // For example, "1280x1024+1920-10" reads w=1280, h=1024, x=1920 and, after the sign step, y=-10.
  // %n must equal the entry's length, so any trailing text rejects the entry.
  if (std::sscanf(entry.c_str(), " %ldx%ld%c%ld%c%ld %n", &w, &h, &sx, &x, &sy, &y, &consumed) !=
          6 ||
      static_cast<size_t>(consumed) != entry.size()) {
    return false;
  }
  if ((sx != '+' && sx != '-') || (sy != '+' && sy != '-')) return false;
  if (sx == '-') x = -x;
  if (sy == '-') y = -y;
  // The bound keeps x + w and y + h within 2^21, well inside LONG.
  constexpr long kMax = 1 << 20;
  if (w <= 0 || h <= 0 || w > kMax || h > kMax || std::labs(x) > kMax || std::labs(y) > kMax) {
    return false;
  }
  *out = RECT{static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x + w),
              static_cast<LONG>(y + h)};
  return true;
}

}  // namespace

std::vector<Monitor> ParseLayout(const std::string& text) {
  std::vector<Monitor> monitors;
  std::stringstream ss(text);
  std::string entry;
  while (std::getline(ss, entry, ',')) {
    RECT r;
    if (!ParseEntry(entry, &r)) continue;
    Monitor m;
    m.rect = r;
    m.work = r;
    monitors.push_back(m);
  }
  if (monitors.empty()) return monitors;
  monitors.front().primary = true;
  // Shifts every rectangle by the first entry's corner: "800x600+100+50,800x600+900+50" gives
  // (0,0)-(800,600) and (800,0)-(1600,600).
  const LONG dx = monitors.front().rect.left;
  const LONG dy = monitors.front().rect.top;
  for (Monitor& m : monitors) {
    for (RECT* r : {&m.rect, &m.work}) {
      r->left -= dx;
      r->right -= dx;
      r->top -= dy;
      r->bottom -= dy;
    }
  }
  return monitors;
}

void SetProvider(Provider provider) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_provider = std::move(provider);
}

std::vector<Monitor> Monitors() {
  Provider provider;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    provider = g_provider;
  }
  std::vector<Monitor> monitors;
  if (provider) monitors = provider();
  if (monitors.empty()) monitors = FromEnvironment();
  return monitors;
}

int MonitorCount() { return static_cast<int>(Monitors().size()); }

RECT PrimaryRect() {
  for (const Monitor& m : Monitors()) {
    if (m.primary) return m.rect;
  }
  return Monitors().front().rect;
}

RECT VirtualScreen() {
  std::vector<Monitor> monitors = Monitors();
  // Monitors is never empty, so front() always exists; the loop widens the rectangle to the union
  // of all monitors.
  RECT v = monitors.front().rect;
  for (const Monitor& m : monitors) {
    v.left = std::min(v.left, m.rect.left);
    v.top = std::min(v.top, m.rect.top);
    v.right = std::max(v.right, m.rect.right);
    v.bottom = std::max(v.bottom, m.rect.bottom);
  }
  return v;
}

}  // namespace display
