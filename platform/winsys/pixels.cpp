#include "platform/winsys/pixels.h"

#include <cstring>
#include <vector>

namespace winsys::pixels {

void CopyOpaque(uint32_t* dst, const uint32_t* src, size_t count) {
  for (size_t i = 0; i < count; ++i) dst[i] = src[i] | 0xFF000000u;
}

void BlendOver(uint32_t* dst, const uint32_t* src, size_t count) {
  // Two channels at a time: (x * (255 - a) + 128) / 255 with the usual
  // shift-and-add division, branch-free so the loop vectorises.
  for (size_t i = 0; i < count; ++i) {
    const uint32_t s = src[i];
    const uint32_t d = dst[i];
    const uint32_t ia = 255u - (s >> 24);
    uint32_t rb = (d & 0x00FF00FFu) * ia + 0x00800080u;
    rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    uint32_t ag = ((d >> 8) & 0x00FF00FFu) * ia + 0x00800080u;
    ag = (ag + ((ag >> 8) & 0x00FF00FFu)) & 0xFF00FF00u;
    dst[i] = s + (rb | ag);
  }
}

void Fill(uint32_t* dst, uint32_t value, size_t count) {
  for (size_t i = 0; i < count; ++i) dst[i] = value;
}

void ScaleOpaque(uint32_t* dst, size_t dstStride, int dx, int dy, int dw, int dh,
                 const uint32_t* src, size_t srcStride, int sx, int sy, int sw, int sh) {
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  std::vector<int> columns(static_cast<size_t>(dw));
  for (int x = 0; x < dw; ++x) {
    columns[x] = sx + static_cast<int>((static_cast<int64_t>(x) * sw + sw / 2) / dw);
    if (columns[x] >= sx + sw) columns[x] = sx + sw - 1;
  }
  for (int y = 0; y < dh; ++y) {
    int row = sy + static_cast<int>((static_cast<int64_t>(y) * sh + sh / 2) / dh);
    if (row >= sy + sh) row = sy + sh - 1;
    const uint32_t* s = src + static_cast<size_t>(row) * srcStride;
    uint32_t* d = dst + static_cast<size_t>(dy + y) * dstStride + dx;
    if (dw == sw) {
      CopyOpaque(d, s + sx, static_cast<size_t>(dw));
      continue;
    }
    for (int x = 0; x < dw; ++x) d[x] = s[columns[x]] | 0xFF000000u;
  }
}

}  // namespace winsys::pixels
