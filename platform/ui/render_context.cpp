#include "platform/ui/render_context.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "platform/text/textconv.h"
#include "platform/ui/blend_rows.h"
#include "platform/ui/image.h"
#include "platform/ui/sampling.h"
#include "platform/ui/scale_rows.h"
#include "platform/ui/wide_stores.h"

namespace ui {

namespace {

void SetColor(cairo_t* cr, Color c) {
  cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                        (c & 0xFF) / 255.0, ((c >> 24) & 0xFF) / 255.0);
}

PangoLayout* MakeLayout(cairo_t* cr, const std::u16string& text, const std::string& font) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* desc =
      pango_font_description_from_string(font.empty() ? DefaultFont().c_str() : font.c_str());
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  std::string utf8 = text::Utf16ToUtf8(text);
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  return layout;
}

// A context for measuring only, one per thread.
cairo_t* MeasureContext() {
  thread_local struct Holder {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(s);
    ~Holder() {
      cairo_destroy(cr);
      cairo_surface_destroy(s);
    }
  } holder;
  return holder.cr;
}

}  // namespace

const std::string& DefaultFont() {
  static const std::string font = "WenQuanYi Micro Hei 12";
  return font;
}

CairoRenderContext::CairoRenderContext(cairo_surface_t* surface, const RECT& paintRect)
    : m_cr(cairo_create(surface)), m_paintRect(paintRect) {
  cairo_rectangle(m_cr, paintRect.left, paintRect.top, paintRect.width(), paintRect.height());
  cairo_clip(m_cr);
}

CairoRenderContext::~CairoRenderContext() {
  Settle();
  cairo_destroy(m_cr);
}

namespace {

// More parts drawn over a deferred clear or picture than this, and it is
// drawn at once: keeping track would cost more than it saves. A mosaic of
// a few thousand cells is still worth it.
constexpr size_t kMaxCoveredParts = 8192;

// Copies kept back to be drawn row by row with the cover: more than this,
// and they are drawn at once.
constexpr size_t kMaxParked = 32;

// In a paint too large for the caches, faded pictures narrower than this
// (in bytes) are blended over the cover's row (see BlendDirect).
constexpr size_t kShortRunBytes = 1536;

bool Unscaled(const RECT& source, const RECT& dest) {
  return source.width() == dest.width() && source.height() == dest.height();
}

cairo_rectangle_int_t CairoRect(const RECT& r) { return {r.left, r.top, r.width(), r.height()}; }

// The union of the parts of rects inside clip (all of them with no clip).
cairo_region_t* UnionOf(const std::vector<RECT>& rects, const RECT* clip) {
  thread_local std::vector<cairo_rectangle_int_t> parts;
  parts.clear();
  for (const RECT& r : rects) {
    const RECT part = clip ? RectIntersect(r, *clip) : r;
    if (!RectEmpty(part)) parts.push_back(CairoRect(part));
  }
  return cairo_region_create_rectangles(parts.data(), static_cast<int>(parts.size()));
}

template <typename Fn>
void ForEachRect(const cairo_region_t* region, Fn fn) {
  for (int i = 0; i < cairo_region_num_rectangles(region); ++i) {
    cairo_rectangle_int_t p;
    cairo_region_get_rectangle(region, i, &p);
    fn(RECT{p.x, p.y, p.x + p.width, p.y + p.height});
  }
}

}  // namespace

