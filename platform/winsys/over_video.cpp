// The present over a video frame: where the windows above a covering
// window's video are clear, the frame goes to the screen as it is, and
// only what they draw over it is composed.

#include <algorithm>
#include <utility>

#include "platform/winsys/compositor.h"

namespace winsys {

using namespace detail;

namespace {

// The layer whose video frame lies beneath the whole target: the top-most
// window that is exactly the target's rectangle, wholly visible, with a video
// frame of its size, unless an opaque window of that rectangle lies above
// it. Null otherwise.
const Layer* VideoLayer(const Target& t, const std::vector<Layer>& layers) {
  for (size_t i = layers.size(); i-- > 0;) {
    const Layer& l = layers[i];
    if (l.rect != t.view.rect || !Covers(l.clip, t.view.rect)) continue;
    std::lock_guard<std::mutex> lock(l.surface->mu);
    const SurfaceState& s = *l.surface;
    if (s.video && s.width == t.width() && s.height == t.height()) return &l;
    if (!l.layered) return nullptr;  // an opaque window hides what lies beneath
  }
  return nullptr;
}

// Adds to *out the parts of [x0, x1) of row y (root coordinates) where the
// layer's pixels are not known to be clear; *next becomes the first row
// below y where that may change.
void NotClearSpans(const Layer& l, bool opaqueWindow, int y, LONG x0, LONG x1, int* next,
                   std::vector<std::pair<LONG, LONG>>* out) {
  const SurfaceState& s = *l.surface;
  if (y < l.clip.top) {
    *next = std::min<int>(*next, l.clip.top);
    return;
  }
  const int sy = y - l.rect.top;
  if (y >= l.clip.bottom || sy < 0 || sy >= s.height) return;
  *next = std::min<int>(*next, l.clip.bottom);
  *next = std::min<int>(*next, l.rect.top + s.height);
  x0 = std::max(x0, l.clip.left);
  x1 = std::min({x1, l.clip.right, static_cast<LONG>(l.rect.left + s.width)});
  if (x1 <= x0) return;
  if (opaqueWindow) {
    out->emplace_back(x0, x1);
    return;
  }
  if (s.pixels.empty()) return;
  using T = SurfaceState;
  const int ty = sy / T::kTileH;
  *next = std::min<int>(*next, l.rect.top + (ty + 1) * T::kTileH);
  for (int tx = (x0 - l.rect.left) / T::kTileW; tx <= (x1 - 1 - l.rect.left) / T::kTileW; ++tx) {
    if (s.TileAt(tx, ty) == T::kClear) continue;
    const LONG left = std::max<LONG>(x0, l.rect.left + tx * T::kTileW);
    const LONG right = std::min<LONG>(x1, l.rect.left + (tx + 1) * T::kTileW);
    if (!out->empty() && out->back().second >= left) {
      out->back().second = std::max(out->back().second, right);
    } else {
      out->emplace_back(left, right);
    }
  }
}

// Splits the rectangles into those where the video layer shows alone (every
// layer above it, and its own pixels, clear there) and the rest. The
// surfaces are locked.
void SplitOverVideo(const std::vector<const Layer*>& use, const std::vector<RECT>& rects,
                    std::vector<RECT>* alone, std::vector<RECT>* rest) {
  std::vector<std::pair<LONG, LONG>> dirty, clean, lastClean, lastDirty;
  for (const RECT& r : rects) {
    size_t aloneFrom = alone->size(), restFrom = rest->size();
    lastClean.clear();
    lastDirty.clear();
    for (int y = r.top; y < r.bottom;) {
      int next = r.bottom;
      dirty.clear();
      for (size_t i = 0; i < use.size(); ++i) {
        const Layer& l = *use[i];
        // Above the video, a window that is not layered, or that has video
        // of its own, hides it.
        const bool opaque = i > 0 && (!l.layered || l.surface->video);
        NotClearSpans(l, opaque, y, r.left, r.right, &next, &dirty);
      }
      std::sort(dirty.begin(), dirty.end());
      std::vector<std::pair<LONG, LONG>> merged;
      for (const auto& span : dirty) {
        if (!merged.empty() && merged.back().second >= span.first) {
          merged.back().second = std::max(merged.back().second, span.second);
        } else {
          merged.push_back(span);
        }
      }
      clean.clear();
      LONG x = r.left;
      for (const auto& span : merged) {
        if (span.first > x) clean.emplace_back(x, span.first);
        x = std::max(x, span.second);
      }
      if (x < r.right) clean.emplace_back(x, r.right);
      next = std::max(next, y + 1);
      // A band like the one above it lengthens its rectangles.
      if (clean == lastClean && merged == lastDirty && y > r.top) {
        for (size_t i = aloneFrom; i < alone->size(); ++i) (*alone)[i].bottom = next;
        for (size_t i = restFrom; i < rest->size(); ++i) (*rest)[i].bottom = next;
      } else {
        aloneFrom = alone->size();
        restFrom = rest->size();
        for (const auto& span : clean) alone->push_back(RECT{span.first, y, span.second, next});
        for (const auto& span : merged) rest->push_back(RECT{span.first, y, span.second, next});
        lastClean = clean;
        lastDirty = merged;
      }
      y = next;
    }
  }
}

}  // namespace

namespace detail {

// Presents the target's changed parts with its video frame as it is wherever
// the video layer shows alone, composing only the rest (the windows over
// it) into the picture. False, with nothing done, when there is no such
// layer or it shows alone nowhere in the parts.
bool PresentOverVideo(Target& t, size_t index, const std::vector<Layer>& list, const Parts& parts,
                      Presenter* presenter, ComposeStats* stats) {
  const Layer* video = VideoLayer(t, list);
  if (!video) return false;
  std::vector<const Layer*> use;
  bool above = false;
  for (const Layer& l : list) {
    above = above || &l == video;
    if (above && !Empty(Intersect(l.clip, t.view.rect))) use.push_back(&l);
  }
  std::vector<RECT> alone, rest;
  std::shared_ptr<FrameBuffer> frame;
  {
    SurfaceLocks locks(use);
    const SurfaceState& v = *video->surface;
    if (!v.video || v.width != t.width() || v.height != t.height()) return false;
    SplitOverVideo(use, parts.rects(), &alone, &rest);
    if (alone.empty() || !t.EnsureFrame()) return false;
    for (const RECT& r : rest) ComposeRectLocked(t, r, LayersOver(r, use));
    // Held rather than locked while the display reads it: the player writes
    // its next frame elsewhere meanwhile instead of waiting.
    frame = v.video;
  }
  auto local = [&t](std::vector<RECT> rects) {
    for (RECT& r : rects) r = Offset(r, -t.view.rect.left, -t.view.rect.top);
    return rects;
  };
  std::vector<PresentPart> present;
  present.push_back(PresentPart{frame->data(), frame->width(), local(alone), frame});
  if (!rest.empty()) present.push_back(PresentPart{t.frame->data(), t.width(), local(rest), t.frame});
  presenter->Present(index, t.width(), t.height(), present);
  {
    // Let go under the lock, where the player looks for a buffer to write.
    std::lock_guard<std::mutex> lock(video->surface->mu);
    present.front().buffer.reset();
    frame.reset();
  }
  for (const RECT& r : alone) t.stale = Union(t.stale, r);
  for (const RECT& r : rest) stats->composedPixels += static_cast<uint64_t>(r.width()) * r.height();
  stats->video++;
  return true;
}

}  // namespace detail

}  // namespace winsys
