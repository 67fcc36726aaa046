#include "platform/ui/render_context.h"

#include <pango/pangocairo.h>

#include "platform/text/textconv.h"
#include "platform/ui/image.h"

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

CairoRenderContext::~CairoRenderContext() { cairo_destroy(m_cr); }

void CairoRenderContext::FillRect(const RECT& rc, Color argb) {
  if (RectEmpty(rc) || (argb >> 24) == 0) return;
  SetColor(m_cr, argb);
  cairo_rectangle(m_cr, rc.left, rc.top, rc.width(), rc.height());
  cairo_fill(m_cr);
}

void CairoRenderContext::DrawImage(const ImageInfo& image, const RECT& source, const RECT& dest,
                                   uint8_t alpha, size_t frame) {
  if (RectEmpty(source) || RectEmpty(dest) || alpha == 0) return;
  RECT visible = RectIntersect(dest, m_paintRect);
  if (RectEmpty(visible)) return;
  cairo_save(m_cr);
  cairo_rectangle(m_cr, visible.left, visible.top, visible.width(), visible.height());
  cairo_clip(m_cr);
  double sx = static_cast<double>(dest.width()) / source.width();
  double sy = static_cast<double>(dest.height()) / source.height();
  cairo_translate(m_cr, dest.left, dest.top);
  cairo_scale(m_cr, sx, sy);
  cairo_set_source_surface(m_cr, image.Frame(frame), -source.left, -source.top);
  cairo_pattern_t* pattern = cairo_get_source(m_cr);
  bool identity = sx == 1.0 && sy == 1.0;
  // Unscaled drawing stays on pixman's plain copy path; scaled drawing pads
  // the edges so they do not fade out, and filters bilinearly: animations
  // scale images at every step, and the box filter of strong downscales
  // costs several times as much.
  if (identity) {
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
  } else {
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_BILINEAR);
  }
  if (alpha == 255) {
    cairo_paint(m_cr);
  } else {
    cairo_paint_with_alpha(m_cr, alpha / 255.0);
  }
  cairo_restore(m_cr);
}

void CairoRenderContext::DrawText(const std::u16string& text, const RECT& rc,
                                  const TextStyle& style) {
  if (text.empty() || RectEmpty(RectIntersect(rc, m_paintRect))) return;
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
  cairo_save(m_cr);
  cairo_rectangle(m_cr, area.left, area.top, area.width(), area.height());
  cairo_clip(m_cr);
  cairo_push_group(m_cr);
}

void CairoRenderContext::EndAlpha(uint8_t alpha) {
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
