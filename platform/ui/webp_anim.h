#pragma once
// WebP files, still or animated, through libwebp's animation decoder: every
// frame is the whole canvas after that frame, composed on opaque black.

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ui {

// All decoded frames of one animation may take at most this much memory.
constexpr uint64_t kMaxWebpDecodedBytes = uint64_t{256} << 20;
// No wallpaper has more frames than this; libwebp's decoder takes time that
// grows with the square of the count, so larger files are refused before
// their first frame is decoded.
constexpr uint32_t kMaxWebpFrames = 5000;

struct WebpFrame {
  cairo_surface_t* pixels = nullptr;  // RGB24, the canvas after this frame
  int duration = 0;                   // milliseconds, never negative
  int isKeyFrame = 0;                 // always 0
};

// The decoded content of a WebP file. Owns its frame surfaces until they are
// taken; whatever is left is freed with the record.
struct WebpAnimation {
  WebpAnimation() = default;
  ~WebpAnimation();
  WebpAnimation(const WebpAnimation&) = delete;
  WebpAnimation& operator=(const WebpAnimation&) = delete;

  int format = 0;  // 1 once a decode succeeded
  uint32_t canvasWidth = 0;
  uint32_t canvasHeight = 0;
  uint32_t bgcolor = 0;    // as the container gives it; not drawn
  uint32_t loopCount = 0;  // as the container gives it; not used
  std::vector<WebpFrame> frames;
  uint32_t frameCount = 0;

  void Free();
};

// Decodes the bytes of a WebP file; false on any failure, with a log line.
// Files of more than kMaxWebpFrames frames or kMaxWebpDecodedBytes of frames
// are refused before decoding.
bool DecodeWebpAnimation(const uint8_t* data, size_t size, WebpAnimation* anim);
// Makes count frames of the canvas size; false, allocating nothing, when the
// canvas or all frames together pass the limits or memory runs out.
bool AllocWebpFrames(WebpAnimation* anim, uint32_t count);

}  // namespace ui
