#pragma once
// Where cairo samples a picture that it draws scaled: the fixed-point
// positions that its filters take for each pixel of the window, worked out
// as cairo and its pixel library round them, so that the kit's own loops
// pick and mix the same source pixels.
//
// Pure arithmetic on the rectangles: no pixels, no state, any thread.

#include <cstdint>

#include "platform/ui/ui_types.h"

namespace ui {

// Where the drawing samples the picture, in 16.16 fixed point: the sample
// of clip's first column and row less half a pixel, and the step from one
// column or row to the next.
struct Sampling {
  int64_t x = 0, y = 0;
  int64_t unitX = 0, unitY = 0;
};

// The sampling of cairo's drawing of the picture's source rectangle scaled
// over dest (translated to dest, scaled, the source's offset), clipped to
// clip: what the bilinear filter mixes about, and where the nearest filter
// picks (the pixel holding the sample, the lower one on a border).
Sampling CairoSampling(const RECT& clip, const RECT& dest, const RECT& source);

// Whether cairo draws the picture's source rectangle scaled over dest with
// its nearest filter though asked for the bilinear one: a scale that keeps
// the area (squeezed one way as much as stretched the other) with the
// picture's pixels on whole window pixels is taken as pixel-exact.
bool CairoTakesNearest(const RECT& dest, const RECT& source);

}  // namespace ui