void CairoRenderContext::Clear() {
  FlushCopies();
  Direct t;
  if (DirectTarget(&t) && t.clip == m_paintRect) {
    Defer(t, nullptr, 0, 0, 0);
    return;
  }
  Settle();
  cairo_save(m_cr);
  cairo_set_operator(m_cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(m_cr);
  cairo_restore(m_cr);
}

void CairoRenderContext::FillRect(const RECT& rc, Color argb) {
  if (RectEmpty(rc) || (argb >> 24) == 0) return;
  FlushCopies();
  // An opaque colour over all of the paint rectangle is a cover like an
  // opaque picture (cairo fills it with exactly these bytes).
  Direct t;
  if ((argb >> 24) == 0xFF && RectContains(rc, m_paintRect) && DirectTarget(&t) &&
      t.clip == m_paintRect) {
    Defer(t, nullptr, 0, 0, argb);
    return;
  }
  Settle();
  SetColor(m_cr, argb);
  cairo_rectangle(m_cr, rc.left, rc.top, rc.width(), rc.height());
  cairo_fill(m_cr);
}

void CairoRenderContext::DrawImage(const ImageInfo& image, const RECT& source, const RECT& dest,
                                   uint8_t alpha, size_t frame) {
  if (RectEmpty(source) || RectEmpty(dest) || alpha == 0) return;
  RECT visible = RectIntersect(dest, m_paintRect);
  if (RectEmpty(visible)) return;
  cairo_surface_t* picture = image.Frame(frame);
  const RECT bounds{0, 0, cairo_image_surface_get_width(picture),
                    cairo_image_surface_get_height(picture)};
  // An opaque picture (its source inside it) straight onto the window.
  Direct t;
  const bool direct = cairo_image_surface_get_format(picture) == CAIRO_FORMAT_RGB24 &&
                      RectIntersect(source, bounds) == source && DirectTarget(&t);
  if (direct) {
    const RECT clip = RectIntersect(visible, t.clip);
    if (RectEmpty(clip)) return;
    if (alpha == 255 && Unscaled(source, dest) && t.clip == m_paintRect &&
        RectContains(dest, m_paintRect)) {
      Defer(t, picture, source.left - dest.left, source.top - dest.top, 0);
      return;
    }
    const uint8_t* pixels = cairo_image_surface_get_data(picture);
    const int stride = cairo_image_surface_get_stride(picture);
    if (alpha == 255 && Unscaled(source, dest)) {
      Copy(t, picture,
           CopyRun::Source{pixels, stride, source.left - dest.left, source.top - dest.top},
           clip);
      return;
    }
    // Faded, or scaled where cairo takes the nearest pixel for the bilinear
    // filter, through the nearest loop.
    if (alpha < 255 || CairoTakesNearest(dest, source)) {
      FlushCopies();
      BlendDirect(t, picture, source, dest, clip, alpha);
      return;
    }
    // Copies beside it wait for the cover still.
    if (m_pending) {
      ParkCopies(clip);
    } else {
      FlushCopies();
    }
    // Drawn over all of clip, whatever lay there, by the kit's bilinear
    // scaler (cairo's pixels).
    if (m_pending && !Cover(clip)) Settle();
    DrawOpaqueBilinear(t.pixels, t.stride, clip, dest, pixels, stride,
                       SIZE{bounds.right, bounds.bottom}, source);
    MarkDirty(clip);
    return;
  } else {
    Settle();
  }
  cairo_save(m_cr);
  cairo_rectangle(m_cr, visible.left, visible.top, visible.width(), visible.height());
  cairo_clip(m_cr);
  double sx = static_cast<double>(dest.width()) / source.width();
  double sy = static_cast<double>(dest.height()) / source.height();
  cairo_translate(m_cr, dest.left, dest.top);
  cairo_scale(m_cr, sx, sy);
  cairo_set_source_surface(m_cr, picture, -source.left, -source.top);
  cairo_pattern_t* pattern = cairo_get_source(m_cr);
  bool identity = sx == 1.0 && sy == 1.0;
  // Unscaled drawing stays on pixman's plain copy path; scaled drawing pads
  // the edges so they do not fade out, and filters bilinearly: animations
  // scale images at every step, and the box filter of strong downscales
  // costs several times as much. Scaled and faded (a picture squeezed while
  // it fades out), the nearest pixel is taken, as the kit's own loop takes it.
  if (identity) {
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
  } else {
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pattern, alpha < 255 ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
  }
  if (alpha == 255) {
    cairo_paint(m_cr);
  } else {
    cairo_paint_with_alpha(m_cr, alpha / 255.0);
  }
  cairo_restore(m_cr);
}

void CairoRenderContext::Copy(const Direct& t, cairo_surface_t* picture,
                              const CopyRun::Source& from, const RECT& clip) {
  // Drawn over all of clip, whatever lay there, as a plain copy of rows.
  if (m_pending && !Cover(clip)) Settle();
  if (Overlaps(m_parked, clip)) DrawParked();
  if (m_copies.Join(from, clip)) {
    if (!m_copyPicture) m_copyPicture = cairo_surface_reference(picture);
  } else {
    // Copies from elsewhere wait (a mosaic's cells, all from one place,
    // are copied as they come: they would be many).
    if (m_pending && !(from == m_copies.From())) {
      ParkCopies(clip);
    } else {
      FlushCopies();
    }
    m_copies.Join(from, clip);
    m_copyPicture = cairo_surface_reference(picture);
  }
  m_copyTarget = t;
}

bool CairoRenderContext::Overlaps(const std::vector<Parked>& parked, const RECT& r) {
  return std::any_of(parked.begin(), parked.end(), [&](const Parked& p) {
    return !RectEmpty(RectIntersect(p.rect, r));
  });
}

void CairoRenderContext::ParkCopies(const RECT& next) {
  if (m_copies.Empty()) {
    if (Overlaps(m_parked, next)) DrawParked();
    return;
  }
  const CopyRun::Source from = m_copies.From();
  std::vector<RECT> rects;
  m_copies.Take([&](const RECT& r) { rects.push_back(r); });
  bool apart = m_parked.size() + rects.size() <= kMaxParked && !Overlaps(m_parked, next);
  // Only tall copies gain from being drawn row by row with the rest (short
  // ones, a mosaic's cells, are drawn as they come).
  for (const RECT& r : rects) {
    apart = apart && r.height() * 2 >= m_paintRect.height() &&
            RectEmpty(RectIntersect(r, next)) && !Overlaps(m_parked, r);
  }
  if (!apart) {
    // Drawn at once after all: those parked first.
    DrawParked();
    for (const RECT& r : rects) CopyRect(from, r);
    cairo_surface_destroy(m_copyPicture);
    m_copyPicture = nullptr;
    return;
  }
  for (size_t i = 0; i < rects.size(); ++i) {
    m_parked.push_back(Parked{rects[i], Beneath{from.pixels, from.stride, from.dx, from.dy},
                              i == 0 ? m_copyPicture : cairo_surface_reference(m_copyPicture)});
  }
  m_copyPicture = nullptr;
}

void CairoRenderContext::FlushCopies() {
  DrawParked();
  if (m_copies.Empty()) return;
  const CopyRun::Source from = m_copies.From();
  m_copies.Take([&](const RECT& r) { CopyRect(from, r); });
  cairo_surface_destroy(m_copyPicture);
  m_copyPicture = nullptr;
}

void CairoRenderContext::CopyRect(const CopyRun::Source& from, const RECT& r) {
  FillFromBeneath(m_copyTarget.pixels, m_copyTarget.stride, r,
                  Beneath{from.pixels, from.stride, from.dx, from.dy});
  MarkDirty(r);
}

void CairoRenderContext::DrawParked(const std::vector<RECT>& gaps) {
  if (m_parked.empty() && gaps.empty()) return;
  // Row by row from the top, each row's pieces from the left: none of them
  // overlap, so every row of the window is written in one run in memory
  // order, where drawn one rectangle after another the pieces' rows (a
  // window's width apart) would be short runs far apart.
  struct Piece {
    RECT rect;
    const Beneath* from;
  };
  std::vector<Piece> pieces;
  pieces.reserve(m_parked.size() + gaps.size());
  for (const Parked& p : m_parked) pieces.push_back(Piece{p.rect, &p.from});
  for (const RECT& g : gaps) {
    if (!RectEmpty(g)) pieces.push_back(Piece{g, &m_beneath});
  }
  std::sort(pieces.begin(), pieces.end(),
            [](const Piece& a, const Piece& b) { return a.rect.top < b.rect.top; });
  int top = INT_MAX, bottom = INT_MIN, left = INT_MAX, right = INT_MIN;
  for (const Piece& p : pieces) {
    top = std::min(top, static_cast<int>(p.rect.top));
    bottom = std::max(bottom, static_cast<int>(p.rect.bottom));
    left = std::min(left, static_cast<int>(p.rect.left));
    right = std::max(right, static_cast<int>(p.rect.right));
  }
  const bool stream = PastTheCaches(right - left, bottom - top);
  // The pieces on the row, from the left (many gaps of a mosaic lie on
  // other rows).
  std::vector<Piece> active;
  size_t next = 0;
  for (int y = top; y < bottom; ++y) {
    const size_t before = active.size();
    active.erase(std::remove_if(active.begin(), active.end(),
                                [y](const Piece& p) { return p.rect.bottom <= y; }),
                 active.end());
    bool changed = active.size() != before;
    for (; next < pieces.size() && pieces[next].rect.top <= y; ++next, changed = true) {
      active.push_back(pieces[next]);
    }
    if (changed) {
      std::sort(active.begin(), active.end(),
                [](const Piece& a, const Piece& b) { return a.rect.left < b.rect.left; });
    }
    for (const Piece& p : active) {
      FillRowFromBeneath(m_copyTarget.pixels, m_copyTarget.stride, p.rect.left, p.rect.right, y,
                         *p.from, stream);
    }
  }
  if (stream) EndStreaming();
  for (const Piece& p : pieces) MarkDirty(p.rect);
  DropParked();
}

void CairoRenderContext::DropParked() {
  for (const Parked& p : m_parked) cairo_surface_destroy(p.picture);
  m_parked.clear();
}

void CairoRenderContext::DropCopies() {
  m_copies.Take([](const RECT&) {});
  if (m_copyPicture) cairo_surface_destroy(m_copyPicture);
  m_copyPicture = nullptr;
  DropParked();
}

void CairoRenderContext::MarkDirty(const RECT& r) {
  cairo_surface_mark_dirty_rectangle(cairo_get_target(m_cr), r.left, r.top, r.width(),
                                     r.height());
}

bool CairoRenderContext::DirectTarget(Direct* out) {
  // The state changes only through Cairo() and the alpha groups, which
  // forget what was learnt.
  if (m_directKnown) {
    *out = m_direct;
    return m_directUsable;
  }
  m_directKnown = true;
  m_directUsable = LearnDirectTarget(&m_direct);
  *out = m_direct;
  return m_directUsable;
}

bool CairoRenderContext::LearnDirectTarget(Direct* out) {
  cairo_surface_t* target = cairo_get_target(m_cr);
  if (cairo_get_group_target(m_cr) != target ||
      cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(target) != CAIRO_FORMAT_ARGB32) {
    return false;
  }
  double ox = 0, oy = 0;
  cairo_surface_get_device_offset(target, &ox, &oy);
  cairo_matrix_t m;
  cairo_get_matrix(m_cr, &m);
  if (ox != 0 || oy != 0 || m.xx != 1 || m.yy != 1 || m.xy != 0 || m.yx != 0 || m.x0 != 0 ||
      m.y0 != 0) {
    return false;
  }
  cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(m_cr);
  bool usable = list->status == CAIRO_STATUS_SUCCESS && list->num_rectangles == 1;
  if (usable) {
    const cairo_rectangle_t& r = list->rectangles[0];
    const RECT c{static_cast<LONG>(r.x), static_cast<LONG>(r.y),
                 static_cast<LONG>(r.x + r.width), static_cast<LONG>(r.y + r.height)};
    usable = c.left == r.x && c.top == r.y && c.right == r.x + r.width &&
             c.bottom == r.y + r.height;
    out->clip = RectIntersect(c, RECT{0, 0, cairo_image_surface_get_width(target),
                                      cairo_image_surface_get_height(target)});
  }
  cairo_rectangle_list_destroy(list);
  if (!usable) return false;
  cairo_surface_flush(target);
  out->pixels = cairo_image_surface_get_data(target);
  out->stride = cairo_image_surface_get_stride(target);
  return true;
}

void CairoRenderContext::BlendDirect(const Direct& t, cairo_surface_t* picture,
                                     const RECT& source, const RECT& dest, const RECT& clip,
                                     uint8_t alpha) {
  const uint8_t* src = cairo_image_surface_get_data(picture);
  const int srcStride = cairo_image_surface_get_stride(picture);
  const SIZE size{cairo_image_surface_get_width(picture), cairo_image_surface_get_height(picture)};
  if (m_pending && m_covered.size() >= kMaxCoveredParts) Settle();
  if (!m_pending) {
    BlendOpaqueScaled(t.pixels, t.stride, clip, dest, src, srcStride, size, source, alpha);
    MarkDirty(clip);
    return;
  }
  // The picture waits for the cover, to be drawn with it row by row. Where
  // nothing was drawn yet it is blended straight with the cover, so that each
  // pixel is written once. Otherwise it is blended with the window's pixels,
  // the cover drawn first where it is still deferred (the same pixels as
  // blending with it where it lies). The latter also serves narrow pictures
  // side by side in a paint too large for the caches: the cover's row is
  // then read and written in one run, which the processor fetches better
  // than short runs of two pictures, and they blend over it while it is
  // still in the caches.
  cairo_region_t* drawn = UnionOf(m_covered, &clip);
  const bool large = PastTheCaches(m_paintRect.width(), m_paintRect.height());
  const bool wide = clip.width() * 2 >= m_paintRect.width() ||
                    static_cast<size_t>(clip.width()) * 4 >= kShortRunBytes;
  const bool straight = (!large || wide) && cairo_region_is_empty(drawn);
  if (!straight) {
    const cairo_rectangle_int_t r = CairoRect(clip);
    cairo_region_t* fresh = cairo_region_create_rectangle(&r);
    cairo_region_subtract(fresh, drawn);
    ForEachRect(fresh, [&](const RECT& part) { m_coverFirst.push_back(part); });
    cairo_region_destroy(fresh);
  }
  cairo_region_destroy(drawn);
  m_queued.emplace_back(clip, dest, src, srcStride, size, source, alpha,
                        straight ? &m_beneath : nullptr, large);
  m_queuedPictures.push_back(cairo_surface_reference(picture));
  m_covered.push_back(clip);
}

void CairoRenderContext::Defer(const Direct& t, cairo_surface_t* picture, int dx, int dy,
                               Color color) {
  // Whatever was pending or drawn lies beneath it and cannot show.
  DropCopies();
  if (m_basePicture) cairo_surface_destroy(m_basePicture);
  m_basePicture = picture ? cairo_surface_reference(picture) : nullptr;
  if (picture) cairo_surface_flush(picture);
  m_beneath = picture ? Beneath{cairo_image_surface_get_data(picture),
                                cairo_image_surface_get_stride(picture), dx, dy}
                      : Beneath{};
  m_beneath.color = color;
  m_covered.clear();
  DropQueued();
  m_target = t;
  m_pending = true;
}

bool CairoRenderContext::Cover(const RECT& clip) {
  if (m_covered.size() >= kMaxCoveredParts) return false;
  for (const OpaqueBlend& b : m_queued) {
    if (!RectEmpty(RectIntersect(b.Clip(), clip))) {
      DrawQueued({});
      break;
    }
  }
  m_covered.push_back(clip);
  return true;
}

void CairoRenderContext::DrawQueued(const std::vector<RECT>& gaps) {
  // Row by row from the top: on each row first the cover, in runs from the
  // left, inside the gaps and where it lies beneath a faded drawing (none
  // of which overlap), then the drawings in the order they were made (where
  // they overlap, a later one lies over an earlier one). Where the cover
  // lies beneath none of them, the runs and the drawings are drawn from the
  // left, so that every row of the window and of the pictures is read and
  // written in memory order, except that a drawing over an earlier one
  // still comes after it (a faded picture over others that start further
  // right).
  struct Item {
    OpaqueBlend* blend;  // null: the cover
    RECT rect;
  };
  std::vector<Item> items;
  items.reserve(m_queued.size() + m_coverFirst.size() + gaps.size());
  for (const std::vector<RECT>* covers : {&std::as_const(m_coverFirst), &gaps}) {
    for (const RECT& c : *covers) {
      if (!RectEmpty(c)) items.push_back(Item{nullptr, c});
    }
  }
  for (OpaqueBlend& b : m_queued) items.push_back(Item{&b, b.Clip()});
  std::vector<size_t> byTop(items.size());
  for (size_t i = 0; i < items.size(); ++i) byTop[i] = i;
  std::stable_sort(byTop.begin(), byTop.end(),
                   [&](size_t a, size_t b) { return items[a].rect.top < items[b].rect.top; });
  std::vector<size_t> active;  // by index: the covers, then the drawings in order
  std::vector<RECT> runs;
  std::vector<OpaqueBlend*> blends;
  const bool fromTheLeft = m_coverFirst.empty();
  struct Piece {
    int left, right;
    const RECT* run;     // a run of the cover
    OpaqueBlend* blend;  // or a drawing
  };
  std::vector<Piece> pieces, sorted;
  // The pieces from the left, except that one drawn over another (they
  // share the rows) stays after it.
  auto fromTheLeftInOrder = [&sorted](std::vector<Piece>* all) {
    sorted = *all;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Piece& a, const Piece& b) { return a.left < b.left; });
    int reach = INT_MIN;
    bool apart = true;
    for (const Piece& p : sorted) {
      apart = apart && p.left >= reach;
      reach = std::max(reach, p.right);
    }
    if (apart) {
      all->swap(sorted);
      return;
    }
    // Each piece moves left past those it does not overlap only.
    for (size_t j = 1; j < all->size(); ++j) {
      const Piece p = (*all)[j];
      size_t i = j;
      for (; i > 0; --i) {
        const Piece& q = (*all)[i - 1];
        if (q.left <= p.left || (q.left < p.right && p.left < q.right)) break;
        (*all)[i] = q;
      }
      (*all)[i] = p;
    }
  };
  size_t next = 0;
  int y = 0;
  while (next < byTop.size() || !active.empty()) {
    if (active.empty()) y = std::max(y, items[byTop[next]].rect.top);
    // The rows from y on where the same items are drawn.
    while (next < byTop.size() && items[byTop[next]].rect.top <= y) active.push_back(byTop[next++]);
    std::sort(active.begin(), active.end());
    int end = next < byTop.size() ? items[byTop[next]].rect.top : INT_MAX;
    runs.clear();
    blends.clear();
    for (size_t i : active) {
      end = std::min(end, static_cast<int>(items[i].rect.bottom));
      if (items[i].blend) {
        blends.push_back(items[i].blend);
      } else {
        runs.push_back(items[i].rect);
      }
    }
    std::sort(runs.begin(), runs.end(),
              [](const RECT& a, const RECT& b) { return a.left < b.left; });
    // Runs that meet are one.
    size_t kept = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
      if (kept > 0 && runs[kept - 1].right == runs[i].left) {
        runs[kept - 1].right = runs[i].right;
      } else {
        runs[kept++] = runs[i];
      }
    }
    runs.resize(kept);
    // Rows whose parts lie within a short span are fetched some rows ahead
    // (a paint of a strip or a cell, its rows a window's width apart).
    int left = INT_MAX, right = INT_MIN;
    for (size_t i : active) {
      left = std::min(left, static_cast<int>(items[i].rect.left));
      right = std::max(right, static_cast<int>(items[i].rect.right));
    }
    const bool narrow = static_cast<size_t>(right - left) * 4 < kNarrowBytes;
    // The runs, then the drawings in order; or all from the left.
    pieces.clear();
    for (const RECT& run : runs) pieces.push_back(Piece{run.left, run.right, &run, nullptr});
    for (OpaqueBlend* b : blends) {
      pieces.push_back(Piece{b->Clip().left, b->Clip().right, nullptr, b});
    }
    if (fromTheLeft) fromTheLeftInOrder(&pieces);
    for (; y < end; ++y) {
      // The window's row and the cover's across the whole span at once (the
      // pieces side by side share their lines); the drawings fetch their
      // pictures' rows themselves.
      if (narrow && y + kNarrowRowsAhead < end) {
        PrefetchRowFromBeneath(m_target.pixels, m_target.stride, left, right,
                               y + kNarrowRowsAhead, m_beneath);
      }
      for (const Piece& p : pieces) {
        if (p.blend) {
          p.blend->NextRow(m_target.pixels, m_target.stride, narrow, true);
          continue;
        }
        FillRowFromBeneath(m_target.pixels, m_target.stride, p.run->left, p.run->right, y,
                           m_beneath);
      }
    }
    active.erase(std::remove_if(active.begin(), active.end(),
                                [&](size_t i) { return items[i].rect.bottom <= y; }),
                 active.end());
  }
  for (const std::vector<RECT>* drawnRects : {&std::as_const(m_coverFirst), &gaps}) {
    for (const RECT& c : *drawnRects) MarkDirty(c);
  }
  for (const OpaqueBlend& b : m_queued) MarkDirty(b.Clip());
  DropQueued();
}

