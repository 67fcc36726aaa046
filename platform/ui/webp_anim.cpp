#include "platform/ui/webp_anim.h"

#include <sched.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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
    f.pixels = pixmem::CreateMappedImageSurface(CAIRO_FORMAT_RGB24,
                                                static_cast<int>(anim->canvasWidth),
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

// A frame's duration from libwebp's timestamps of its end and of the end of
// the frame before it. libwebp sums the frames' durations (each below
// 2^24 ms) in an int that wraps past 2^31 ms: the difference taken modulo
// 2^32 is the frame's own duration.
int FrameDuration(int timestamp, int previous) {
  int64_t ms = int64_t{timestamp} - previous;
  if (ms < 0) ms += int64_t{1} << 32;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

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

// While the decoder works, a helper thread has the system supply the
// frames' pages ahead of the copies into them, so that the copies do not
// wait for the pages to be cleared. It only asks the system and never
// touches the pixels; it ends with the object. Small frames, single
// pictures and a process held to one core are not worth a thread.
bool SeveralCores() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 1;
}

class PagesAhead {
 public:
  explicit PagesAhead(const WebpAnimation& anim) {
    const uint64_t frameBytes = uint64_t{anim.canvasWidth} * anim.canvasHeight * 4;
    if (anim.frames.size() < 2 || frameBytes < pixmem::kHugeFrom || !SeveralCores()) return;
    for (const WebpFrame& f : anim.frames) {
      m_frames.push_back({cairo_image_surface_get_data(f.pixels),
                          static_cast<size_t>(cairo_image_surface_get_stride(f.pixels)) *
                              static_cast<size_t>(cairo_image_surface_get_height(f.pixels))});
    }
    try {
      m_thread = std::thread([this] {
        for (const auto& [p, bytes] : m_frames) {
          if (m_stop.load(std::memory_order_relaxed)) return;
          pixmem::Populate(p, bytes);
        }
      });
    } catch (const std::system_error&) {
      // Without it the copies fault the pages in themselves.
    }
  }
  ~PagesAhead() {
    m_stop.store(true, std::memory_order_relaxed);
    if (m_thread.joinable()) m_thread.join();
  }
  PagesAhead(const PagesAhead&) = delete;
  PagesAhead& operator=(const PagesAhead&) = delete;

 private:
  std::vector<std::pair<void*, size_t>> m_frames;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// Every frame of the decoder into the frames made for it, with its duration;
// false, with a log line, when a frame fails or the count is not the one
// announced.
bool DecodeFrames(WebPAnimDecoder* decoder, WebpAnimation* anim) {
  PagesAhead ahead(*anim);
  int previous = 0;
  uint32_t index = 0;
  while (WebPAnimDecoderHasMoreFrames(decoder)) {
    uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (index >= anim->frameCount || !WebPAnimDecoderGetNext(decoder, &canvas, &timestamp)) {
      VLOG_WARN("Error decoding frame #%u", index);
      return false;
    }
    WebpFrame& f = anim->frames[index];
    f.duration = FrameDuration(timestamp, previous);
    f.isKeyFrame = 0;
    previous = timestamp;
    CopyCanvas(canvas, anim->canvasWidth, anim->canvasHeight, f.pixels);
    ++index;
  }
  if (index != anim->frameCount) {
    VLOG_WARN("webp ended after %u of %u frames", index, anim->frameCount);
    return false;
  }
  return true;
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
  if (count > kMaxWebpFrames) {
    VLOG_WARN("webp of %u frames refused: more than %u", count, kMaxWebpFrames);
    return false;
  }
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
  if (!DecodeFrames(decoder.get(), anim)) {
    anim->Free();
    return false;
  }
  anim->format = 1;
  return true;
}

}  // namespace ui
