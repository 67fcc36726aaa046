// Composition: per target (a monitor, or a foreign window hosting our
// children) the visible windows are drawn bottom to top into the target's
// picture, only inside the rectangle that changed since the last turn.
// Where the top-most window alone covers the target with opaque pixels, as
// a full-screen wallpaper does, its pixels are presented as they are; so is
// the video frame of a window that covers the target, wherever the windows
// above it are clear (a video under the user interface): only what they
// draw over it is composed. The picture is left behind there (stale) and
// brought up to date only when it is captured. Here are the turn, its
// targets and their captures; compose.cpp composes a rectangle, and
// over_video.cpp presents over a video frame.

#include <cairo.h>

#include <climits>
#include <map>

#include "platform/log/log.h"
#include "platform/display/display.h"
#include "platform/winsys/compositor.h"
#include "platform/winsys/pixels.h"

namespace winsys {

using namespace detail;

namespace {

struct Compositor {
  std::mutex mu;
  std::vector<Target> targets;
  ComposeStats stats;
  bool presentedSinceStart = false;
  std::vector<std::function<void()>> afterFirstPresent;
};

Compositor& C() {
  static Compositor* c = new Compositor();
  return *c;
}

void CollectLocked(const std::vector<HWND>& list, LONG ox, LONG oy, const RECT& clip,
                   std::vector<Layer>* out) {
  for (HWND h : list) {
    Window* w = FindLocked(h);
    if (!w || !w->visible || w->iconic) continue;
    const RECT r = Offset(w->rect, ox, oy);
    const RECT c = Intersect(r, clip);
    if (Empty(c)) continue;  // its children are clipped to it as well
    out->push_back(Layer{w->surface, r, c, (w->exStyle & WS_EX_LAYERED) != 0});
    CollectLocked(w->children, r.left, r.top, c, out);
  }
}

// The top-most window when it alone covers the target: a layered window
// exactly the target's rectangle. Null otherwise.
const Layer* CoveringLayer(const Target& t, const std::vector<Layer>& layers) {
  const Layer* top = nullptr;
  for (const Layer& l : layers) {
    if (!Empty(Intersect(l.clip, t.view.rect))) top = &l;
  }
  if (!top || !top->layered || top->rect != t.view.rect || !Covers(top->clip, t.view.rect)) {
    return nullptr;
  }
  return top;
}

// True when nothing but black lies beneath the covering window: the windows
// under it were never drawn into and show no video (opaque black or
// transparent over the black of the target).
bool BlackBeneath(const Target& t, const std::vector<Layer>& layers, const Layer* top) {
  for (const Layer& l : layers) {
    if (&l == top) break;
    if (Empty(Intersect(l.clip, t.view.rect))) continue;
    std::lock_guard<std::mutex> lock(l.surface->mu);
    if (!l.surface->pixels.empty() || l.surface->video) return false;
  }
  return true;
}

// True when that window's surface (locked) is the picture: the target's size,
// without video, and opaque in every tile or over black alone (premultiplied
// pixels over black are their own colours: only their alpha is not yet 255).
bool IsPicture(const Target& t, const SurfaceState& s, bool blackBeneath) {
  return s.width == t.width() && s.height == t.height() && !s.pixels.empty() && !s.video &&
         (blackBeneath || s.OpaqueOver(RECT{0, 0, s.width, s.height}));
}

bool SameView(const TargetView& a, const TargetView& b) {
  return a.foreign == b.foreign && a.rect == b.rect && a.active == b.active;
}

}  // namespace

namespace detail {

void ResetCompositor() {
  std::vector<std::function<void()>> dropped;
  std::lock_guard<std::mutex> lock(C().mu);
  C().targets.clear();
  C().presentedSinceStart = false;
  dropped.swap(C().afterFirstPresent);
}

}  // namespace detail

namespace {

// The visible windows by root (null: the screen), bottom to top, and the
// foreign windows' targets. Lock held.
void CollectLayersLocked(std::map<HWND, std::vector<Layer>>* layers, std::vector<TargetView>* views) {
  CollectLocked(S().zorder, 0, 0, RECT{INT_MIN / 2, INT_MIN / 2, INT_MAX / 2, INT_MAX / 2},
                &(*layers)[nullptr]);
  for (auto& [key, w] : S().windows) {
    if (!w->foreign || w->children.empty() || Empty(w->rect)) continue;
    const RECT area{0, 0, w->rect.width(), w->rect.height()};
    std::vector<Layer>& list = (*layers)[w->handle];
    CollectLocked(w->children, 0, 0, area, &list);
    if (views) views->push_back(TargetView{w->handle, area, !list.empty(), area});
  }
}

// Recomposes what changed and presents it; hands over in *due what waited
// for the first present, once there has been one.
void ComposeTargets(std::vector<std::function<void()>>* due) {
  const std::vector<display::Monitor> monitors = display::Monitors();
  std::vector<Damage> damage;
  bool full;
  std::vector<TargetView> views;
  std::map<HWND, std::vector<Layer>> layers;  // by root; null: the screen
  Presenter* presenter;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    if (!S().started) return;
    presenter = S().presenter.get();
    damage.swap(S().damage);
    full = S().fullDamage;
    S().fullDamage = false;
    for (const display::Monitor& m : monitors) views.push_back(TargetView{nullptr, m.rect, false, RECT{}});
    CollectLayersLocked(&layers, &views);
  }
  for (TargetView& v : views) {
    if (v.foreign) continue;
    for (const Layer& l : layers[nullptr]) v.shown = Union(v.shown, Intersect(l.clip, v.rect));
    v.active = !Empty(v.shown);
  }

