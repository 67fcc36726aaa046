/*
 * Presents shared-memory frame buffers to X11 windows through MIT-SHM. Init accepts only a display
 * with the extension and a local name. Put first prunes segments whose buffers have died, then
 * gets or makes a per-window Target (visual, depth, GC) and a per-buffer Segment (an XImage over
 * the buffer's memory), and issues one put per clipped rectangle. A failed attach turns the
 * presenter off and withdraws shared frame buffers for good.
 */
#include "platform/winsys/xshm.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <cstring>

#include "platform/log/log.h"
#include "platform/winsys/internal.h"

namespace winsys::detail {

namespace {

// Written only by Record while it is the installed error handler; SegmentFor clears it before the
// attach and reads it after the sync. It is one value for the whole process.
int g_error = 0;
int Record(Display*, XErrorEvent* e) {
  g_error = e->error_code;
  return 0;
}

}  // namespace

struct XShmPresenter::Segment {
  std::weak_ptr<FrameBuffer> buffer;
  XShmSegmentInfo info{};
  XImage* image = nullptr;
  Visual* visual = nullptr;
};

XShmPresenter::XShmPresenter() = default;

bool XShmPresenter::Init(Display* dpy) {
  if (!dpy || !XShmQueryExtension(dpy)) return false;
  // Shared memory is shared only with a server on this machine.
  const char* name = DisplayString(dpy);
  // For example ":0.0" or "unix:0" passes, while "host:0" is refused.
  if (!name || !(name[0] == ':' || std::strncmp(name, "unix:", 5) == 0)) return false;
  m_dpy = dpy;
  m_working = true;
  UseSharedFrameBuffers(true);
  return true;
}

XShmPresenter::~XShmPresenter() {
  if (!m_dpy) return;
  UseSharedFrameBuffers(false);
  for (auto& [serial, s] : m_segments) {
    XShmDetach(m_dpy, &s->info);
    // XDestroyImage frees data and obdata when they are set, but here they point into the buffer's
    // shared memory and at the Segment's own info, so both are cleared first.
    s->image->data = nullptr;
    s->image->obdata = nullptr;
    XDestroyImage(s->image);
  }
  for (auto& [w, t] : m_targets) {
    if (t.gc) XFreeGC(m_dpy, t.gc);
  }
  XSync(m_dpy, False);
}

XShmPresenter::Target* XShmPresenter::TargetFor(::Window window) {
  auto it = m_targets.find(window);
  if (it != m_targets.end()) return &it->second;
  // The record is made before the query, so a window whose attributes cannot be read or whose
  // visual does not fit keeps an unusable Target and is not queried again.
  Target& t = m_targets[window];
  XWindowAttributes a;
  if (!XGetWindowAttributes(m_dpy, window, &a)) return &t;
  // The surface's words as they are: 0x00RRGGBB in 32 bits.
  XVisualInfo want;
  want.visualid = XVisualIDFromVisual(a.visual);
  int n = 0;
  XVisualInfo* info = XGetVisualInfo(m_dpy, VisualIDMask, &want, &n);
  const bool rgb = info && n > 0 && info->red_mask == 0xFF0000 && info->green_mask == 0xFF00 &&
                   info->blue_mask == 0xFF && (a.depth == 24 || a.depth == 32);
  if (info) XFree(info);
  if (!rgb) {
    VLOG_INFO("window %lu is not 32-bit RGB (depth %d): its pictures are copied",
              static_cast<unsigned long>(window), a.depth);
    return &t;
  }
  t.visual = a.visual;
  t.depth = a.depth;
  t.gc = XCreateGC(m_dpy, window, 0, nullptr);
  t.usable = t.gc != nullptr;
  return &t;
}

XShmPresenter::Segment* XShmPresenter::SegmentFor(const std::shared_ptr<FrameBuffer>& buffer,
                                                  const Target& target) {
  auto it = m_segments.find(buffer->serial());
  // A cached segment is reused only for the same visual, since its XImage is built for one;
  // otherwise it is detached and rebuilt.
  if (it != m_segments.end() && it->second->visual == target.visual) return it->second.get();
  if (it != m_segments.end()) {
    XShmDetach(m_dpy, &it->second->info);
    it->second->image->data = nullptr;
    it->second->image->obdata = nullptr;
    XDestroyImage(it->second->image);
    m_segments.erase(it);
  }
  auto s = std::make_unique<Segment>();
  s->buffer = buffer;
  s->visual = target.visual;
  s->info.shmid = buffer->shmId();
  s->info.shmaddr = reinterpret_cast<char*>(buffer->data());
  s->info.readOnly = True;
  s->image = XShmCreateImage(m_dpy, target.visual, static_cast<unsigned>(target.depth), ZPixmap,
                             nullptr, &s->info, static_cast<unsigned>(buffer->width()),
                             static_cast<unsigned>(buffer->height()));
  if (!s->image) return nullptr;
  // The image must match the buffer byte for byte: 32 bits per pixel, little-endian, rows packed
  // with no padding (width 640 gives 2560 bytes per line).
  if (s->image->bits_per_pixel != 32 || s->image->bytes_per_line != buffer->width() * 4 ||
      s->image->byte_order != LSBFirst) {
    XDestroyImage(s->image);
    return nullptr;
  }
  s->image->data = s->info.shmaddr;
  // The first attach may fail on a server that cannot reach our memory.
  XSync(m_dpy, False);
  g_error = 0;
  auto previous = XSetErrorHandler(Record);
  XShmAttach(m_dpy, &s->info);
  XSync(m_dpy, False);
  XSetErrorHandler(previous);
  if (g_error != 0) {
    VLOG_WARN("the X server cannot attach shared memory (error %d): pictures are copied", g_error);
    s->image->data = nullptr;
    s->image->obdata = nullptr;
    XDestroyImage(s->image);
    // With m_working false, every later Put returns false at once.
    m_working = false;
    UseSharedFrameBuffers(false);
    return nullptr;
  }
  Segment* out = s.get();
  m_segments[buffer->serial()] = std::move(s);
  return out;
}

void XShmPresenter::Prune() {
  for (auto it = m_segments.begin(); it != m_segments.end();) {
    // A segment lives as long as some shared_ptr to its buffer does.
    if (!it->second->buffer.expired()) {
      ++it;
      continue;
    }
    XShmDetach(m_dpy, &it->second->info);
    it->second->image->data = nullptr;
    it->second->image->obdata = nullptr;
    XDestroyImage(it->second->image);
    it = m_segments.erase(it);
  }
}

bool XShmPresenter::Put(::Window window, const std::shared_ptr<FrameBuffer>& buffer,
                        const std::vector<RECT>& rects, LONG ox, LONG oy) {
  if (!m_working || !buffer || buffer->shmId() < 0) return false;
  Prune();
  Target* t = TargetFor(window);
  if (!t->usable) return false;
  Segment* s = SegmentFor(buffer, *t);
  if (!s) return false;
  for (const RECT& r : rects) {
    // The source rectangle is in buffer coordinates and the destination is shifted by (-ox, -oy):
    // rect {10, 10, 20, 20} with ox 5 and oy 0 lands at window (5, 10).
    const RECT c = Intersect(r, RECT{0, 0, buffer->width(), buffer->height()});
    if (Empty(c)) continue;
    // False asks for no completion event, so the caller learns the server is done only through
    // Sync.
    XShmPutImage(m_dpy, window, t->gc, s->image, c.left, c.top, c.left - ox, c.top - oy,
                 static_cast<unsigned>(c.width()), static_cast<unsigned>(c.height()), False);
  }
  return true;
}

void XShmPresenter::Sync() {
  if (m_dpy) XSync(m_dpy, False);
}

void XShmPresenter::Forget(::Window window) {
  auto it = m_targets.find(window);
  if (it == m_targets.end()) return;
  // Segments are kept by buffer, not by window, so they stay.
  if (it->second.gc) XFreeGC(m_dpy, it->second.gc);
  m_targets.erase(it);
}

}  // namespace winsys::detail
