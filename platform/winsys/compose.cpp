// Composing a rectangle of a target from the layers over it, bottom to top,
// a row at a time: each surface's tiles tell what to skip, copy or blend,
// and rows that one window shows alone are copied in one pass.

#include <algorithm>
#include <cstring>

#include "platform/winsys/compositor.h"
#include "platform/winsys/pixels.h"

namespace winsys {

using namespace detail;

namespace {

// Blends a row segment of a surface over dst, tile by tile: clear tiles
// are skipped unread, opaque ones copied, unknown ones blended and, when
// blended whole from their top row down, classified for the next time.
void BlendTiles(SurfaceState& s, int sy, int sx, size_t n, uint32_t* dst) {
  using T = SurfaceState;
  const uint32_t* src = s.pixels.data() + static_cast<size_t>(sy) * s.width;
  const int ty = sy / T::kTileH;
  const int rowInTile = sy % T::kTileH;
  const int tileRows = std::min(T::kTileH, s.height - ty * T::kTileH);
  size_t done = 0;
  while (done < n) {
    const int x = sx + static_cast<int>(done);
    const int tx = x / T::kTileW;
    const int tileLeft = tx * T::kTileW;
    const int tileCols = std::min(T::kTileW, s.width - tileLeft);
    const size_t run = std::min(n - done, static_cast<size_t>(tileLeft + tileCols - x));
    switch (s.TileAt(tx, ty)) {
      case T::kClear:
        break;
      case T::kOpaque:
        std::memcpy(dst + done, src + x, run * 4);
        break;
      case T::kMixed:
        pixels::BlendOver(dst + done, src + x, run);
        break;
      default: {
        if (rowInTile == 0) {
          s.scanRows[tx] = 0;
          s.scanAny[tx] = 0;
          s.scanAll[tx] = ~0u;
        }
        const bool whole = x == tileLeft && static_cast<int>(run) == tileCols;
        if (whole && s.scanRows[tx] == rowInTile) {
          pixels::BlendOverScan(dst + done, src + x, run, &s.scanAny[tx], &s.scanAll[tx]);
          if (++s.scanRows[tx] == tileRows) {
            s.tiles[static_cast<size_t>(ty) * s.tilesX + tx] = T::Classify(s.scanAny[tx], s.scanAll[tx]);
            s.scanRows[tx] = -1;
          }
        } else {
          pixels::BlendOver(dst + done, src + x, run);
          s.scanRows[tx] = -1;
        }
        break;
      }
    }
    done += run;
  }
}

// True when the surface's pixels are known to be clear over the row segment
// (the tiles say so): drawing it there would change nothing.
bool ClearOver(const SurfaceState& s, int sy, int sx, size_t n) {
  using T = SurfaceState;
  if (s.pixels.empty()) return true;
  const int ty = sy / T::kTileH;
  for (int tx = sx / T::kTileW; tx <= (sx + static_cast<int>(n) - 1) / T::kTileW; ++tx) {
    if (s.TileAt(tx, ty) != T::kClear) return false;
  }
  return true;
}

// For a row of d that only the covering layer shows (every layer above is
// clear there), the source pixels of that layer; null otherwise.
const uint32_t* OnlyCoveringLayer(const std::vector<const Layer*>& use, size_t start,
                                  const RECT& d, int y) {
  const Layer& bottom = *use[start];
  const SurfaceState& b = *bottom.surface;
  const int by = y - bottom.rect.top;
  const int bx = d.left - bottom.rect.left;
  const uint32_t* source = nullptr;
  if (b.video) {
    if (!ClearOver(b, by, bx, static_cast<size_t>(d.width()))) return nullptr;
    source = b.video->data();
  } else if (!b.pixels.empty() &&
             (!bottom.layered ||
              b.OpaqueOver(RECT{bx, by, bx + static_cast<LONG>(d.width()), by + 1}))) {
    source = b.pixels.data();
  } else {
    return nullptr;
  }
  for (size_t i = start + 1; i < use.size(); ++i) {
    const Layer& l = *use[i];
    if (y < l.clip.top || y >= l.clip.bottom) continue;
    const SurfaceState& s = *l.surface;
    const int sy = y - l.rect.top;
    if (sy < 0 || sy >= s.height) continue;
    const int x0 = std::max(d.left, l.clip.left);
    const int x1 = std::min({d.right, l.clip.right, static_cast<LONG>(l.rect.left + s.width)});
    if (x1 <= x0) continue;
    if (!l.layered || s.video) return nullptr;
    if (!ClearOver(s, sy, x0 - l.rect.left, static_cast<size_t>(x1 - x0))) return nullptr;
  }
  return source + static_cast<size_t>(by) * b.width + bx;
}

}  // namespace

namespace detail {

std::vector<const Layer*> LayersOver(const RECT& d, const std::vector<const Layer*>& layers) {
  std::vector<const Layer*> use;
  for (const Layer* l : layers) {
    if (!Empty(Intersect(l->clip, d))) use.push_back(l);
  }
  return use;
}

// Composes d into the target's frame from the layers over it, bottom to
// top, their surfaces locked.
void ComposeRectLocked(Target& t, const RECT& d, const std::vector<const Layer*>& use) {
  // Whatever lies beneath the top-most opaque layer that covers the whole
  // rectangle cannot show; a layered window is opaque where its tiles are
  // known to be.
  size_t start = 0;
  bool covered = false;
  for (size_t i = use.size(); i-- > 0;) {
    const Layer* l = use[i];
    const SurfaceState& s = *l->surface;
    if (!Covers(l->clip, d) ||
        !Covers(RECT{l->rect.left, l->rect.top, l->rect.left + s.width, l->rect.top + s.height},
                d)) {
      continue;
    }
    if (!l->layered || s.video || s.OpaqueOver(Offset(d, -l->rect.left, -l->rect.top))) {
      start = i;
      covered = true;
      break;
    }
  }
  const int tw = t.width();
  // Large areas are built a row at a time in a cached buffer and streamed
  // out, so the picture is written once without being read first.
  const size_t width = static_cast<size_t>(d.width());
  const bool stream = width * static_cast<size_t>(d.height()) >= (size_t{1} << 18);
  static thread_local std::vector<uint32_t> rowBuffer;
  if (stream && rowBuffer.size() < width) rowBuffer.resize(width);
  for (int y = d.top; y < d.bottom; ++y) {
    uint32_t* target = t.frame->data() + static_cast<size_t>(y - t.view.rect.top) * tw +
                       (d.left - t.view.rect.left);
    if (stream && covered) {
      // Most rows under a user interface show the window beneath alone:
      // one pass from its pixels to the picture.
      if (const uint32_t* only = OnlyCoveringLayer(use, start, d, y)) {
        pixels::StreamCopyOpaque(target, only, width);
        continue;
      }
    }
    uint32_t* row = stream ? rowBuffer.data() : target;
    if (!covered) pixels::Fill(row, kBlack, width);
    for (size_t i = start; i < use.size(); ++i) {
      const Layer& l = *use[i];
      if (y < l.clip.top || y >= l.clip.bottom) continue;
      SurfaceState& s = *l.surface;
      const int sy = y - l.rect.top;
      if (sy < 0 || sy >= s.height) continue;
      const int x0 = std::max(d.left, l.clip.left);
      const int x1 = std::min({d.right, l.clip.right, static_cast<LONG>(l.rect.left + s.width)});
      if (x1 <= x0) continue;
      const size_t n = static_cast<size_t>(x1 - x0);
      const size_t offset = static_cast<size_t>(sy) * s.width + (x0 - l.rect.left);
      uint32_t* dst = row + (x0 - d.left);
      const bool video = s.video != nullptr;
      if (video) pixels::CopyOpaque(dst, s.video->data() + offset, n);
      if (!s.pixels.empty()) {
        if (l.layered || video) {
          BlendTiles(*l.surface, sy, x0 - l.rect.left, n, dst);
        } else {
          pixels::CopyOpaque(dst, s.pixels.data() + offset, n);
        }
      } else if (!video && !l.layered) {
        pixels::Fill(dst, kBlack, n);  // never drawn into: an opaque black window
      }
    }
    if (stream) pixels::StreamCopy(target, row, width);
  }
  if (stream) pixels::StreamFence();
}

void ComposeRect(Target& t, const RECT& d, const std::vector<Layer>& layers) {
  std::vector<const Layer*> all;
  all.reserve(layers.size());
  for (const Layer& l : layers) all.push_back(&l);
  const std::vector<const Layer*> use = LayersOver(d, all);
  SurfaceLocks locks(use);
  ComposeRectLocked(t, d, use);
}

}  // namespace detail

}  // namespace winsys
