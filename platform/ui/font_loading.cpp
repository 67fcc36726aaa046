#include "platform/ui/font_loading.h"

#include <pango/pangocairo.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/log/log.h"
#include "platform/ui/render_context.h"

namespace ui {
namespace {

struct Loading {
  std::mutex lock;
  std::thread loader;
  std::thread::id served;
  PangoFontMap* fontMap = nullptr;  // the loader's, once it has ended
  std::atomic<bool> pending{false};
};

Loading& loading() {
  static Loading l;
  return l;
}

// Ends the loader and takes its font map (a reference the caller owns).
PangoFontMap* joinLoader(Loading& l) {
  if (l.loader.joinable()) l.loader.join();
  PangoFontMap* map = l.fontMap;
  l.fontMap = nullptr;
  l.pending = false;
  return map;
}

}  // namespace

void StartFontLoading() {
  Loading& l = loading();
  std::lock_guard<std::mutex> g(l.lock);
  if (l.pending) return;
  l.served = std::this_thread::get_id();
  l.pending = true;
  l.loader = std::thread([&l] {
    // This thread's own font map, made and filled by a first measure of the
    // default font, as the served thread's first text would, under the
    // system's font configuration (the user's own rules with it).
    MeasureText(u"0", DefaultFont());
    l.fontMap = PANGO_FONT_MAP(g_object_ref(pango_cairo_font_map_get_default()));
  });
}

void UseLoadedFonts() {
  Loading& l = loading();
  if (!l.pending.load(std::memory_order_acquire)) return;
  PangoFontMap* map;
  {
    std::lock_guard<std::mutex> g(l.lock);
    if (!l.pending || l.served != std::this_thread::get_id()) return;
    map = joinLoader(l);
  }
  if (!map) {
    VLOG_WARN("fonts loaded ahead not handed over: the loader made no font map");
    return;
  }
  pango_cairo_font_map_set_default(PANGO_CAIRO_FONT_MAP(map));
  g_object_unref(map);
}

void DropFontLoading() {
  Loading& l = loading();
  PangoFontMap* map;
  {
    std::lock_guard<std::mutex> g(l.lock);
    map = joinLoader(l);
  }
  if (map) g_object_unref(map);
}

}  // namespace ui
