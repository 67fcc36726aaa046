#pragma once
// The kit's own pixel loop for the one drawing that cairo leaves to its
// general path: an opaque picture drawn with a constant alpha below 255,
// scaled or not (the fades of the wallpaper transitions).

#include <cstdint>

#include "platform/ui/ui_types.h"

namespace ui {

// What a drawing goes over when it is not dst's own pixels: an opaque
// picture (RGB24) whose pixel for dst's (x, y) is at (x + dx, y + dy), or,
// with null pixels, the colour (premultiplied ARGB32; 0 is transparency).
struct Beneath {
  const uint8_t* pixels = nullptr;
  int stride = 0;
  int dx = 0;
  int dy = 0;
  uint32_t color = 0;
};

// Draws the source rectangle of src (RGB24: opaque, its top byte ignored;
// srcStride in bytes) over dest with nearest sampling, OVER the
// premultiplied ARGB32 pixels of dst (dstStride in bytes) with the alpha,
// only inside clip; with beneath, OVER that instead of dst's pixels (dst is
// only written). clip must lie inside dest and inside dst, source inside
// src. The blend rounds as cairo's does for such a drawing (the source times
// the alpha, then OVER), so an unscaled drawing gives the same pixels.
void BlendOpaqueScaled(uint8_t* dst, int dstStride, const RECT& clip, const RECT& dest,
                       const uint8_t* src, int srcStride, const RECT& source, uint8_t alpha,
                       const Beneath* beneath = nullptr);

// dst = beneath inside rect (alpha 255 for a picture).
void FillFromBeneath(uint8_t* dst, int dstStride, const RECT& rect, const Beneath& beneath);

// Tests: the plain loops even where the processor has wider vectors, so
// that both give the same pixels.
void UsePlainPixelLoops(bool plain);

// Asks the processor to bring the bytes at p into its caches: for loops
// that read short runs of many rows, or rows far apart, ahead of the rows
// they read now.
void Prefetch(const uint8_t* p, size_t bytes);

// Whether the kit's pixel loops take the processor's 256-bit vectors: it
// has them, and the tests have not asked for the plain loops.
bool HasAvx2();

}  // namespace ui
