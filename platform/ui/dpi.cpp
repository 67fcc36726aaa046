#include "platform/ui/dpi.h"

#include <atomic>
#include <cmath>

namespace ui {

namespace {
std::atomic<int> g_scale{100};
std::atomic<bool> g_adapt{false};
}  // namespace

void DpiManager::Set(int scalePercent, bool adapt) {
  g_scale = scalePercent > 0 ? scalePercent : 100;
  g_adapt = adapt;
}

int DpiManager::GetScale() { return g_scale; }
bool DpiManager::IsAdaptDPI() { return g_adapt; }

int DpiManager::ScaleInt(int value) {
  if (!g_adapt || g_scale == 100) return value;
  return MulDiv(value, g_scale, 100);
}

int DpiManager::UnscaleInt(int value) {
  if (!g_adapt || g_scale == 100) return value;
  return value * 100 / g_scale;
}

int MulDiv(int a, int b, int c) {
  if (c == 0) return 0;
  return static_cast<int>(std::llround(static_cast<double>(a) * b / c));
}

}  // namespace ui
