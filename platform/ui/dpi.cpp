/*
 * Holds the display scale in two atomics that Set writes and the other functions read from any
 * thread. Each scaling function returns its input untouched unless the kit adapts at a scale other
 * than 100.
 */
#include "platform/ui/dpi.h"

#include <pango/pango.h>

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
  // At 150, 7 becomes 10.5, which rounds to 11.
  if (!g_adapt || g_scale == 100) return value;
  return MulDiv(value, g_scale, 100);
}

int DpiManager::UnscaleInt(int value) {
  if (!g_adapt || g_scale == 100) return value;
  // Truncates: at 150, 11 gives 1100 / 150 = 7.
  return value * 100 / g_scale;
}

std::string DpiManager::ScaleFont(const std::string& font) {
  if (!g_adapt || g_scale == 100) return font;
  PangoFontDescription* desc = pango_font_description_from_string(font.c_str());
  const int size = pango_font_description_get_size(desc);
  std::string out = font;
  if (size > 0) {
    if (pango_font_description_get_size_is_absolute(desc)) {
      // Whole pixels, as the design gave them.
      const int px = MulDiv(size / PANGO_SCALE, g_scale, 100);
      pango_font_description_set_absolute_size(desc, static_cast<double>(px) * PANGO_SCALE);
    } else {
      // A relative size is scaled in tenths: 22 points is 220 tenths, 330 at 150, and is set back
      // as 33 points.
      const int tenths = MulDiv(size * 10 / PANGO_SCALE, g_scale, 100);
      pango_font_description_set_size(desc, tenths * PANGO_SCALE / 10);
    }
    char* text = pango_font_description_to_string(desc);
    out = text;
    g_free(text);
  }
  pango_font_description_free(desc);
  return out;
}

int MulDiv(int a, int b, int c) {
  // Computed in double so that a x b cannot overflow int.
  if (c == 0) return 0;
  return static_cast<int>(std::llround(static_cast<double>(a) * b / c));
}

}  // namespace ui
