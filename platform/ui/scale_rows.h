#pragma once
// The kit's own bilinear scaler for the drawing that cairo's bilinear filter
// did before: an opaque picture drawn scaled at alpha 255 straight onto the
// window's pixels (a layer squeezed or stretched by a transition).

#include <cstdint>

#include "platform/ui/ui_types.h"

namespace ui {

// Draws the source rectangle of src (RGB24: opaque, its top byte ignored;
// the whole picture is picture.cx x picture.cy pixels, srcStride bytes a
// row) scaled over dest into the premultiplied ARGB32 pixels of dst
// (dstStride bytes a row), opaque, only inside clip. Each pixel mixes the
// four source pixels about its centre, beyond the picture's edges its edge
// pixels: the sample positions, 7-bit weights and rounding of cairo's
// bilinear filter with padded edges for the same drawing clipped to clip,
// so the pixels are the same. clip must lie inside dest and inside dst,
// source inside the picture.
void DrawOpaqueBilinear(uint8_t* dst, int dstStride, const RECT& clip, const RECT& dest,
                        const uint8_t* src, int srcStride, SIZE picture, const RECT& source);

// Whether the processor runs the scaler's widest loop, which also takes
// the AVX-512 byte permutations (VBMI); elsewhere kWidest scales with AVX2.
bool ProcessorRunsWidestScaler();

}  // namespace ui
