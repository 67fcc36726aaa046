// The on-screen presenter: one borderless SDL window per monitor that shows
// something of ours, over the bounds of what it shows there (the whole
// monitor for the screensaver, the box alone for a message box), or the
// foreign X11 window of the preview, drawn from shared memory that the X
// server reads straight from (or, where it cannot, through SDL's window
// surfaces);
// SDL's input events become window messages and its displays become the
// monitor layout.

#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>

#include "platform/log/log.h"
#include "platform/display/display.h"
#include "platform/sdl/sdl.h"
#include "platform/winsys/internal.h"
#include "platform/winsys/xshm.h"

namespace winsys::detail {

namespace {

// SDL's calls, set before the presenter starts.
const sdl::Api* g_sdl = nullptr;

struct Output {
  TargetView view;
  SDL_Window* window = nullptr;
  ::Window xid = 0;  // its X window, when on X
  bool foreign = false;
  POINT lastMouse;
};

int g_xError = 0;
int RecordXError(Display*, XErrorEvent* e) {
  g_xError = e->error_code;
  return 0;
}

// Xlib's default handler ends the process; a foreign window that vanishes
// under us (the preview's host closing it) must not.
int LogXError(Display*, XErrorEvent* e) {
  VLOG_WARN("X error %d on request %d", e->error_code, e->request_code);
  return 0;
}

// Runs Xlib calls with errors recorded instead of ending the process (a
// wrong "/p" number must not kill us). True when no error happened.
template <typename Fn>
bool GuardedX(Display* dpy, Fn fn) {
  XSync(dpy, False);
  g_xError = 0;
  auto previous = XSetErrorHandler(RecordXError);
  fn();
  XSync(dpy, False);
  XSetErrorHandler(previous);
  return g_xError == 0;
}

WPARAM KeyToVk(SDL_Keycode key) {
  if (key >= SDLK_a && key <= SDLK_z) return 'A' + (key - SDLK_a);
  if (key >= SDLK_0 && key <= SDLK_9) return '0' + (key - SDLK_0);
  if (key >= SDLK_F1 && key <= SDLK_F12) return VK_F1 + (key - SDLK_F1);
  switch (key) {
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    case SDLK_RETURN: return VK_RETURN;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_UP: return VK_UP;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_DELETE: return VK_DELETE;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return VK_CONTROL;
    case SDLK_LALT:
    case SDLK_RALT: return VK_MENU;
    default: return VK_OEM;
  }
}

WPARAM MouseKeys(Uint32 state) {
  WPARAM keys = 0;
  if (state & SDL_BUTTON_LMASK) keys |= MK_LBUTTON;
  if (state & SDL_BUTTON_RMASK) keys |= MK_RBUTTON;
  if (state & SDL_BUTTON_MMASK) keys |= MK_MBUTTON;
  const SDL_Keymod mod = g_sdl->GetModState();
  if (mod & KMOD_SHIFT) keys |= MK_SHIFT;
  if (mod & KMOD_CTRL) keys |= MK_CONTROL;
  return keys;
}

class SdlPresenter : public Presenter {
 public:
  bool Init() {
    g_sdl->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    g_sdl->SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // Our pictures are composed on the CPU and copied into the window's
    // shared-memory surface; without this SDL would make a trial OpenGL
    // context for every window surface it creates, only to learn that.
    g_sdl->SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Before SDL starts, so that the handler SDL restores when it ends (with
    // requests for a vanished foreign window maybe still unanswered) is this
    // one and not Xlib's default, which ends the process.
    XSetErrorHandler(LogXError);
    if (g_sdl->InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
      VLOG_ERROR("SDL video init failed: %s", g_sdl->GetError());
      return false;
    }
    XSetErrorHandler(LogXError);
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // A hidden window of our own gives the X connection that the idle wait
    // sleeps on.
    m_anchor = g_sdl->CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (m_anchor && g_sdl->GetWindowWMInfo(m_anchor, &info) && info.subsystem == SDL_SYSWM_X11) {
      m_display = info.info.x11.display;
    }
    if (m_display) {
      auto shm = std::make_unique<XShmPresenter>();
      if (shm->Init(m_display)) {
        m_shm = std::move(shm);
      } else {
        VLOG_INFO("no shared memory with the X server: pictures are copied to it");
      }
    }
    if (!WaitsOnX()) {
      VLOG_WARN("no X connection to wait on, SDL's own wait is used");
      m_wakeEvent = g_sdl->RegisterEvents(1);
    }
    // X's own events, to see a foreign window (the preview's host) destroyed.
    g_sdl->EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    RefreshLayout();
    display::SetProvider([this] {
      std::lock_guard<std::mutex> lock(m_layoutMutex);
      return m_layout;
    });
    VLOG_INFO("SDL presenter on %s, %d display(s)", g_sdl->GetCurrentVideoDriver(),
             g_sdl->GetNumVideoDisplays());
    return true;
  }

  ~SdlPresenter() override {
    display::SetProvider(nullptr);
    // A foreign window's wrapper goes once, and only while the window is
    // there: one that vanished (the preview's host closed it) is left alone,
    // so no request names it any more.
    XSetErrorHandler(LogXError);
    m_shm.reset();
    for (Output& o : m_outputs) {
      if (o.window && !o.foreign) g_sdl->DestroyWindow(o.window);
    }
    for (auto& [h, w] : m_foreignWindows) g_sdl->DestroyWindow(w);
    if (m_display) XSync(m_display, False);  // errors of a vanished window, to our handler
    if (m_anchor) g_sdl->DestroyWindow(m_anchor);
    g_sdl->QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    if (m_wakeFd >= 0) close(m_wakeFd);
  }

  PresenterKind kind() const override { return PresenterKind::kSdl; }
  bool FollowsShown() const override { return true; }

  // Sleeps on the X connection and the wake-up until either has something
  // or the timeout passes. SDL's own wait polls every millisecond when it
  // has no shown window to wake, and queues an event each time it does.
  void Wait(std::optional<nbase::TimeDelta> timeout) override {
    if (!WaitsOnX()) {
      if (timeout) {
        g_sdl->WaitEventTimeout(nullptr, static_cast<int>(std::min<int64_t>(timeout->count(), INT32_MAX)));
      } else {
        g_sdl->WaitEvent(nullptr);
      }
      return;
    }
    // What X sent already is read first (the loop turn pumped it just now,
    // unless something waits without a turn); anything in SDL's queue is
    // work. The flush also moves what the connection has read into Xlib's
    // queue, so that the count below sees it.
    if (!m_pumped) g_sdl->PumpEvents();
    m_pumped = false;
    if (g_sdl->PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) return;
    XFlush(m_display);
    if (XEventsQueued(m_display, QueuedAlready) > 0) return;
    pollfd fds[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    const int ms = timeout ? static_cast<int>(std::min<int64_t>(timeout->count(), INT32_MAX)) : -1;
    poll(fds, 2, ms);
    uint64_t count;
    [[maybe_unused]] ssize_t n = read(m_wakeFd, &count, sizeof count);
  }

  void Wakeup() override {
    if (WaitsOnX()) {
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t n = write(m_wakeFd, &one, sizeof one);
      return;
    }
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = m_wakeEvent;
    g_sdl->PushEvent(&e);
  }

  bool PumpEvents() override {
    bool any = false;
    SDL_Event e;
    m_pumped = true;
    while (g_sdl->PollEvent(&e)) {
      if (e.type == m_wakeEvent) continue;
      switch (e.type) {
        case SDL_DISPLAYEVENT:
          RefreshLayout();
          break;
        case SDL_WINDOWEVENT:
          OnWindowEvent(e.window);
          break;
        case SDL_SYSWMEVENT:
          any |= OnSystemEvent(e.syswm);
          break;
        case SDL_MOUSEMOTION:
          any |= Mouse(e.motion.windowID, WM_MOUSEMOVE, e.motion.x, e.motion.y,
                       MouseKeys(e.motion.state), 0);
          break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
          const bool down = e.type == SDL_MOUSEBUTTONDOWN;
          const bool twice = down && e.button.clicks >= 2;
          UINT msg = 0;
          if (e.button.button == SDL_BUTTON_LEFT) {
            msg = twice ? WM_LBUTTONDBLCLK : down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
          } else if (e.button.button == SDL_BUTTON_RIGHT) {
            msg = twice ? WM_RBUTTONDBLCLK : down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
          } else if (e.button.button == SDL_BUTTON_MIDDLE) {
            msg = twice ? WM_MBUTTONDBLCLK : down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
          }
          if (msg) {
            any |= Mouse(e.button.windowID, msg, e.button.x, e.button.y,
                         MouseKeys(g_sdl->GetMouseState(nullptr, nullptr)), 0);
          }
          break;
        }
        case SDL_MOUSEWHEEL: {
          Output* o = Find(e.wheel.windowID);
          if (o) {
            any |= Mouse(e.wheel.windowID, WM_MOUSEWHEEL, o->lastMouse.x, o->lastMouse.y,
                         MouseKeys(g_sdl->GetMouseState(nullptr, nullptr)), e.wheel.y * 120);
          }
          break;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
          const bool down = e.type == SDL_KEYDOWN;
          const WPARAM vk = KeyToVk(e.key.keysym.sym);
          const bool alt = (e.key.keysym.mod & KMOD_ALT) != 0 || vk == VK_MENU || vk == VK_F10;
          const UINT msg = alt ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
          LPARAM lParam = 1;
          if (e.key.repeat) lParam |= LPARAM(1) << 30;
          if (!down) lParam |= (LPARAM(1) << 30) | (LPARAM(1) << 31);
          any |= InjectKey(msg, vk, lParam) != nullptr;
          break;
        }
        default:
          break;
      }
    }
    return any;
  }

  void SetTargets(const std::vector<TargetView>& targets) override {
    std::vector<Output> next(targets.size());
    for (size_t i = 0; i < targets.size(); ++i) {
      const TargetView& v = targets[i];
      next[i].view = v;
      next[i].foreign = v.foreign != nullptr;
      if (!v.active) continue;
      if (v.foreign) {
        next[i].window = ForeignWindow(v.foreign);
        continue;
      }
      for (Output& old : m_outputs) {
        if (old.window && !old.foreign && old.view.shown == v.shown) {
          next[i].window = old.window;
          old.window = nullptr;
          break;
        }
      }
      if (!next[i].window) {
        next[i].window = g_sdl->CreateWindow("", v.shown.left + m_origin.x, v.shown.top + m_origin.y,
                                          v.shown.width(), v.shown.height(),
                                          SDL_WINDOW_BORDERLESS | SDL_WINDOW_SHOWN |
                                              SDL_WINDOW_SKIP_TASKBAR);
        if (!next[i].window) VLOG_ERROR("SDL window failed: %s", g_sdl->GetError());
      }
      if (next[i].window) g_sdl->RaiseWindow(next[i].window);
    }
    for (Output& o : next) o.xid = XWindowOf(o.window);
    for (Output& old : m_outputs) {
      if (old.window && !old.foreign) {
        if (m_shm) m_shm->Forget(old.xid);
        g_sdl->DestroyWindow(old.window);
      }
    }
    m_outputs.swap(next);
  }

  void Present(size_t index, int width, int height, const std::vector<PresentPart>& parts) override {
    if (index >= m_outputs.size() || !m_outputs[index].window) return;
    // The window shows the part `shown` of the target.
    const Output& o = m_outputs[index];
    const LONG ox = o.view.shown.left - o.view.rect.left;
    const LONG oy = o.view.shown.top - o.view.rect.top;
    const RECT inside{ox, oy, std::min<LONG>(width, ox + o.view.shown.width()),
                      std::min<LONG>(height, oy + o.view.shown.height())};
    std::vector<const PresentPart*> copied;
    bool put = false;
    for (const PresentPart& part : parts) {
      std::vector<RECT> rects;
      for (const RECT& r : part.rects) {
        const RECT d = Intersect(r, inside);
        if (!Empty(d)) rects.push_back(d);
      }
      if (rects.empty()) continue;
      // The X server reads shared memory where it lies; and as the window
      // is opaque, the alpha the pixels may still hold does not show.
      if (m_shm && o.xid && !o.foreign && part.buffer &&
          part.buffer->width() == width && part.buffer->height() == height &&
          m_shm->Put(o.xid, part.buffer, rects, ox, oy)) {
        put = true;
        continue;
      }
      copied.push_back(&part);
    }
    // Once the server has read them, the buffers may be written again.
    if (put) m_shm->Sync();
    if (copied.empty()) return;
    SDL_Surface* surface = g_sdl->GetWindowSurface(o.window);
    if (!surface) return;
    std::vector<SDL_Rect> updated;
    g_sdl->LockSurface(surface);
    for (const PresentPart* part : copied) {
      for (const RECT& r : part->rects) {
        const RECT d = Intersect(r, RECT{ox, oy, std::min<LONG>(inside.right, ox + surface->w),
                                         std::min<LONG>(inside.bottom, oy + surface->h)});
        if (Empty(d)) continue;
        uint8_t* dst = static_cast<uint8_t*>(surface->pixels) + (d.top - oy) * surface->pitch +
                       (d.left - ox) * surface->format->BytesPerPixel;
        const uint32_t* src = part->pixels + static_cast<size_t>(d.top) * part->stride + d.left;
        // The picture is opaque; a window presented as it is may still hold
        // its alpha (over black), which the screen must not see.
        g_sdl->ConvertPixels(d.width(), d.height(), SDL_PIXELFORMAT_RGB888, src, part->stride * 4,
                             surface->format->format, dst, surface->pitch);
        updated.push_back(SDL_Rect{static_cast<int>(d.left - ox), static_cast<int>(d.top - oy),
                                   static_cast<int>(d.width()), static_cast<int>(d.height())});
      }
    }
    g_sdl->UnlockSurface(surface);
    // One update for them all: the display is synchronised once.
    if (!updated.empty()) {
      g_sdl->UpdateWindowSurfaceRects(o.window, updated.data(), static_cast<int>(updated.size()));
    }
  }

  // Asked on a connection of its own, so that a wrong number costs SDL's
  // connection nothing.
  bool ForeignExists(HWND h) override {
    if (m_foreignWindows.count(h)) return true;
    Display* probe = XOpenDisplay(nullptr);
    if (!probe) return false;
    XWindowAttributes attrs;
    bool exists = false;
    const ::Window xid = static_cast<::Window>(reinterpret_cast<uintptr_t>(h));
    GuardedX(probe, [&] { exists = XGetWindowAttributes(probe, xid, &attrs) != 0; });
    XCloseDisplay(probe);
    return exists;
  }

  std::string Resources() override {
    const char* resources = m_display ? XResourceManagerString(m_display) : nullptr;
    return resources ? resources : "";
  }

  bool ForeignSize(HWND h, SIZE* size) override {
    SDL_Window* w = ForeignWindow(h);
    if (!w) return false;
    int cx = 0, cy = 0;
    g_sdl->GetWindowSize(w, &cx, &cy);
    *size = SIZE{cx, cy};
    return true;
  }

 private:
  void RefreshLayout() {
    std::vector<display::Monitor> layout;
    const int n = g_sdl->GetNumVideoDisplays();
    SDL_Rect first{0, 0, 0, 0};
    for (int i = 0; i < n; ++i) {
      SDL_Rect b, u;
      if (g_sdl->GetDisplayBounds(i, &b) != 0) continue;
      if (g_sdl->GetDisplayUsableBounds(i, &u) != 0) u = b;
      if (layout.empty()) first = b;
      display::Monitor m;
      m.rect = RECT{b.x - first.x, b.y - first.y, b.x - first.x + b.w, b.y - first.y + b.h};
      m.work = RECT{u.x - first.x, u.y - first.y, u.x - first.x + u.w, u.y - first.y + u.h};
      m.primary = layout.empty();
      layout.push_back(m);
    }
    // Our windows' places are kept from the first display's corner: when
    // that moves (the first monitor unplugged or moved), each window moves
    // with it, so that it stays over the monitor its target names.
    const POINT origin{first.x, first.y};
    if (origin.x != m_origin.x || origin.y != m_origin.y) {
      for (const Output& o : m_outputs) {
        if (!o.window || o.foreign) continue;
        g_sdl->SetWindowPosition(o.window, o.view.shown.left + origin.x,
                                 o.view.shown.top + origin.y);
      }
    }
    m_origin = origin;
    std::lock_guard<std::mutex> lock(m_layoutMutex);
    m_layout = layout;
  }

  SDL_Window* ForeignWindow(HWND h) {
    auto it = m_foreignWindows.find(h);
    if (it != m_foreignWindows.end()) return it->second;
    const char* driver = g_sdl->GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "x11") != 0) {
      VLOG_ERROR("a foreign window needs X11, driver = %s", driver ? driver : "none");
      return nullptr;
    }
    const ::Window xid = static_cast<::Window>(reinterpret_cast<uintptr_t>(h));
    if (!ForeignExists(h)) {
      VLOG_ERROR("foreign window %lu does not exist", static_cast<unsigned long>(xid));
      return nullptr;
    }
    SDL_Window* w = g_sdl->CreateWindowFrom(reinterpret_cast<const void*>(xid));
    if (!w) {
      VLOG_ERROR("SDL_CreateWindowFrom failed: %s", g_sdl->GetError());
      return nullptr;
    }
    // Follow its resizes: structure events on the foreign window.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (g_sdl->GetWindowWMInfo(w, &info) && info.subsystem == SDL_SYSWM_X11) {
      Display* dpy = info.info.x11.display;
      GuardedX(dpy, [&] {
        XWindowAttributes a;
        if (XGetWindowAttributes(dpy, xid, &a)) {
          XSelectInput(dpy, xid, a.your_event_mask | StructureNotifyMask | ExposureMask);
        }
      });
    }
    m_foreignWindows[h] = w;
    return w;
  }

