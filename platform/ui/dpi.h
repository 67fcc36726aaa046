#pragma once
// The kit's display scale: a percentage (100 is one logical pixel a device
// pixel) and whether the kit adapts sizes to it. Off and 100 unless the
// program sets them; controls that take sizes from skins scale them here.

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
};

// a x b / c rounded to the nearest, halves away from zero; 0 for c == 0.
int MulDiv(int a, int b, int c);

}  // namespace ui
