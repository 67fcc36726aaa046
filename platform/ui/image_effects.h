#pragma once
// What the loader does to a decoded picture before it is cached: the blur,
// the fill to a monitor, the half-size copy, and the centred crop that
// drawing applies. All work on cairo image surfaces (RGB24 or ARGB32).

#include <cairo.h>

#include "platform/ui/ui_types.h"

namespace ui {

// The blur of "bBlured": three box passes each way, together a kernel of
// about radius pixels on each side (a Gaussian-like spread); pixels past the
// edges repeat the edge, so the size stays and an opaque picture stays
// opaque. In place, the same pixels whatever the number of threads; threads 0
// uses every core, up to eight.
constexpr int kBlurRadius = 255;
void BlurSurface(cairo_surface_t* surface, int radius, int threads = 0);

// The part of a w x h picture that fills a monitorW x monitorH monitor with
// its centre kept, as x, y, width, height in `crop`. False when a side is not
// positive: there is nothing sensible to cut.
struct FillCrop {
  int x, y, width, height;
};
bool ComputeFillCrop(int w, int h, int monitorW, int monitorH, FillCrop* crop);

// A new monitorW x monitorH surface of the same format with crop scaled over
// it; null when it cannot be made.
cairo_surface_t* ScaleCropped(cairo_surface_t* src, const FillCrop& crop, int monitorW,
                              int monitorH);

// A new surface of half the width and height, the whole picture scaled in.
cairo_surface_t* HalveSurface(cairo_surface_t* src);

// "bCenter": the source rectangle replaced by the centred part with the
// destination's aspect ratio, placed at the image origin. A side that is not
// positive gives the empty rectangle.
RECT CenterCropSource(const RECT& source, const RECT& dest);

}  // namespace ui