  std::lock_guard<std::mutex> lock(C().mu);
  bool changed = views.size() != C().targets.size();
  for (size_t i = 0; !changed && i < views.size(); ++i) {
    changed = !SameView(views[i], C().targets[i].view);
  }
  std::vector<bool> fullTarget(views.size(), full);
  // A presenter that sizes its windows to what is shown gets a new window
  // where that changed, and the whole picture for it.
  bool shownChanged = false;
  for (size_t i = 0; i < views.size(); ++i) {
    const bool differs = i >= C().targets.size() || views[i].shown != C().targets[i].view.shown;
    if (!differs) continue;
    shownChanged = true;
    if (presenter && presenter->FollowsShown()) fullTarget[i] = true;
  }
  if (!changed && shownChanged) {
    for (size_t i = 0; i < views.size(); ++i) C().targets[i].view.shown = views[i].shown;
    if (presenter && presenter->FollowsShown()) presenter->SetTargets(views);
  }
  if (changed) {
    std::vector<Target> next(views.size());
    for (size_t i = 0; i < views.size(); ++i) {
      next[i].view = views[i];
      bool kept = false;
      for (Target& old : C().targets) {
        if (SameView(old.view, views[i]) && old.frame) {
          next[i].frame.swap(old.frame);
          next[i].stale = old.stale;
          kept = true;
          break;
        }
      }
      if (!kept) fullTarget[i] = true;
    }
    C().targets.swap(next);
    if (presenter) presenter->SetTargets(views);
  }
  for (size_t i = 0; i < C().targets.size(); ++i) {
    Target& t = C().targets[i];
    if (!t.view.active) continue;
    Parts parts;
    if (fullTarget[i]) {
      parts.Reset(t.view.rect);
    } else {
      for (const Damage& x : damage) {
        if (x.root == t.view.foreign) parts.Add(Intersect(x.rect, t.view.rect));
      }
    }
    if (parts.empty()) continue;
    const std::vector<Layer>& list = layers[t.view.foreign];
    auto local = [&t](const RECT& r) { return Offset(r, -t.view.rect.left, -t.view.rect.top); };
    auto localParts = [&] {
      std::vector<RECT> out;
      for (const RECT& r : parts.rects()) out.push_back(local(r));
      return out;
    };
    bool presented = false;
    const Layer* cover = presenter ? CoveringLayer(t, list) : nullptr;
    if (cover) {
      const bool black = BlackBeneath(t, list, cover);
      // Checked and presented under the surface's lock, so that no painter
      // changes it in between.
      SurfaceState& s = *cover->surface;
      std::lock_guard<std::mutex> surfaceLock(s.mu);
      if (IsPicture(t, s, black)) {
        presenter->Present(i, t.width(), t.height(),
                           {PresentPart{s.pixels.data(), s.width, localParts(), nullptr}});
        t.stale = Union(t.stale, parts.Bounds());
        C().stats.direct++;
        for (const RECT& r : parts.rects()) {
          C().stats.composedPixels += static_cast<uint64_t>(r.width()) * r.height();
        }
        presented = true;
      }
    }
    if (!presented && presenter) presented = PresentOverVideo(t, i, list, parts, presenter, &C().stats);
    if (!presented) {
      if (!t.frame) {
        if (!t.EnsureFrame()) continue;
        parts.Reset(t.view.rect);
      }
      for (const RECT& r : parts.rects()) ComposeRect(t, r, list);
      for (const RECT& r : parts.rects()) {
        if (Covers(r, t.stale)) t.stale = RECT{};
      }
      for (const RECT& r : parts.rects()) {
        C().stats.composedPixels += static_cast<uint64_t>(r.width()) * r.height();
      }
      if (presenter) {
        presenter->Present(i, t.width(), t.height(),
                           {PresentPart{t.frame->data(), t.width(), localParts(), t.frame}});
      }
    }
    C().stats.composes++;
    C().stats.lastRect = local(parts.Bounds());
    if (presenter) C().stats.presents++;
    if (presenter) C().presentedSinceStart = true;
  }
  if (C().presentedSinceStart) due->swap(C().afterFirstPresent);
}

}  // namespace

