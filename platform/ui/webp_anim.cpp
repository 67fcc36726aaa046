#include "platform/ui/webp_anim.h"

#include <cstring>
#include <memory>

#include <webp/decode.h>
#include <webp/demux.h>

#include "platform/log/log.h"
#include "platform/pixmem/pixmem.h"
#include "platform/ui/image_decode.h"

namespace ui {

WebpAnimation::~WebpAnimation() { Free(); }

void WebpAnimation::Free() {
  for (WebpFrame& f : frames) {
    if (f.pixels) cairo_surface_destroy(f.pixels);
  }
  frames.clear();
  frameCount = 0;
}

bool AllocWebpFrames(WebpAnimation* anim, uint32_t count) {
  if (!ImageSizeAllowed(anim->canvasWidth, anim->canvasHeight)) return false;
  const uint64_t canvasBytes = uint64_t{anim->canvasWidth} * anim->canvasHeight * 4;
  if (count == 0 || canvasBytes * count > kMaxWebpDecodedBytes) return false;
  anim->Free();
  anim->frames.resize(count);
  for (WebpFrame& f : anim->frames) {
    f.pixels = pixmem::CreateMappedImageSurface(CAIRO_FORMAT_RGB24, static_cast<int>(anim->canvasWidth),
                                          static_cast<int>(anim->canvasHeight));
    if (cairo_surface_status(f.pixels) != CAIRO_STATUS_SUCCESS) {
      anim->Free();
      return false;
    }
  }
  anim->frameCount = count;
  return true;
}

namespace {

struct DecoderDeleter {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};
struct DemuxDeleter {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

// Copies a premultiplied canvas into a frame: composed on black, which is
// what the premultiplied colour bytes already are.
void CopyCanvas(const uint8_t* canvas, uint32_t w, uint32_t h, cairo_surface_t* out) {
  cairo_surface_flush(out);
  uint8_t* dst = cairo_image_surface_get_data(out);
  const size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(out));
  const size_t row = size_t{w} * 4;
  if (stride == row) {
    std::memcpy(dst, canvas, row * h);
  } else {
    for (uint32_t y = 0; y < h; ++y) std::memcpy(dst + y * stride, canvas + y * row, row);
  }
  cairo_surface_mark_dirty(out);
}

}  // namespace

bool DecodeWebpAnimation(const uint8_t* data, size_t size, WebpAnimation* anim) {
  anim->Free();
  anim->format = 0;
  // Header check and the canvas size, before anything is allocated.
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK) {
    VLOG_WARN("webp header not valid");
    return false;
  }
  if (!ImageSizeAllowed(features.width, features.height)) {
    VLOG_WARN("webp canvas of %dx%d refused: larger than the kit decodes", features.width,
              features.height);
    return false;
  }
  WebPData bytes{data, size};
  uint32_t count = 0;
  {
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&bytes));
    if (!demux) {
      VLOG_WARN("webp container not valid");
      return false;
    }
    count = WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT);
  }
  const uint64_t total = uint64_t{static_cast<uint32_t>(features.width)} *
                         static_cast<uint32_t>(features.height) * 4 * count;
  if (count == 0 || total > kMaxWebpDecodedBytes) {
    VLOG_WARN("webp of %u frames of %dx%d refused: %llu bytes decoded", count, features.width,
              features.height, static_cast<unsigned long long>(total));
    return false;
  }
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return false;
  options.color_mode = MODE_bgrA;
  options.use_threads = 0;
  std::unique_ptr<WebPAnimDecoder, DecoderDeleter> decoder(WebPAnimDecoderNew(&bytes, &options));
  if (!decoder) {
    VLOG_WARN("webp animation decoder refused the file");
    return false;
  }
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return false;
  anim->canvasWidth = info.canvas_width;
  anim->canvasHeight = info.canvas_height;
  anim->loopCount = info.loop_count;
  anim->bgcolor = info.bgcolor;
  if (!AllocWebpFrames(anim, info.frame_count)) {
    VLOG_WARN("no memory for %u webp frames of %ux%u", info.frame_count, info.canvas_width,
              info.canvas_height);
    return false;
  }
  int previous = 0;
  uint32_t index = 0;
  while (WebPAnimDecoderHasMoreFrames(decoder.get())) {
    uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (index >= anim->frameCount || !WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp)) {
      VLOG_WARN("Error decoding frame #%u", index);
      anim->Free();
      return false;
    }
    WebpFrame& f = anim->frames[index];
    f.duration = timestamp - previous;
    f.isKeyFrame = 0;
    previous = timestamp;
    CopyCanvas(canvas, anim->canvasWidth, anim->canvasHeight, f.pixels);
    ++index;
  }
  if (index != anim->frameCount) {
    VLOG_WARN("webp ended after %u of %u frames", index, anim->frameCount);
    anim->Free();
    return false;
  }
  anim->format = 1;
  return true;
}

}  // namespace ui
