#pragma once
// Where the composed pictures go: an SDL window per monitor (or inside the
// foreign preview parent), or nowhere but memory.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/nbase/clock.h"
#include "platform/winsys/frame_buffer.h"
#include "platform/winsys/messages.h"
#include "platform/winsys/winsys.h"

namespace winsys::detail {

struct TargetView {
  HWND foreign = nullptr;  // null: a monitor
  RECT rect;               // monitors: screen rectangle; foreign: (0, 0, w, h)
  bool active = false;     // something of ours is shown there
  // The bounds of what is shown there (inside rect, in its coordinates): a
  // lone small window on a monitor is presented as a window of that size,
  // not as the whole monitor. Foreign: rect.
  RECT shown;
};

// Pixels of a target to present: the target's top-left pixel, a row every
// stride pixels, and the rectangles to take from them. buffer, when set,
// holds those very pixels (stride its width), which the presenter may show
// without copying them.
struct PresentPart {
  const uint32_t* pixels = nullptr;
  int stride = 0;
  std::vector<RECT> rects;
  std::shared_ptr<FrameBuffer> buffer;
};

class Presenter {
 public:
  virtual ~Presenter() = default;
  virtual PresenterKind kind() const = 0;
  // Thread 0: turns pending device events into input messages.
  virtual bool PumpEvents() = 0;
  virtual void Wait(std::optional<nbase::TimeDelta> timeout) = 0;
  virtual void Wakeup() = 0;
  // Thread 0: the targets in use, monitors first.
  virtual void SetTargets(const std::vector<TargetView>& targets) = 0;
  // Whether its windows follow TargetView::shown (it is then told of every
  // change of it, and given the whole picture after one).
  virtual bool FollowsShown() const { return false; }
  // Thread 0: the picture of target i (width x height) changed inside the
  // rectangles of the parts (target coordinates), each taken from its own
  // pixels: the composed picture, the pixels of a window that alone covers
  // the target, or its video frame (read only during the call).
  virtual void Present(size_t index, int width, int height, const std::vector<PresentPart>& parts) = 0;
  // The size of a foreign window, when the presenter can know it.
  virtual bool ForeignSize(HWND, SIZE*) { return false; }
  // False only when the presenter knows that the foreign window is gone.
  virtual bool ForeignExists(HWND) { return true; }
  // The display's X resources (RESOURCE_MANAGER) as they were when the
  // presenter connected; "" without any.
  virtual std::string Resources() { return {}; }
};

std::unique_ptr<Presenter> MakeHeadlessPresenter();
// Null when SDL cannot start (logged).
std::unique_ptr<Presenter> MakeSdlPresenter();

}  // namespace winsys::detail
