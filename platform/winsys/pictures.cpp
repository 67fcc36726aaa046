// What a window shows beside its own drawing, and copies of what it shows:
// video frames, picture copies, scaled draws and mirrors.

#include <algorithm>

#include "platform/winsys/internal.h"
#include "platform/winsys/pixels.h"

namespace winsys {

using namespace detail;

namespace {

// A spare video buffer of the window's size, taken out of the surface to be
// written outside its lock (a new one when none is free); null when the
// window has no size or there is no memory.
std::shared_ptr<FrameBuffer> TakeVideoSpare(SurfaceState& s, int* width, int* height) {
  std::shared_ptr<FrameBuffer> spare;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    *width = s.width;
    *height = s.height;
    spare = s.TakeSpare();
  }
  if (*width <= 0 || *height <= 0) return nullptr;
  if (!spare) spare = NewFrameBuffer(*width, *height);
  return spare;
}

// Whether the window is layered; from any thread (its style changes on
// thread 0 under the window system's lock).
bool Layered(const Window& w) {
  std::lock_guard<std::mutex> lock(S().mu);
  return (w.exStyle & WS_EX_LAYERED) != 0;
}

// Makes the written spare the window's video frame; the frame it replaces
// becomes the next spare (no allocation per frame). A resize meanwhile drops
// it (the next one comes), and so does the window's end. False when it was
// dropped.
bool CommitVideoFrame(HWND hwnd, SurfaceState& s, std::shared_ptr<FrameBuffer> frame,
                      const std::shared_ptr<SurfaceState>& mirroredFrom = nullptr,
                      uint64_t mirroredSeq = 0, const RECT& mirroredRect = RECT{}) {
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.width != frame->width() || s.height != frame->height()) return false;
    {
      std::lock_guard<std::mutex> windows(S().mu);
      if (!FindLocked(hwnd)) return false;
    }
    s.video.swap(frame);
    s.KeepSpare(std::move(frame));
    ++s.pictureSeq;
    s.mirroredFrom = mirroredFrom;
    s.mirroredSeq = mirroredSeq;
    s.mirroredRect = mirroredRect;
  }
  {
    std::lock_guard<std::mutex> lock(S().mu);
    DamageWholeLocked(FindLocked(hwnd));
  }
  if (!OnUiThread()) WakeUi();
  return true;
}

// Gives the window a new video frame of its own size, drawn by draw into
// the spare buffer. False when draw gave up, the window has no size or it
// changed size meanwhile.
bool ReplaceVideoFrame(HWND hwnd, const std::shared_ptr<SurfaceState>& s,
                       const std::function<bool(uint32_t* pixels, int width, int height)>& draw,
                       const std::shared_ptr<SurfaceState>& mirroredFrom = nullptr,
                       const uint64_t* mirroredSeq = nullptr, const RECT& mirroredRect = RECT{}) {
  int dw, dh;
  std::shared_ptr<FrameBuffer> frame = TakeVideoSpare(*s, &dw, &dh);
  if (!frame) return false;
  if (!draw(frame->data(), dw, dh)) {
    std::lock_guard<std::mutex> lock(s->mu);
    s->KeepSpare(std::move(frame));
    return false;
  }
  return CommitVideoFrame(hwnd, *s, std::move(frame), mirroredFrom,
                          mirroredSeq ? *mirroredSeq : 0, mirroredRect);
}

}  // namespace

struct VideoFrameWriter::Frame {
  HWND hwnd;
  std::shared_ptr<SurfaceState> surface;
  std::shared_ptr<FrameBuffer> buffer;
};

VideoFrameWriter::VideoFrameWriter(HWND hwnd) {
  std::shared_ptr<Window> w = Get(hwnd);
  if (!w) return;
  int width, height;
  std::shared_ptr<FrameBuffer> buffer = TakeVideoSpare(*w->surface, &width, &height);
  if (!buffer) return;
  m_frame = new Frame{hwnd, w->surface, std::move(buffer)};
  m_pixels = reinterpret_cast<uint8_t*>(m_frame->buffer->data());
  m_width = width;
  m_height = height;
}