namespace detail {

void ComposeIdle() {
  std::vector<std::function<void()>> due;
  ComposeTargets(&due);
  for (auto& done : due) done();
}

}  // namespace detail

void ComposeNow() { ComposeIdle(); }

namespace {

// The target's picture, brought up to date first where what was presented
// came from a window's pixels or video frame. C().mu held.
BOOL CaptureTarget(Target& t, std::map<HWND, std::vector<Layer>>& layers, Image* out) {
  if (!Empty(t.stale) && t.EnsureFrame()) {
    const RECT stale = Intersect(t.stale, t.view.rect);
    if (!Empty(stale)) ComposeRect(t, stale, layers[t.view.foreign]);
    t.stale = RECT{};
  }
  out->width = t.width();
  out->height = t.height();
  if (!t.frame) {
    out->pixels.assign(static_cast<size_t>(out->width) * out->height, kBlack);
  } else {
    out->pixels.assign(t.frame->data(), t.frame->data() + t.frame->size());
  }
  return TRUE;
}

// The target that pick chooses among them (null: none).
template <typename Pick>
BOOL Capture(Pick pick, Image* out) {
  std::map<HWND, std::vector<Layer>> layers;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    CollectLayersLocked(&layers, nullptr);
  }
  std::lock_guard<std::mutex> lock(C().mu);
  Target* t = pick(C().targets);
  return t ? CaptureTarget(*t, layers, out) : FALSE;
}

}  // namespace

BOOL CaptureMonitor(int index, Image* out) {
  if (!out || index < 0) return FALSE;
  return Capture(
      [index](std::vector<Target>& targets) -> Target* {
        int seen = 0;
        for (Target& t : targets) {
          if (t.view.foreign) continue;
          if (seen++ == index) return &t;
        }
        return nullptr;
      },
      out);
}

BOOL CaptureForeign(HWND foreign, Image* out) {
  if (!out || !foreign) return FALSE;
  return Capture(
      [foreign](std::vector<Target>& targets) -> Target* {
        for (Target& t : targets) {
          if (t.view.foreign == foreign) return &t;
        }
        return nullptr;
      },
      out);
}

bool SavePng(const Image& image, const std::string& path) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height) {
    VLOG_ERROR("no picture to save, path = %s", path.c_str());
    return false;
  }
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(image.pixels.data())),
      CAIRO_FORMAT_ARGB32, image.width, image.height, image.width * 4);
  cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    VLOG_ERROR("write png failed, path = %s, error = %s", path.c_str(),
              cairo_status_to_string(status));
    return false;
  }
  return true;
}

void AfterFirstPresent(std::function<void()> done) {
  {
    std::lock_guard<std::mutex> lock(C().mu);
    if (!C().presentedSinceStart) {
      C().afterFirstPresent.push_back(std::move(done));
      return;
    }
  }
  done();
}

ComposeStats GetComposeStats() {
  std::lock_guard<std::mutex> lock(C().mu);
  return C().stats;
}

}  // namespace winsys
