#pragma once
// Converting an 8-bit 4:2:0 picture to BGRA at its own size, the common
// case of a video shown on a monitor of its size, without FFmpeg's scaler:
// the rows are written past the caches, so that the frame goes to the
// memory the X server reads it from without first being read in, and that
// memory is not left in the caches in place of what the decoder uses.
//
// Rules: plain functions of their arguments, any thread. The picture's
// chroma is taken from the nearest sample (the scaler's own choice for a
// picture of even height; within 3 of it in each channel). The BT.709
// matrix for pictures that say so, else BT.601; limited or full range as
// the picture says. Pixels: B, G, R, then 255 (opaque, so premultiplied).
// After writing past the caches the writes are fenced, so the memory may be
// handed to another thread or process as soon as a call returns.

#include <cstdint>

struct AVFrame;

namespace ultoplayer {

struct YuvPicture {
  const uint8_t* planes[3] = {};  // Y, U, V
  int strides[3] = {};
  int width = 0;
  int height = 0;
  bool bt709 = false;
  bool fullRange = false;
};

enum class YuvLoops { kPlain, kAvx2 };

// Whether this processor runs the AVX2 loop.
bool YuvAvx2Runs();

// Writes the picture's rows into dst (stride bytes apart). kAvx2 on a
// processor without it, or a destination whose rows are not 32-byte aligned,
// falls back to storing through the caches, or to the plain loop.
void YuvToBgra(const YuvPicture& picture, uint8_t* dst, int stride, YuvLoops loops);

// The frame as a YuvPicture, when it is 8-bit 4:2:0 (limited or full range)
// and the processor runs the AVX2 loop; false otherwise (the scaler then
// converts it).
bool DirectYuvPicture(const AVFrame* frame, YuvPicture* out);

}  // namespace ultoplayer