  bool OnSystemEvent(const SDL_SysWMEvent& e) {
    if (!e.msg || e.msg->subsystem != SDL_SYSWM_X11) return false;
    const XEvent& x = e.msg->msg.x11.event;
    if (x.type != DestroyNotify) return false;
    for (auto it = m_foreignWindows.begin(); it != m_foreignWindows.end(); ++it) {
      const HWND h = it->first;
      if (static_cast<::Window>(reinterpret_cast<uintptr_t>(h)) != x.xdestroywindow.window) {
        continue;
      }
      VLOG_INFO("foreign window %lu destroyed", static_cast<unsigned long>(x.xdestroywindow.window));
      // Let go of SDL's record of it now, while X's complaints about the dead
      // window still reach our handler, rather than at the end.
      SDL_Window* dead = it->second;
      m_foreignWindows.erase(it);
      for (Output& o : m_outputs) {
        if (o.window == dead) o.window = nullptr;
      }
      g_sdl->DestroyWindow(dead);
      if (m_display) XSync(m_display, False);
      ForeignWindowDestroyed(h);
      return true;
    }
    return false;
  }

  Output* Find(Uint32 windowId) {
    SDL_Window* w = g_sdl->GetWindowFromID(windowId);
    for (Output& o : m_outputs) {
      if (w && o.window == w) return &o;
    }
    return nullptr;
  }

