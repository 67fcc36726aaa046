// Presenting a picture: converted once to the window's size in BGRA, into the
// memory the sink presents from where it gives it, else into the player's own.
// A 4:2:0 picture of the window's size is converted by our own rows
// (yuv_rows.h), any other by FFmpeg's scaler.

#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "platform/ultoplayer/media.h"
#include "platform/ultoplayer/yuv_rows.h"

namespace ultoplayer {

bool Player::Present(AVFrame* frame) {
  if (!m_sink) return !m_paused.load();
  std::lock_guard<std::mutex> lock(m_presentMutex);
  if (m_paused.load()) return false;
  Media& m = *m_media;
  FrameSize target = m_sink->TargetSize();
  int w = target.width > 0 ? target.width : frame->width;
  int h = target.height > 0 ? target.height : frame->height;
  if (!SizeAcceptable(w, h)) {
    if (!m.sizeWarned) Log(kLogWarn, "window size %dx%d refused, frames not drawn", w, h);
    m.sizeWarned = true;
    return true;
  }
  YuvPicture direct;
  const bool unscaled = frame->width == w && frame->height == h && DirectYuvPicture(frame, &direct);
  int key[7] = {frame->width, frame->height, frame->format, w, h, frame->colorspace, frame->color_range};
  if (!unscaled && (!m.sws || memcmp(key, m.swsKey, sizeof key) != 0)) {
    sws_freeContext(m.sws);
    m.sws = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), w, h,
                           AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!m.sws) {
      if (!m.sizeWarned) Log(kLogWarn, "cannot convert pixel format %d", frame->format);
      m.sizeWarned = true;
      return true;
    }
    const int* coefficients = sws_getCoefficients(
        frame->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT);
    const int* dst = sws_getCoefficients(SWS_CS_DEFAULT);
    sws_setColorspaceDetails(m.sws, coefficients, frame->color_range == AVCOL_RANGE_JPEG, dst, 1, 0,
                             1 << 16, 1 << 16);
    memcpy(m.swsKey, key, sizeof key);
  }
  auto convert = [&](uint8_t* pixels, int stride) {
    if (unscaled) {
      YuvToBgra(direct, pixels, stride, YuvLoops::kAvx2);
      return;
    }
    uint8_t* dstData[4] = {pixels, nullptr, nullptr, nullptr};
    int dstStride[4] = {stride, 0, 0, 0};
    sws_scale(m.sws, frame->data, frame->linesize, 0, frame->height, dstData, dstStride);
  };
  // Converted once, into the memory the window is presented from where it
  // gives it, else into our own for the sink to copy.
  VideoSink::FrameMemory memory;
  if (m_sink->BeginFrame(&memory)) {
    if (memory.width == w && memory.height == h) {
      convert(memory.pixels, memory.stride);
      m_sink->EndFrame(true);
      return true;
    }
    m_sink->EndFrame(false);  // resized since it was asked: the frame in between is copied
  }
  const int stride = FFALIGN(w * 4, 64);
  const size_t size = size_t(stride) * h;
  if (size > m.pixelsSize) {
    av_free(m.pixels);
    m.pixels = static_cast<uint8_t*>(av_malloc(size));
    m.pixelsSize = m.pixels ? size : 0;
  }
  if (!m.pixels) return true;
  convert(m.pixels, stride);
  m_sink->OnFrame(m.pixels, w, h, stride);
  return true;
}

}  // namespace ultoplayer
