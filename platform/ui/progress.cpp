/*
 * Progress turns XML attributes into fields that invalidate the control. Painting clamps the value
 * into the range, computes the bar rectangle relative to the control, and fills it with a colour,
 * draws the progress image through a modifier string, or does both. CircleProgress paints that
 * base first, then adds an inner disc and a ring with cairo, using the same range and value.
 */
#include "platform/ui/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <cairo.h>

#include "platform/text/textconv.h"
#include "platform/ui/global_manager.h"

namespace ui {

namespace {

// atoi gives 0 for text that is not a number.
int ToInt(const std::u16string& v) { return std::atoi(text::Utf16ToUtf8(v).c_str()); }

// Color is read as 0xAARRGGBB.
void SetSource(cairo_t* cr, Color c) {
  cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                        (c & 0xFF) / 255.0, ((c >> 24) & 0xFF) / 255.0);
}

}  // namespace

void Progress::ApplyXmlAttribute(const std::u16string& name, const std::u16string& value) {
  if (name == u"horizontal") {
    SetHorizontal(value == u"true");
  } else if (name == u"min") {
    SetMinValue(ToInt(value));
  } else if (name == u"max") {
    SetMaxValue(ToInt(value));
  } else if (name == u"value") {
    SetValue(std::atof(text::Utf16ToUtf8(value).c_str()));
  } else if (name == u"progressimage") {
    SetProgressImage(value);
  } else if (name == u"progresscolor") {
    SetProgressColor(value);
  } else if (name == u"isstretchfore") {
    // Chooses between stretching the image into the bar and revealing the matching part of it.
    m_stretchForeImage = value == u"true";
    Invalidate();
  } else {
    LabelTemplate<Control>::ApplyXmlAttribute(name, value);
  }
}

void Progress::SetHorizontal(bool horizontal) {
  if (horizontal == m_horizontal) return;
  m_horizontal = horizontal;
  Invalidate();
}

void Progress::SetMinValue(int v) {
  m_min = v;
  Invalidate();
}

void Progress::SetMaxValue(int v) {
  m_max = v;
  Invalidate();
}

void Progress::SetValue(double v) {
  if (v == m_value) return;
  m_value = v;
  Invalidate();
}

void Progress::SetProgressImage(const std::u16string& imageString) {
  m_progressImage.SetImageString(imageString);
  Invalidate();
}

void Progress::SetProgressColor(const std::u16string& colorOrName) {
  m_progressColor = colorOrName;
  Invalidate();
}

void Progress::ClearImageCache() {
  Control::ClearImageCache();
  m_progressImage.info.reset();
}

// Also repairs m_max in place: with min = max = 5, max becomes 6 and the range is 1, so
// ProgressRect and the ring sweep never divide by zero.
int Progress::FixRange() {
  if (m_max <= m_min) m_max = m_min + 1;
  return m_max - m_min;
}

void Progress::ClampValue() {
  FixRange();
  m_value = std::clamp(m_value, static_cast<double>(m_min), static_cast<double>(m_max));
}

RECT Progress::ProgressRect() {
  const int range = FixRange();
  const int w = m_rcItem.width(), h = m_rcItem.height();
  if (m_horizontal) {
    // Relative to the control: for width 200, min 0, max 100 and value 25, right = 50.
    return RECT{0, 0, static_cast<LONG>(w * (m_value - m_min) / range), h};
  }
  // A vertical bar grows from the bottom, so its top moves up as the value rises.
  return RECT{0, static_cast<LONG>(h * (m_max - m_value) / range), w, h};
}

void Progress::PaintRangeImage(IRenderContext* rc, ImageAttribute& image, const RECT& d) {
  char modifier[160];
  // With stretching, the whole image is drawn into the bar; otherwise the source equals the
  // destination, so the image is uncovered as the bar grows.
  if (m_stretchForeImage) {
    std::snprintf(modifier, sizeof modifier, "destscale='false' dest='%d,%d,%d,%d'", d.left,
                  d.top, d.right, d.bottom);
  } else {
    std::snprintf(modifier, sizeof modifier,
                  "destscale='false' dest='%d,%d,%d,%d' source='%d,%d,%d,%d'", d.left, d.top,
                  d.right, d.bottom, d.left, d.top, d.right, d.bottom);
  }
  PaintAttributeImage(rc, image, text::Utf8ToUtf16(modifier));
}

