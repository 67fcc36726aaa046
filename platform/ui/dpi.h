#pragma once
// The kit's display scale: a percentage (100 is one logical pixel a device
// pixel) and whether the kit adapts sizes to it. Off and 100 unless the
// program sets them, before its first window. The sizes, margins, fonts and
// image destinations that skins give are design pixels, scaled here when
// they are read; the kit's setters (fixed size, margin) take window pixels.

#include <string>

namespace ui {

class DpiManager {
 public:
  static void Set(int scalePercent, bool adapt);
  static int GetScale();
  static bool IsAdaptDPI();
  // value x scale / 100, rounded as MulDiv does, when adapting at a scale
  // other than 100; value otherwise.
  static int ScaleInt(int value);
  // The inverse for a size the kit stores scaled: value x 100 / scale.
  static int UnscaleInt(int value);
  // A font description ("Family 22", "Family Bold 14px") with its size
  // scaled as ScaleInt scales, to a tenth of a point (a pixel for pixel
  // sizes); the description as it is when not scaling or it has no size.
  static std::string ScaleFont(const std::string& font);
};

// a x b / c rounded to the nearest, halves away from zero; 0 for c == 0.
int MulDiv(int a, int b, int c);

}  // namespace ui
