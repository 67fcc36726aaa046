// A window's surface (SurfaceState): its pixels, what is known of their
// tiles, and the spare buffers of its video frames.

#include <algorithm>

#include "platform/pixmem/pixmem.h"
#include "platform/winsys/internal.h"
#include "platform/winsys/pixels.h"

namespace winsys {

using namespace detail;

namespace detail {

void SurfaceState::Resize(int w, int h) {
  w = std::max(0, w);
  h = std::max(0, h);
  if (w == width && h == height) return;
  width = w;
  height = h;
  const size_t n = static_cast<size_t>(w) * h;
  if (!pixels.empty()) {
    pixmem::AssignHuge(pixels, n, 0);
    tiles.clear();
    EnsurePixels();
  }
  if (video) {
    video = NewFrameBuffer(w, h);
    if (video) pixels::Fill(video->data(), 0xFF000000u, n);
  }
  videoSpares.clear();
  mirroredFrom.reset();
  ++pictureSeq;
}

void SurfaceState::EnsurePixels() {
  const size_t n = static_cast<size_t>(width) * height;
  if (pixels.size() != n) pixmem::AssignHuge(pixels, n, 0);
  tilesX = (width + kTileW - 1) / kTileW;
  const size_t tileCount = static_cast<size_t>(tilesX) * ((height + kTileH - 1) / kTileH);
  if (tiles.size() != tileCount) tiles.assign(tileCount, kClear);
  scanRows.assign(static_cast<size_t>(tilesX), -1);
  scanAny.assign(static_cast<size_t>(tilesX), 0);
  scanAll.assign(static_cast<size_t>(tilesX), 0);
}

void SurfaceState::Touch(const RECT& r) {
  ++pictureSeq;
  const RECT c = Intersect(r, RECT{0, 0, width, height});
  if (Empty(c) || tiles.empty()) return;
  for (int ty = c.top / kTileH; ty <= (c.bottom - 1) / kTileH; ++ty) {
    for (int tx = c.left / kTileW; tx <= (c.right - 1) / kTileW; ++tx) {
      tiles[static_cast<size_t>(ty) * tilesX + tx] = kUnknown;
      scanRows[tx] = -1;  // a scan under way saw the old pixels
    }
  }
}

void SurfaceState::TouchOpaque(const RECT& r) {
  ++pictureSeq;
  const RECT c = Intersect(r, RECT{0, 0, width, height});
  if (Empty(c) || tiles.empty()) return;
  // A tile wholly inside r holds nothing but the new, opaque pixels; one
  // that r cuts stays opaque only when it was so before.
  for (int ty = c.top / kTileH; ty <= (c.bottom - 1) / kTileH; ++ty) {
    const int top = ty * kTileH;
    const bool rows = top >= c.top && std::min(top + kTileH, height) <= c.bottom;
    for (int tx = c.left / kTileW; tx <= (c.right - 1) / kTileW; ++tx) {
      const int left = tx * kTileW;
      const bool whole = rows && left >= c.left && std::min(left + kTileW, width) <= c.right;
      uint8_t& tile = tiles[static_cast<size_t>(ty) * tilesX + tx];
      tile = whole || tile == kOpaque ? kOpaque : kUnknown;
      scanRows[tx] = -1;  // a scan under way saw the old pixels
    }
  }
}

bool SurfaceState::OpaqueOver(const RECT& r) const {
  if (tiles.empty() || Empty(r)) return false;
  for (int ty = r.top / kTileH; ty <= (r.bottom - 1) / kTileH; ++ty) {
    for (int tx = r.left / kTileW; tx <= (r.right - 1) / kTileW; ++tx) {
      if (TileAt(tx, ty) != kOpaque) return false;
    }
  }
  return true;
}

std::shared_ptr<FrameBuffer> SurfaceState::TakeSpare() {
  for (auto it = videoSpares.begin(); it != videoSpares.end(); ++it) {
    if (it->use_count() != 1 || (*it)->width() != width || (*it)->height() != height) continue;
    std::shared_ptr<FrameBuffer> spare = std::move(*it);
    videoSpares.erase(it);
    return spare;
  }
  return nullptr;
}

void SurfaceState::KeepSpare(std::shared_ptr<FrameBuffer> frame) {
  // Three: one that a present may still hold, one that the mirror may, one
  // to write; a buffer is only made when none of them is free.
  constexpr size_t kSpares = 3;
  if (!frame || frame->width() != width || frame->height() != height) return;
  std::erase_if(videoSpares, [this](const std::shared_ptr<FrameBuffer>& b) {
    return b->width() != width || b->height() != height;
  });
  if (videoSpares.size() < kSpares) videoSpares.push_back(std::move(frame));
}

bool SurfaceState::ClearOver(const RECT& r) const {
  if (pixels.empty()) return true;
  if (tiles.empty() || Empty(r)) return false;
  for (int ty = r.top / kTileH; ty <= (r.bottom - 1) / kTileH; ++ty) {
    for (int tx = r.left / kTileW; tx <= (r.right - 1) / kTileW; ++tx) {
      if (TileAt(tx, ty) != kClear) return false;
    }
  }
  return true;
}

}  // namespace detail

}  // namespace winsys