VideoFrameWriter::~VideoFrameWriter() {
  if (!m_frame) return;
  {
    std::lock_guard<std::mutex> lock(m_frame->surface->mu);
    m_frame->surface->KeepSpare(std::move(m_frame->buffer));
  }
  delete m_frame;
}

bool VideoFrameWriter::Commit() {
  if (!m_frame) return false;
  const bool shown = CommitVideoFrame(m_frame->hwnd, *m_frame->surface, std::move(m_frame->buffer));
  delete m_frame;
  m_frame = nullptr;
  m_pixels = nullptr;
  return shown;
}

BOOL SetVideoFrame(HWND hwnd, const uint8_t* bgra, int width, int height, int stride) {
  if (!bgra || width <= 0 || height <= 0 || stride < width * 4) return FALSE;
  std::shared_ptr<Window> w = Get(hwnd);
  if (!w) return FALSE;
  ReplaceVideoFrame(hwnd, w->surface, [&](uint32_t* out, int dw, int dh) {
    pixels::ScaleOpaque(out, dw, 0, 0, dw, dh, reinterpret_cast<const uint32_t*>(bgra),
                        static_cast<size_t>(stride) / 4, 0, 0, width, height);
    return true;
  });
  return TRUE;
}

BOOL ClearVideoFrame(HWND hwnd) {
  std::shared_ptr<Window> w = Get(hwnd);
  if (!w) return FALSE;
  {
    std::lock_guard<std::mutex> lock(w->surface->mu);
    w->surface->video.reset();
    w->surface->videoSpares.clear();
    ++w->surface->pictureSeq;
  }
  {
    std::lock_guard<std::mutex> lock(S().mu);
    DamageWholeLocked(FindLocked(hwnd));
  }
  if (!OnUiThread()) WakeUi();
  return TRUE;
}

namespace {

// The window's own picture inside r (clipped to its size): video beneath,
// surface blended over it; layered windows without video keep their alpha.
bool PictureLocked(SurfaceState& s, bool layered, RECT r, Image* out) {
  r = Intersect(r, RECT{0, 0, s.width, s.height});
  if (Empty(r)) return false;
  out->width = r.width();
  out->height = r.height();
  out->pixels.assign(static_cast<size_t>(out->width) * out->height, layered ? 0u : 0xFF000000u);
  for (int y = 0; y < out->height; ++y) {
    uint32_t* d = out->pixels.data() + static_cast<size_t>(y) * out->width;
    const size_t offset = static_cast<size_t>(r.top + y) * s.width + r.left;
    if (s.video) pixels::CopyOpaque(d, s.video->data() + offset, out->width);
    if (!s.pixels.empty()) {
      if (layered || s.video) {
        pixels::BlendOver(d, s.pixels.data() + offset, out->width);
      } else {
        pixels::CopyOpaque(d, s.pixels.data() + offset, out->width);
      }
    }
  }
  return true;
}

}  // namespace

BOOL CopyWindowPicture(HWND hwnd, const RECT* srcRect, Image* out) {
  std::shared_ptr<Window> w = Get(hwnd);
  if (!w || !out) return FALSE;
  const bool layered = Layered(*w);
  std::lock_guard<std::mutex> lock(w->surface->mu);
  const RECT all{0, 0, w->surface->width, w->surface->height};
  return PictureLocked(*w->surface, layered, srcRect ? *srcRect : all, out) ? TRUE : FALSE;
}

