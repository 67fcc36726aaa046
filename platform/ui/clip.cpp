#include "platform/ui/clip.h"

namespace ui {

ScopedPolygonClip::ScopedPolygonClip(cairo_t* cr, const POINT* points, int count)
    : m_cr(count >= 3 ? cr : nullptr) {
  if (!m_cr) return;
  cairo_save(m_cr);
  cairo_new_path(m_cr);
  // Device coordinates: whatever transform the context carries is set aside.
  cairo_identity_matrix(m_cr);
  cairo_move_to(m_cr, points[0].x, points[0].y);
  for (int i = 1; i < count; ++i) cairo_line_to(m_cr, points[i].x, points[i].y);
  cairo_close_path(m_cr);
  cairo_set_fill_rule(m_cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_set_antialias(m_cr, CAIRO_ANTIALIAS_NONE);
  cairo_clip(m_cr);
  // What the control paints keeps the context's usual smoothing.
  cairo_set_antialias(m_cr, CAIRO_ANTIALIAS_DEFAULT);
}

ScopedPolygonClip::~ScopedPolygonClip() {
  if (m_cr) cairo_restore(m_cr);
}

}  // namespace ui
