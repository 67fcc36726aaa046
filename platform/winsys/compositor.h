#pragma once
// The compositor's parts (not for callers): the targets and layers that the
// compose turn (compositor.cpp), the composing of a rectangle (compose.cpp)
// and the present over a video frame (over_video.cpp) share.

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/log/log.h"
#include "platform/winsys/internal.h"
#include "platform/winsys/pixels.h"

namespace winsys::detail {

constexpr uint32_t kBlack = 0xFF000000u;

struct Target {
  TargetView view;
  std::shared_ptr<FrameBuffer> frame;  // only once something had to be composed
  // Around where frame may be behind what was presented, in root
  // coordinates: there a window's pixels or video frame were presented.
  RECT stale;
  int width() const { return view.rect.width(); }
  int height() const { return view.rect.height(); }
  // The frame, all black at first; false when there is no memory for it.
  bool EnsureFrame() {
    if (frame) return true;
    frame = NewFrameBuffer(width(), height());
    if (!frame) {
      VLOG_ERROR("no memory for a %dx%d picture", width(), height());
      return false;
    }
    pixels::Fill(frame->data(), kBlack, frame->size());
    stale = view.rect;
    return true;
  }
};

struct Layer {
  std::shared_ptr<SurfaceState> surface;
  RECT rect;  // the window, in root coordinates
  RECT clip;  // its visible part
  bool layered = false;
};

inline bool Covers(const RECT& outer, const RECT& inner) {
  return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
         outer.bottom >= inner.bottom;
}

// The surfaces of layers, locked in one order whatever the stacking (by
// address), so that a change of the stacking cannot invert two surface locks.
class SurfaceLocks {
 public:
  explicit SurfaceLocks(const std::vector<const Layer*>& use) {
    std::vector<std::mutex*> order;
    order.reserve(use.size());
    for (const Layer* l : use) order.push_back(&l->surface->mu);
    std::sort(order.begin(), order.end());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    m_locks.reserve(order.size());
    for (std::mutex* mu : order) m_locks.emplace_back(*mu);
  }

 private:
  std::vector<std::unique_lock<std::mutex>> m_locks;
};

// compose.cpp: the layers of the list over d, and d composed from them
// into the target's frame, bottom to top (their surfaces locked, or taking
// their locks).
std::vector<const Layer*> LayersOver(const RECT& d, const std::vector<const Layer*>& layers);
void ComposeRectLocked(Target& t, const RECT& d, const std::vector<const Layer*>& use);
void ComposeRect(Target& t, const RECT& d, const std::vector<Layer>& layers);

// over_video.cpp: presents the target's changed parts straight from the
// video frame of a window that covers it, wherever it shows alone; false,
// with nothing done, when it shows alone nowhere.
bool PresentOverVideo(Target& t, size_t index, const std::vector<Layer>& list, const Parts& parts,
                      Presenter* presenter, ComposeStats* stats);

}  // namespace winsys::detail
