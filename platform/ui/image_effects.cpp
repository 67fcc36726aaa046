/*
 * Provides the geometry and resampling for pictures filled to a monitor. ComputeFillCrop and
 * CenterCropSource find the centred part with the target's aspect ratio, and ScaleCropped and
 * HalveSurface build new surfaces through the single cairo paint in ScaledCopy. DecodeJpeg also
 * calls ComputeFillCrop, on its scaled output, to skip rows.
 */
#include "platform/ui/image_effects.h"

#include <algorithm>

#include "platform/pixmem/pixmem.h"

namespace ui {

// ---- fill and crop ----

bool ComputeFillCrop(int w, int h, int monitorW, int monitorH, FillCrop* crop) {
  if (w <= 0 || h <= 0 || monitorW <= 0 || monitorH <= 0) return false;
  const float monitorRatio = static_cast<float>(monitorW) / static_cast<float>(monitorH);
  const float imageRatio = static_cast<float>(w) / static_cast<float>(h);
  // The float ratios must be exactly equal for the whole picture to be kept.
  if (monitorRatio == imageRatio) {
    *crop = FillCrop{0, 0, w, h};
  } else if (monitorRatio > imageRatio) {
    // The monitor is wider than the picture, so the picture is scaled to its width and n rows are
    // trimmed top and bottom. Example: 2000x1500 to 1920x1080 gives s = 0.96 and (1440 - 1080) *
    // 0.5 / 0.96 = 187.5, so n = 187 and the crop is y 187, height 1126.
    const double s = static_cast<double>(monitorW) / w;
    const int n = static_cast<int>((h * s - monitorH) * 0.5 / s);
    *crop = FillCrop{0, n, w, h - 2 * n};
  } else {
    const double s = static_cast<double>(monitorH) / h;
    const int n = static_cast<int>((w * s - monitorW) * 0.5 / s);
    *crop = FillCrop{n, 0, w - 2 * n, h};
  }
  // Truncation can still leave nothing, which also gives false.
  return crop->width > 0 && crop->height > 0;
}

namespace {

cairo_surface_t* ScaledCopy(cairo_surface_t* src, double sx, double sy, double ox, double oy,
                            int outW, int outH) {
  if (outW <= 0 || outH <= 0) return nullptr;
  cairo_surface_t* out =
      pixmem::CreateMappedImageSurface(cairo_image_surface_get_format(src), outW, outH);
  if (cairo_surface_status(out) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(out);
    return nullptr;
  }
  cairo_t* cr = cairo_create(out);
  // SOURCE replaces the destination pixels, alpha included, instead of blending over them.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_scale(cr, sx, sy);
  // Set after the scale, so the offset is in source pixels.
  cairo_set_source_surface(cr, src, -ox, -oy);
  cairo_pattern_t* p = cairo_get_source(cr);
  // PAD repeats the edge pixels so the borders do not fade toward transparent.
  cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
  // Bilinear is exact enough down to half size; below that the box filter
  // keeps fine detail from aliasing.
  cairo_pattern_set_filter(p, (sx >= 0.5 && sy >= 0.5) ? CAIRO_FILTER_BILINEAR : CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(out);
  return out;
}

}  // namespace

cairo_surface_t* ScaleCropped(cairo_surface_t* src, const FillCrop& crop, int monitorW,
                              int monitorH) {
  if (crop.width <= 0 || crop.height <= 0) return nullptr;
  return ScaledCopy(src, static_cast<double>(monitorW) / crop.width,
                    static_cast<double>(monitorH) / crop.height, crop.x, crop.y, monitorW,
                    monitorH);
}

cairo_surface_t* HalveSurface(cairo_surface_t* src) {
  // Odd sizes round down: for example 101x75 becomes 50x37, with scales of 50/101 and 37/75.
  const int w = cairo_image_surface_get_width(src) / 2;
  const int h = cairo_image_surface_get_height(src) / 2;
  if (w <= 0 || h <= 0) return nullptr;
  return ScaledCopy(src, static_cast<double>(w) / cairo_image_surface_get_width(src),
                    static_cast<double>(h) / cairo_image_surface_get_height(src), 0, 0, w, h);
}

RECT CenterCropSource(const RECT& source, const RECT& dest) {
  const int wd = dest.width(), hd = dest.height();
  const int ws = source.width(), hs = source.height();
  if (wd <= 0 || hd <= 0 || ws <= 0 || hs <= 0) return RECT{0, 0, 0, 0};
  const float destRatio = static_cast<float>(wd) / static_cast<float>(hd);
  const float srcRatio = static_cast<float>(ws) / static_cast<float>(hs);
  if (destRatio == srcRatio) return source;
  // As in ComputeFillCrop, b is trimmed from each end of the longer direction; the result keeps
  // the image origin, not source.left or source.top.
  if (destRatio > srcRatio) {
    const double s = static_cast<double>(wd) / ws;
    const int b = static_cast<int>((hs * s - hd) * 0.5 / s);
    return RECT{0, b, ws, hs - b};
  }
  const double s = static_cast<double>(hd) / hs;
  const int b = static_cast<int>((ws * s - wd) * 0.5 / s);
  return RECT{b, 0, ws - b, hs};
}

}  // namespace ui