BOOL DrawWindowScaled(HWND dst, const RECT& dstRect, HWND src, const RECT& srcRect) {
  Image picture;
  if (!CopyWindowPicture(src, &srcRect, &picture)) return FALSE;
  std::shared_ptr<Window> d = Get(dst);
  if (!d) return FALSE;
  RECT drawn;
  {
    std::lock_guard<std::mutex> lock(d->surface->mu);
    SurfaceState& s = *d->surface;
    s.EnsurePixels();
    drawn = Intersect(dstRect, RECT{0, 0, s.width, s.height});
    if (Empty(drawn)) return TRUE;
    // Scale the whole destination rectangle, keeping only its visible part.
    const int dw = dstRect.width(), dh = dstRect.height();
    std::vector<int> cols(static_cast<size_t>(drawn.width()));
    for (int x = drawn.left; x < drawn.right; ++x) {
      int sx = static_cast<int>((static_cast<int64_t>(x - dstRect.left) * picture.width +
                                 picture.width / 2) / dw);
      cols[x - drawn.left] = std::min(sx, picture.width - 1);
    }
    for (int y = drawn.top; y < drawn.bottom; ++y) {
      int sy = static_cast<int>((static_cast<int64_t>(y - dstRect.top) * picture.height +
                                 picture.height / 2) / dh);
      sy = std::min(sy, picture.height - 1);
      const uint32_t* srow = picture.pixels.data() + static_cast<size_t>(sy) * picture.width;
      uint32_t* drow = s.pixels.data() + static_cast<size_t>(y) * s.width;
      for (int x = drawn.left; x < drawn.right; ++x) drow[x] = srow[cols[x - drawn.left]] | 0xFF000000u;
    }
    s.Touch(drawn);
  }
  {
    std::lock_guard<std::mutex> lock(S().mu);
    AddDamageLocked(FindLocked(dst), drawn);
  }
  if (!OnUiThread()) WakeUi();
  return TRUE;
}

BOOL MirrorWindow(HWND dst, HWND src, const RECT& srcRect) {
  std::shared_ptr<Window> d = Get(dst);
  std::shared_ptr<Window> w = Get(src);
  if (!d || !w || d == w) return FALSE;
  const bool layered = Layered(*w);
  uint64_t seq;
  {
    std::lock_guard<std::mutex> lock(w->surface->mu);
    const SurfaceState& s = *w->surface;
    if (Empty(Intersect(srcRect, RECT{0, 0, s.width, s.height}))) return FALSE;
    seq = s.pictureSeq;
  }
  {
    // The picture it shows is still the one it would make.
    std::lock_guard<std::mutex> lock(d->surface->mu);
    const SurfaceState& m = *d->surface;
    if (m.video && m.video->width() == m.width && m.video->height() == m.height &&
        m.mirroredFrom.lock() == w->surface && m.mirroredSeq == seq && m.mirroredRect == srcRect) {
      return TRUE;
    }
  }
  const bool ok = ReplaceVideoFrame(
      dst, d->surface,
      [&](uint32_t* out, int dw, int dh) {
        // The source is read in place, never copied whole: its video frame
        // held (so that the player writes the next one elsewhere), its own
        // drawing, when it has any, under its lock.
        SurfaceState& s = *w->surface;
        std::unique_lock<std::mutex> lock(s.mu);
        const RECT r = Intersect(srcRect, RECT{0, 0, s.width, s.height});
        if (Empty(r)) return false;
        seq = s.pictureSeq;
        const int stride = s.width;
        std::shared_ptr<FrameBuffer> video = s.video;
        const bool drawing = !s.pixels.empty() && !s.ClearOver(r);
        if (video && !drawing) lock.unlock();
        if (video) {
          pixels::ScaleSmooth(out, dw, dw, dh, video->data(), stride, r.left, r.top, r.width(),
                              r.height(), false);
        } else {
          pixels::Fill(out, layered ? 0u : 0xFF000000u, static_cast<size_t>(dw) * dh);
        }
        if (!lock.owns_lock()) lock.lock();
        if (drawing && s.pictureSeq == seq) {
          pixels::ScaleSmooth(out, dw, dw, dh, s.pixels.data(), s.width, r.left, r.top, r.width(),
                              r.height(), video != nullptr || layered);
        }
        video.reset();  // under the lock: the player may write it from now on
        return true;
      },
      w->surface, &seq, srcRect);
  return ok ? TRUE : FALSE;
}

}  // namespace winsys
