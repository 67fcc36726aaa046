/*
 * Hosts a window without a screen, on an in-memory cairo surface. Install or InstallShared
 * registers a factory that makes one host per window; the hosts are owned by a static list until
 * the next install or Reset. Invalidate only records clipped rectangles. Nothing is painted until
 * PaintPending sends a paint message, and BeginPaint hands out the surface only during that
 * message.
 */
#include "platform/ui/headless_host.h"

#include <cstring>

#include "platform/pixmem/pixmem.h"
#include "platform/nbase/thread.h"

namespace ui {

namespace {

std::vector<std::unique_ptr<HeadlessHost>>& hosts() {
  static std::vector<std::unique_ptr<HeadlessHost>> list;
  return list;
}

// Each host takes the next value, so hosts made in one process get distinct handles for ForHandle
// to match.
uintptr_t g_nextHandle = 0x1000;

}  // namespace

HeadlessHost::HeadlessHost(Window* window, int width, int height)
    : m_window(window),
      m_hwnd(reinterpret_cast<HWND>(g_nextHandle++)),
      m_surface(pixmem::CreateImageSurface(CAIRO_FORMAT_ARGB32, width, height)),
      m_alive(std::make_shared<bool>(true)) {}

HeadlessHost::HeadlessHost(Window* window, cairo_surface_t* surface)
    : m_window(window),
      m_hwnd(reinterpret_cast<HWND>(g_nextHandle++)),
      m_surface(cairo_surface_reference(surface)),
      m_alive(std::make_shared<bool>(true)) {}

HeadlessHost::~HeadlessHost() {
  *m_alive = false;
  cairo_surface_destroy(m_surface);
}

void HeadlessHost::Invalidate(const RECT& rc) {
  if (m_destroyed) return;
  RECT client{0, 0, cairo_image_surface_get_width(m_surface),
              cairo_image_surface_get_height(m_surface)};
  RECT r = RectIntersect(rc, client);
  if (RectEmpty(r)) return;
  // Every clipped request is logged, while only their union is painted next.
  m_log.push_back(r);
  m_pending = RectUnion(m_pending, r);
}

void HeadlessHost::PostMessage(UINT message, WPARAM w, LPARAM l) {
  // The task holds only a weak reference, so once the host is gone the message is dropped instead
  // of reaching freed memory.
  std::weak_ptr<bool> alive = m_alive;
  nbase::ThreadManager::PostTask(0, [this, alive, message, w, l] {
    auto a = alive.lock();
    if (a && *a && !m_destroyed) Send(message, w, l);
  });
}

void HeadlessHost::Destroy() {
  if (m_destroyed) return;
  // The window gets kDestroy through Send while m_window is still set, then kNcDestroy directly,
  // because clearing m_window makes every later Send return 0.
  Send(msg::kDestroy);
  m_destroyed = true;
  Window* w = m_window;
  m_window = nullptr;
  w->HandleMessage(msg::kNcDestroy, 0, 0);
}

LRESULT HeadlessHost::Send(UINT message, WPARAM w, LPARAM l) {
  if (!m_window) return 0;
  return m_window->HandleMessage(message, w, l);
}

SIZE HeadlessHost::ClientSize() const {
  return SIZE{cairo_image_surface_get_width(m_surface), cairo_image_surface_get_height(m_surface)};
}

cairo_surface_t* HeadlessHost::BeginPaint(RECT* paintRect) {
  if (m_destroyed || RectEmpty(m_painting)) return nullptr;
  *paintRect = m_painting;
  return m_surface;
}

RECT HeadlessHost::PaintPending() {
  RECT r = m_pending;
  m_pending = RECT{0, 0, 0, 0};
  if (RectEmpty(r) || !m_window) return r;
  // BeginPaint hands out the surface only while this rectangle is set, that is, during the paint
  // message.
  m_painting = r;
  Send(msg::kPaint);
  m_painting = RECT{0, 0, 0, 0};
  return r;
}

uint32_t HeadlessHost::Pixel(int x, int y) const {
  cairo_surface_flush(m_surface);
  const unsigned char* data = cairo_image_surface_get_data(m_surface);
  int stride = cairo_image_surface_get_stride(m_surface);
  uint32_t v;
  std::memcpy(&v, data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4, 4);
  return v;
}

void HeadlessHost::Install(int width, int height) {
  // Clearing the list destroys the hosts of earlier installs.
  hosts().clear();
  SetWindowHostFactory([width, height](Window* window, const WindowCreateParams&) {
    hosts().push_back(std::make_unique<HeadlessHost>(window, width, height));
    return hosts().back().get();
  });
}

void HeadlessHost::InstallShared(cairo_surface_t* surface) {
  hosts().clear();
  SetWindowHostFactory([surface](Window* window, const WindowCreateParams&) {
    hosts().push_back(std::make_unique<HeadlessHost>(window, surface));
    return hosts().back().get();
  });
}

void HeadlessHost::Reset() {
  SetWindowHostFactory(nullptr);
  hosts().clear();
}

HeadlessHost* HeadlessHost::ForWindow(const Window* window) {
  for (auto& h : hosts()) {
    // A null window matches nothing, including a destroyed host whose m_window was cleared.
    if (h->m_window == window && window) return h.get();
  }
  return nullptr;
}

HeadlessHost* HeadlessHost::ForHandle(HWND hwnd) {
  for (auto& h : hosts()) {
    if (h->m_hwnd == hwnd) return h.get();
  }
  return nullptr;
}

}  // namespace ui
