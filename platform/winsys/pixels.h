#pragma once
// Row operations on premultiplied ARGB32 pixels, the inner loops of the
// compositor and of the scaled copies.

#include <cstddef>
#include <cstdint>

namespace winsys::pixels {

// dst = src with alpha forced to opaque.
void CopyOpaque(uint32_t* dst, const uint32_t* src, size_t count);
// dst = src OVER dst (premultiplied).
void BlendOver(uint32_t* dst, const uint32_t* src, size_t count);
// The same, also OR-ing every source pixel into *any and AND-ing it into
// *all (what a tile holds can be learnt while it is blended).
void BlendOverScan(uint32_t* dst, const uint32_t* src, size_t count, uint32_t* any, uint32_t* all);
void Fill(uint32_t* dst, uint32_t value, size_t count);
// dst = src with stores that bypass the cache (large pictures written once);
// StreamFence() after the last one.
void StreamCopy(uint32_t* dst, const uint32_t* src, size_t count);
// CopyOpaque written straight out like StreamCopy, in one pass.
void StreamCopyOpaque(uint32_t* dst, const uint32_t* src, size_t count);
void StreamFence();

// Nearest-neighbour scale of the rectangle (sx, sy, sw, sh) of src (stride
// in pixels) onto the rectangle (dx, dy, dw, dh) of dst, alpha forced opaque.
void ScaleOpaque(uint32_t* dst, size_t dstStride, int dx, int dy, int dw, int dh,
                 const uint32_t* src, size_t srcStride, int sx, int sy, int sw, int sh);

// Bilinear scale of the rectangle (sx, sy, sw, sh) of src onto the whole of
// dst (dw x dh, stride dstStride). With blend, the result goes OVER what dst
// holds (premultiplied); without, it replaces it with alpha forced opaque.
void ScaleSmooth(uint32_t* dst, size_t dstStride, int dw, int dh, const uint32_t* src,
                 size_t srcStride, int sx, int sy, int sw, int sh, bool blend);

}  // namespace winsys::pixels