void CairoRenderContext::DropQueued() {
  m_queued.clear();
  m_coverFirst.clear();
  for (cairo_surface_t* p : m_queuedPictures) cairo_surface_destroy(p);
  m_queuedPictures.clear();
}

void CairoRenderContext::Settle() {
  if (!m_pending) {
    FlushCopies();
    return;
  }
  // The copies waiting are drawn with the cover's gaps, row by row.
  ParkCopies(RECT{0, 0, 0, 0});
  m_pending = false;
  const cairo_rectangle_int_t all = CairoRect(m_paintRect);
  cairo_region_t* rest = cairo_region_create_rectangle(&all);
  cairo_region_t* covered = UnionOf(m_covered, nullptr);
  cairo_region_subtract(rest, covered);
  cairo_region_destroy(covered);
  if (m_queued.empty() && !m_parked.empty()) {
    std::vector<RECT> gaps;
    ForEachRect(rest, [&](const RECT& part) { gaps.push_back(part); });
    m_copyTarget = m_target;
    DrawParked(gaps);
  } else if (m_queued.empty()) {
    // The parts of a large paint are streamed as the rest of it is.
    const bool large = PastTheCaches(m_paintRect.width(), m_paintRect.height());
    ForEachRect(rest, [&](const RECT& part) {
      FillFromBeneath(m_target.pixels, m_target.stride, part, m_beneath, large);
    });
  } else {
    DrawParked();
    std::vector<RECT> gaps;
    ForEachRect(rest, [&](const RECT& part) { gaps.push_back(part); });
    DrawQueued(gaps);
  }
  cairo_region_destroy(rest);
  m_covered.clear();
  if (m_basePicture) cairo_surface_destroy(m_basePicture);
  m_basePicture = nullptr;
  MarkDirty(m_paintRect);
}

