#pragma once
// Clips of a paint beyond the rectangle the render context starts with.

#include <cairo.h>

#include "platform/ui/ui_types.h"

namespace ui {

// Clips cr to the polygon of the points (surface coordinates, taken as they
// stand, with no antialiasing: a pixel is in or out) until the object goes.
// A null context does nothing.
class ScopedPolygonClip {
 public:
  ScopedPolygonClip(cairo_t* cr, const POINT* points, int count);
  ~ScopedPolygonClip();
  ScopedPolygonClip(const ScopedPolygonClip&) = delete;
  ScopedPolygonClip& operator=(const ScopedPolygonClip&) = delete;

 private:
  cairo_t* m_cr;
};

}  // namespace ui
