#pragma once
// What the picture targets decode at most. Decoding what the kit allows (35
// million pixels, 256 MiB of animation frames, 5,000 frames, whose decode
// time grows with the square of their count) takes seconds under the
// fuzzer's checks, and a larger picture within the limits tests nothing that
// a small one does not. Pictures past the kit's limits still go in: their
// refusal is what is tested.
#include <cstddef>
#include <cstdint>

#include <webp/demux.h>

#include "platform/ui/webp_anim.h"

namespace fuzz_budget {

constexpr uint64_t kPixels = uint64_t{1} << 21;  // of all frames together
constexpr uint64_t kFrames = 256;

// Whether a WebP file asks for more than the budget while the kit would
// still decode it.
inline bool WebpOverBudget(const uint8_t* data, size_t size) {
  WebPData bytes{data, size};
  WebPDemuxer* demux = WebPDemux(&bytes);
  if (!demux) return false;
  const uint64_t frames = WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT);
  const uint64_t canvas = uint64_t{WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH)} *
                          WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
  WebPDemuxDelete(demux);
  // At most 5,000 frames of a canvas of 2^24 by 2^24: no overflow.
  return frames <= ui::kMaxWebpFrames && (frames * canvas > kPixels || frames > kFrames) &&
         frames * canvas * 4 <= ui::kMaxWebpDecodedBytes;
}

}  // namespace fuzz_budget