  void OnWindowEvent(const SDL_WindowEvent& e) {
    SDL_Window* w = g_sdl->GetWindowFromID(e.windowID);
    if (!w) return;
    if (e.event == SDL_WINDOWEVENT_SIZE_CHANGED || e.event == SDL_WINDOWEVENT_RESIZED) {
      for (auto& [h, fw] : m_foreignWindows) {
        if (fw != w) continue;
        std::lock_guard<std::mutex> lock(S().mu);
        if (Window* f = FindLocked(h)) f->rect = RECT{0, 0, e.data1, e.data2};
      }
    }
    if (e.event == SDL_WINDOWEVENT_SIZE_CHANGED || e.event == SDL_WINDOWEVENT_RESIZED ||
        e.event == SDL_WINDOWEVENT_EXPOSED || e.event == SDL_WINDOWEVENT_SHOWN) {
      std::lock_guard<std::mutex> lock(S().mu);
      S().fullDamage = true;
    }
  }

  bool Mouse(Uint32 windowId, UINT msg, int x, int y, WPARAM keys, int wheel) {
    Output* o = Find(windowId);
    if (!o) return false;
    o->lastMouse = POINT{x, y};
    if (o->foreign) return InjectMouseForeign(o->view.foreign, msg, POINT{x, y}, keys, wheel) != nullptr;
    return InjectMouse(msg, POINT{o->view.shown.left + x, o->view.shown.top + y}, keys, wheel) != nullptr;
  }

  bool WaitsOnX() const { return m_display && m_wakeFd >= 0; }

  ::Window XWindowOf(SDL_Window* w) {
    if (!w) return 0;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!g_sdl->GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    return info.info.x11.window;
  }

  Uint32 m_wakeEvent = 0;  // without an X connection only
  bool m_pumped = false;   // PumpEvents ran since the last Wait
  int m_wakeFd = -1;
  SDL_Window* m_anchor = nullptr;
  Display* m_display = nullptr;  // SDL's connection
  std::unique_ptr<XShmPresenter> m_shm;  // null without shared memory
  std::vector<Output> m_outputs;
  std::map<HWND, SDL_Window*> m_foreignWindows;
  POINT m_origin{0, 0};
  std::mutex m_layoutMutex;
  std::vector<display::Monitor> m_layout;
};

}  // namespace

std::unique_ptr<Presenter> MakeSdlPresenter() {
  g_sdl = sdl::Load();
  if (!g_sdl) return nullptr;
  auto p = std::make_unique<SdlPresenter>();
  if (!p->Init()) return nullptr;
  return p;
}

}  // namespace winsys::detail
