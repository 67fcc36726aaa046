#pragma once
// Where the player's frames go. The window system installs a resolver that
// gives, for a window handle, the sink that draws into that window's surface
// as its bottom layer; without a resolver, or when it gives no sink, frames
// are decoded and paced but not drawn.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/wintypes/wintypes.h"

namespace ultoplayer {

struct FrameSize {
  int width = 0;
  int height = 0;
};

// All calls come on the player thread, never two at once for one player.
class VideoSink {
 public:
  virtual ~VideoSink() = default;
  // The size frames are wanted in: the window's client size. A size of zero
  // (or less) in either direction means the video's own size. Asked before
  // every frame, so a resized window gets frames of its new size; the frame
  // is scaled once, into that size.
  virtual FrameSize TargetSize() = 0;
  // One frame, 32 bits a pixel in native-endian ARGB with premultiplied
  // alpha (the cairo ARGB32 layout; video is opaque, alpha 255). The pixels
  // are valid only during the call.
  virtual void OnFrame(const uint8_t* pixels, int width, int height, int stride) = 0;
  // In place of OnFrame, where the window can give it: the memory the next
  // frame is converted into, in the window's size, which becomes its picture
  // at EndFrame(true) without another copy (EndFrame(false) drops it). False
  // (the default): the frame goes through OnFrame.
  struct FrameMemory {
    uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
  };
  virtual bool BeginFrame(FrameMemory*) { return false; }
  virtual void EndFrame(bool /*commit*/) {}
  // Playback stopped or the player is going away: the window may drop the
  // last picture.
  virtual void OnStop() {}
};

using SinkResolver = std::function<std::shared_ptr<VideoSink>(HWND window)>;

// Installs (or, with an empty function, removes) the resolver. Asked once, when
// a player is created for a window; the player keeps the sink it got until it
// is destroyed.
void SetVideoSinkResolver(SinkResolver resolver);

}  // namespace ultoplayer