void Progress::PaintStateImages(IRenderContext* rc) {
  ClampValue();
  const RECT bar = ProgressRect();
  const Color color = GlobalManager::ParseColor(m_progressColor);
  // A colour that parses to 0 draws no fill; any other colour is forced opaque.
  if (color != 0) {
    RECT fill = m_rcItem;
    if (m_horizontal) {
      // bar is relative to the control, so its edge is moved into the control's coordinates.
      fill.right = m_rcItem.left + bar.right;
    } else {
      fill.top = m_rcItem.top + bar.top;
    }
    rc->FillRect(fill, color | 0xFF000000u);
  }
  if (!m_progressImage.Empty()) PaintRangeImage(rc, m_progressImage, bar);
}

// ---- CircleProgress ----

void CircleProgress::ApplyXmlAttribute(const std::u16string& name, const std::u16string& value) {
  if (name == u"circular") {
    m_circular = value == u"true";
  } else if (name == u"circlewidth") {
    m_circleWidth = ToInt(value);
  } else if (name == u"bgcolor") {
    m_bgColor = GlobalManager::ParseColor(value);
  } else if (name == u"fgcolor") {
    m_fgColor = GlobalManager::ParseColor(value);
  } else if (name == u"clockwise") {
    m_clockwise = value == u"true";
  } else {
    Progress::ApplyXmlAttribute(name, value);
    // Returns because the Progress handler invalidates on its own where it needs to.
    return;
  }
  Invalidate();
}

void CircleProgress::PaintStateImages(IRenderContext* rc) {
  Progress::PaintStateImages(rc);
  cairo_t* cr = rc->Cairo();
  const RECT& r = m_rcItem;
  // The inner disc: the rectangle shrunk by the circle width on every side;
  // nothing when the ring leaves no inside.
  if (2 * m_circleWidth < r.width() && 2 * m_circleWidth < r.height()) {
    const double w = r.width() - 2.0 * m_circleWidth, h = r.height() - 2.0 * m_circleWidth;
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    cairo_translate(cr, r.left + m_circleWidth + w / 2, r.top + m_circleWidth + h / 2);
    // The unit circle is scaled into an ellipse; the path survives cairo_restore, so it is filled
    // without the scale applied to anything else.
    cairo_scale(cr, w / 2, h / 2);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
    SetSource(cr, GlobalManager::GetColor(u"bk_transparent_99"));
    cairo_fill(cr);
  }
  if (!m_circular || m_circleWidth <= 0) return;
  // The ring: the whole circle in the background colour, the part for the
  // value in the foreground colour, from twelve o'clock.
  const int range = FixRange();
  // The stroke is centred on the radius, so subtracting the width keeps it inside the control:
  // 100x80 with width 10 gives radius 35, and the stroke reaches 40, the half-height.
  const double side = std::min(r.width(), r.height()) - m_circleWidth;
  if (side <= 0) return;
  const double cx = r.left + r.width() / 2.0, cy = r.top + r.height() / 2.0;
  cairo_save(cr);
  cairo_set_line_width(cr, m_circleWidth);
  cairo_new_path(cr);
  cairo_arc(cr, cx, cy, side / 2, 0, 2 * M_PI);
  SetSource(cr, m_bgColor);
  cairo_stroke(cr);
  // Progress::PaintStateImages has already clamped the value, so the sweep lies between 0 and a
  // full turn.
  const double sweep = 2 * M_PI * (m_value - m_min) / range;
  // cairo's y axis points down, so -pi/2 is twelve o'clock and increasing angles go clockwise on
  // screen.
  const double start = -M_PI / 2;
  cairo_new_path(cr);
  if (m_clockwise) {
    cairo_arc(cr, cx, cy, side / 2, start, start + sweep);
  } else {
    cairo_arc_negative(cr, cx, cy, side / 2, start, start - sweep);
  }
  SetSource(cr, m_fgColor);
  cairo_stroke(cr);
  cairo_restore(cr);
}

}  // namespace ui