void CairoRenderContext::DrawText(const std::u16string& text, const RECT& rc,
                                  const TextStyle& style) {
  if (text.empty() || RectEmpty(RectIntersect(rc, m_paintRect))) return;
  Settle();
  PangoLayout* layout = MakeLayout(m_cr, text, style.font);
  pango_layout_set_width(layout, rc.width() * PANGO_SCALE);
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  pango_layout_set_alignment(layout, style.align == 1   ? PANGO_ALIGN_CENTER
                                     : style.align == 2 ? PANGO_ALIGN_RIGHT
                                                        : PANGO_ALIGN_LEFT);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  cairo_save(m_cr);
  cairo_rectangle(m_cr, rc.left, rc.top, rc.width(), rc.height());
  cairo_clip(m_cr);
  SetColor(m_cr, style.color);
  cairo_move_to(m_cr, rc.left, rc.top + (rc.height() - h) / 2);
  pango_cairo_show_layout(m_cr, layout);
  cairo_restore(m_cr);
  g_object_unref(layout);
}

void CairoRenderContext::BeginAlpha(const RECT& area) {
  Settle();
  m_directKnown = false;
  cairo_save(m_cr);
  cairo_rectangle(m_cr, area.left, area.top, area.width(), area.height());
  cairo_clip(m_cr);
  cairo_push_group(m_cr);
}

void CairoRenderContext::EndAlpha(uint8_t alpha) {
  FlushCopies();
  m_directKnown = false;
  cairo_pop_group_to_source(m_cr);
  cairo_paint_with_alpha(m_cr, alpha / 255.0);
  cairo_restore(m_cr);
}

SIZE MeasureText(const std::u16string& text, const std::string& font) {
  if (text.empty()) return SIZE{0, 0};
  PangoLayout* layout = MakeLayout(MeasureContext(), text, font);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  return SIZE{w, h};
}

int CountMissingGlyphs(const std::u16string& text, const std::string& font) {
  if (text.empty()) return 0;
  PangoLayout* layout = MakeLayout(MeasureContext(), text, font);
  int n = pango_layout_get_unknown_glyphs_count(layout);
  g_object_unref(layout);
  return n;
}

}  // namespace ui
