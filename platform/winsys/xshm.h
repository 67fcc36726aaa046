#pragma once
// Presenting pictures that lie in shared memory (frame_buffer.h) to X11
// windows with the MIT-SHM extension: the X server reads them where they
// are, with no copy on our side. Thread 0, on the presenter's connection.

#include <X11/Xlib.h>

#include <map>
#include <memory>
#include <vector>

#include "platform/winsys/frame_buffer.h"
#include "platform/wintypes/wintypes.h"

namespace winsys::detail {

class XShmPresenter {
 public:
  // False when the display offers no shared memory (a remote one).
  XShmPresenter();
  ~XShmPresenter();
  XShmPresenter(const XShmPresenter&) = delete;
  XShmPresenter& operator=(const XShmPresenter&) = delete;
  bool Init(Display* dpy);

  // Puts the rectangles of buffer (whose top-left pixel is the window's
  // (-ox, -oy)) into the window. False, with nothing put, when the buffer is
  // not shared memory, the window's pixels are not 32-bit xRGB, or the
  // server cannot attach the segment (then shared memory is given up for
  // good). Sync() afterwards: the buffer may be written again only then.
  bool Put(::Window window, const std::shared_ptr<FrameBuffer>& buffer,
           const std::vector<RECT>& rects, LONG ox, LONG oy);
  void Sync();
  // The window is gone (or about to be): its records go.
  void Forget(::Window window);

 private:
  struct Segment;
  struct Target {
    bool usable = false;
    Visual* visual = nullptr;
    int depth = 0;
    GC gc = nullptr;
  };
  Target* TargetFor(::Window window);
  Segment* SegmentFor(const std::shared_ptr<FrameBuffer>& buffer, const Target& target);
  void Prune();

  Display* m_dpy = nullptr;
  bool m_working = false;
  std::map<::Window, Target> m_targets;
  std::map<uint64_t, std::unique_ptr<Segment>> m_segments;  // by buffer serial
};

}  // namespace winsys::detail
