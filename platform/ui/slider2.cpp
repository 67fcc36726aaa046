/*
 * Implements a slider control on top of Progress that reads its thumb, padding, hover growth and
 * extra images from XML attributes, turns pointer positions into values and paints its layers.
 * ThumbRect and ValueFromPoint map between value and pixel in opposite directions over the same
 * travel: the item's length less the thumb's length. PaintBackgroundImage records the track band
 * (m_bandTop, m_bandBottom), which ProgressRect and the later layers of PaintStateImages reuse, so
 * it must paint first. Dragging needs the window's capture, which is taken on a press over the
 * thumb and released on button up.
 */
#include "platform/ui/slider2.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/text/textconv.h"
#include "platform/ui/dpi.h"
#include "platform/ui/window.h"

namespace ui {

namespace {

// Up to n comma-separated integers; false when fewer.
bool ParseInts(const std::u16string& v, int* out, int n) {
  // Parsing happens on a UTF-8 copy; strtol skips leading blanks, and only spaces are skipped
  // after a number. Text after the n-th number is ignored, and on failure out may already hold
  // some values.
  std::string s = text::Utf16ToUtf8(v);
  const char* p = s.c_str();
  for (int i = 0; i < n; ++i) {
    char* end = nullptr;
    long x = std::strtol(p, &end, 10);
    if (end == p) return false;
    out[i] = static_cast<int>(x);
    p = end;
    while (*p == ' ') ++p;
    if (i + 1 < n) {
      if (*p != ',') return false;
      ++p;
    }
  }
  return true;
}

std::u16string DestModifier(const RECT& d) {
  // The text is a draw modifier that places an image at an item-relative rectangle; 96 bytes hold
  // four ints of up to 11 characters each plus the fixed text.
  char buf[96];
  std::snprintf(buf, sizeof buf, "destscale='false' dest='%d,%d,%d,%d'", d.left, d.top, d.right,
                d.bottom);
  return text::Utf8ToUtf16(buf);
}

}  // namespace

Slider2::Slider2() { m_style.align = 1; }

void Slider2::ApplyXmlAttribute(const std::u16string& name, const std::u16string& value) {
  if (name == u"step") {
    m_step = std::atoi(text::Utf16ToUtf8(value).c_str());
  } else if (name == u"thumbnormalimage") {
    m_thumbNormal.SetImageString(value);
  } else if (name == u"thumbhotimage") {
    m_thumbHot.SetImageString(value);
  } else if (name == u"thumbpushedimage") {
    m_thumbPushed.SetImageString(value);
  } else if (name == u"thumbdisabledimage") {
    m_thumbDisabled.SetImageString(value);
  } else if (name == u"thumbsize") {
    int v[2];
    if (ParseInts(value, v, 2)) {
      m_thumbWidth = DpiManager::ScaleInt(v[0]);
      m_thumbHeight = DpiManager::ScaleInt(v[1]);
    }
  } else if (name == u"progressbarpadding") {
    int v[4];
    if (ParseInts(value, v, 4)) {
      m_barPadding = RECT{DpiManager::ScaleInt(v[0]), DpiManager::ScaleInt(v[1]),
                          DpiManager::ScaleInt(v[2]), DpiManager::ScaleInt(v[3])};
      // With an auto width or height the padding changes the control's size, so the layout runs
      // again; otherwise a repaint is enough. The return skips the shared Invalidate below.
      if (GetFixedWidth() == kAuto || GetFixedHeight() == kAuto) {
        Arrange();
      } else {
        Invalidate();
      }
    }
    return;
  } else if (name == u"hovAdd") {
    // Stored unscaled; SetHovered adds it to the unscaled height before scaling back.
    m_hoverGrowth = std::atoi(text::Utf16ToUtf8(value).c_str());
  } else if (name == u"loadingImg") {
    m_loadedImage.Clear();
    m_loadedImage.SetImageString(value);
  } else if (name == u"divideImg") {
    m_markerImage.Clear();
    m_markerImage.SetImageString(value);
  } else {
    // Attributes handled by the base class return here without the extra Invalidate.
    Progress::ApplyXmlAttribute(name, value);
    return;
  }
  Invalidate();
}

void Slider2::ClearImageCache() {
  Progress::ClearImageCache();
  for (ImageAttribute* a : {&m_thumbNormal, &m_thumbHot, &m_thumbPushed, &m_thumbDisabled,
                            &m_loadedImage}) {
    a->info.reset();
  }
}

bool Slider2::IsCaptured() const { return m_window && m_window->GetCapture() == this; }

double Slider2::ValueFromPoint(POINT pt) {
  const int range = FixRange();
  const RECT& r = m_rcItem;
  if (m_horizontal) {
    const int half = m_thumbWidth / 2;
    // Pointers within half a thumb of either end snap to the bound. Example: left 0, right 200,
    // thumb 20, range 100, min 0, x 100 gives 0 + (100 - 10) * 100 / 180 = 50.
    if (pt.x >= r.right - half) return m_max;
    if (pt.x <= r.left + half) return m_min;
    return m_min + static_cast<double>((pt.x - half - r.left) * range) /
                       (r.right - r.left - m_thumbWidth);
  }
  const int half = m_thumbHeight / 2;
  // Vertically the axis is reversed: the bottom is m_min and the top is m_max.
  if (pt.y >= r.bottom - half) return m_min;
  if (pt.y <= r.top + half) return m_max;
  return m_min + static_cast<double>(r.bottom - half - pt.y) * range /
                     (r.bottom - r.top - m_thumbHeight);
}

RECT Slider2::ThumbRect() {
  const int range = FixRange();
  const RECT& r = m_rcItem;
  if (m_horizontal) {
    // Example: width 200, thumb 20, value 50 of range 100 gives left = r.left + 50 * 180 / 100 =
    // r.left + 90. The result is in m_rcItem coordinates, unlike ProgressRect, which is
    // item-relative.
    const int left = r.left + static_cast<int>((m_value - m_min) * (r.width() - m_thumbWidth) / range);
    const int top = (r.top + r.bottom - m_thumbHeight) / 2;
    return RECT{left, top, left + m_thumbWidth, top + m_thumbHeight};
  }
  const int left = (r.left + r.right - m_thumbWidth) / 2;
  const int top = r.bottom - m_thumbHeight -
                  static_cast<int>((m_value - m_min) * (r.height() - m_thumbHeight) / range);
  return RECT{left, top, left + m_thumbWidth, top + m_thumbHeight};
}

RECT Slider2::ProgressRect() {
  const int range = FixRange();
  const int w = m_rcItem.width(), h = m_rcItem.height();
  if (m_horizontal) {
    // The end lands on the thumb's centre, rounded: 180 * 50 / 100 + 10 + 0.5 = 100.5 gives 100.
    // The band rows come from the last background paint.
    const int right = static_cast<int>((w - m_thumbWidth) * (m_value - m_min) / range +
                                       m_thumbWidth / 2 + 0.5);
    return RECT{0, m_bandTop, right, m_bandBottom};
  }
  const int top = static_cast<int>((h - m_thumbHeight) * (m_max - m_value) / range +
                                   m_thumbHeight / 2 + 0.5);
  return RECT{0, top, w, h};
}

void Slider2::SetHovered(bool hovered) {
  if (hovered == m_hovered) return;
  m_hovered = hovered;
  // The bar grows from the height it has now, whatever gives it that height
  // (a number, the parent's room or its content), and gets back the height
  // it was given, also "auto" or "stretch".
  if (hovered) {
    // The fixed height is saved before growing, so leaving restores the setting itself rather than
    // the measured height.
    m_plainHeight = GetFixedHeight();
    SetFixedHeight(
        DpiManager::ScaleInt(DpiManager::UnscaleInt(GetPos().height()) + m_hoverGrowth));
  } else {
    SetFixedHeight(m_plainHeight);
  }
  Invalidate();
}

void Slider2::HandleEvent(EventArgs* args) {
  if (!IsMouseEnabled() && IsMouseEvent(args->Type)) {
    Control::HandleEvent(args);  // passes it to the parent
    return;
  }
  switch (args->Type) {
    case kEventMouseButtonDown:
    case kEventMouseDoubleClick:
      // Only a press on the thumb starts a drag; presses never reach Progress.
      if (IsEnabled() && m_window && PtInRect(ThumbRect(), args->ptMouse)) {
        m_window->SetCapture(this);
      }
      return;
    case kEventMouseEnter:
      SetHovered(true);
      break;
    case kEventMouseLeave:
      SetHovered(false);
      break;
    case kEventMouseMove:
      // Dragging moves the value without telling anyone; without a drag the
      // repaint moves the hover marker.
      if (IsCaptured()) m_value = ValueFromPoint(args->ptMouse);
      Invalidate();
      return;
    case kEventMouseButtonUp:
      // Any enabled release sets the value from the pointer, so a click on the track jumps there
      // even without a drag.
      if (IsCaptured()) m_window->ReleaseCapture();
      if (IsEnabled()) {
        m_value = ValueFromPoint(args->ptMouse);
        SendEvent(kEventValueChange);
        Invalidate();
      }
      return;
    case kEventMouseWheel:
      // Not bounded here: the next paint clamps the value.
      m_value += WheelDelta(args->wParam) > 0 ? m_step : -m_step;
      Invalidate();
      SendEvent(kEventValueChange);
      return;
    default:
      break;
  }
  Progress::HandleEvent(args);
}

void Slider2::PaintBackgroundImage(IRenderContext* rc) {
  if (m_bkImage.Empty()) return;
  // Never filled or blurred; the destination is a band across the bar.
  LoadAttributeImage(m_bkImage, false, false);
  const ImageDrawProps& p = m_bkImage.props;
  // -1 marks a missing dest. m_bandBottom then keeps its earlier value.
  const int top = p.bHasDest ? p.rcDest.top : -1;
  const int bottom = p.bHasDest ? p.rcDest.bottom : -1;
  m_bandTop = top;
  std::u16string modifier = u"bCenter='false'";
  if (top != -1 && bottom != -1) {
    // dest.bottom counts as a margin from the bottom. Example: item height 20 and dest 8..8 give
    // band rows 8 to 12.
    const RECT band{0, top, m_rcItem.width(), m_rcItem.height() - bottom};
    m_bandBottom = band.bottom;
    char buf[64];
    std::snprintf(buf, sizeof buf, " dest='%d,%d,%d,%d'", band.left, band.top, band.right,
                  band.bottom);
    modifier += text::Utf8ToUtf16(buf);
  }
  PaintAttributeImage(rc, m_bkImage, modifier);
}

void Slider2::PaintStateImages(IRenderContext* rc) {
  const int w = m_rcItem.width(), h = m_rcItem.height();
  // 1. The loaded range.
  int range = FixRange();
  // Unlike the progress, the loaded range spans the full width w instead of the thumb travel.
  m_loadedValue = std::clamp(m_loadedValue, m_min, m_max);
  if (!m_loadedImage.Empty()) {
    RECT d;
    if (m_horizontal) {
      d = RECT{0, m_bandTop, (m_loadedValue - m_min) * w / range, m_bandBottom};
    } else {
      const int y = static_cast<int>((h - m_thumbHeight) * (m_max - m_loadedValue) / range +
                                     m_thumbHeight / 2 + 0.5);
      d = RECT{0, y, w, h};
    }
    PaintRangeImage(rc, m_loadedImage, d);
  }
  // 2. The progress: colour and image up to the value.
  Progress::PaintStateImages(rc);
  // The range is read again after the base class has painted.
  range = FixRange();
  // 3. Marks at the divide positions.
  if (m_horizontal && m_hovered) {
    const int side = m_bandBottom - m_bandTop;
    for (int pos : m_dividePositions) {
      // Each mark is a square of band height drawn with the normal thumb image. Example: w 200,
      // thumb 20, pos 100 of range 100 gives x = 190; with side 12, 202 > 200 moves it to 188.
      int x = static_cast<int>((w - m_thumbWidth) * pos / range + m_thumbWidth * 0.5);
      if (x + side > w) x = w - side;
      PaintAttributeImage(rc, m_thumbNormal,
                          DestModifier(RECT{x, m_bandTop, x + side, m_bandBottom}));
    }
  }
  // 4. The marker at the pointer: a bar 4 x 14 centred on the track.
  if (m_hovered && !m_markerImage.Empty()) {
    RECT d{0, 0, 0, 0};
    if (m_horizontal && m_window) {
      // The mouse x is turned item-relative below by subtracting m_rcItem.left. A vertical bar, or
      // one without a window, passes a rectangle of zero size.
      const int x = m_window->GetLastMousePos().x;
      const int m = (m_rcItem.bottom + m_rcItem.top - 14) / 2;
      d = RECT{x - 1 - m_rcItem.left, m - m_rcItem.top, x + 3 - m_rcItem.left,
               m + 14 - m_rcItem.top};
    }
    PaintAttributeImage(rc, m_markerImage, DestModifier(d));
  }
  // 5. The thumb, shown only while hovered or dragged.
  RECT t = ThumbRect();
  const std::u16string at = DestModifier(RECT{t.left - m_rcItem.left, t.top - m_rcItem.top,
                                              t.right - m_rcItem.left, t.bottom - m_rcItem.top});
  // While dragging, a pushed thumb that paints ends here; otherwise the normal thumb is drawn only
  // when hovered.
  if (IsCaptured() && PaintAttributeImage(rc, m_thumbPushed, at)) return;
  if (m_hovered) PaintAttributeImage(rc, m_thumbNormal, at);
}

}  // namespace ui
