#include "platform/ui/control.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/nbase/clock.h"
#include "platform/nbase/timer.h"
#include "platform/text/textconv.h"
#include "platform/ui/box.h"
#include "platform/ui/clip.h"
#include "platform/ui/dpi.h"
#include "platform/ui/global_manager.h"
#include "platform/ui/image_effects.h"
#include "platform/ui/label.h"
#include "platform/ui/window.h"

namespace ui {

namespace {

constexpr uint32_t kFadeTickMs = 15;

// A size in design pixels, scaled to the display.
int ParseSize(const std::u16string& v) {
  if (v == u"auto") return kAuto;
  if (v == u"stretch" || v.empty()) return kStretch;
  int n = std::atoi(text::Utf16ToUtf8(v).c_str());
  return n < 0 ? 0 : DpiManager::ScaleInt(n);
}

// "l,t,r,b"; three values leave the bottom at 0.
bool ParseMargin(const std::u16string& v, RECT* out) {
  std::string s = text::Utf16ToUtf8(v);
  long vals[4] = {0, 0, 0, 0};
  const char* p = s.c_str();
  int n = 0;
  while (n < 4) {
    char* end = nullptr;
    vals[n] = std::strtol(p, &end, 10);
    if (end == p) return false;
    ++n;
    p = end;
    while (*p == ' ') ++p;
    if (*p != ',') break;
    ++p;
  }
  if (n < 3 || *p != '\0') return false;
  *out = RECT{static_cast<LONG>(vals[0]), static_cast<LONG>(vals[1]), static_cast<LONG>(vals[2]),
              static_cast<LONG>(vals[3])};
  return true;
}

// A time in milliseconds; what is not a number, or below 0, is 0.
int ParseDuration(const std::u16string& v) {
  return std::max(0, std::atoi(text::Utf16ToUtf8(v).c_str()));
}

}  // namespace

Color GlobalManagerColor(const std::u16string& colorOrName) {
  return GlobalManager::ParseColor(colorOrName);
}

std::string LabelUtf8(const std::u16string& text) { return text::Utf16ToUtf8(text); }

std::string LabelScaledFont(const std::string& font) { return DpiManager::ScaleFont(font); }

// ---- PlaceHolder ----

void PlaceHolder::SetFixedWidth(int w) {
  if (w < 0 && w != kAuto) w = kStretch;
  if (w == m_fixedWidth) return;
  m_fixedWidth = w;
  Arrange();
}

void PlaceHolder::SetFixedHeight(int h) {
  if (h < 0 && h != kAuto) h = kStretch;
  if (h == m_fixedHeight) return;
  m_fixedHeight = h;
  Arrange();
}

void PlaceHolder::SetMargin(const RECT& margin) {
  if (margin == m_margin) return;
  m_margin = margin;
  Arrange();
}

void PlaceHolder::SetHorAlignType(HorAlign a) {
  if (a == m_horAlign) return;
  m_horAlign = a;
  Arrange();
}

void PlaceHolder::SetVerAlignType(VerAlign a) {
  if (a == m_verAlign) return;
  m_verAlign = a;
  Arrange();
}

bool PlaceHolder::IsVisible() const {
  if (!m_visible) return false;
  return m_parent ? m_parent->IsVisible() : true;
}

void PlaceHolder::SetPos(const RECT& rc) {
  if (rc == m_rcItem) return;
  Invalidate();
  m_rcItem = rc;
  if (m_parent) m_parent->ChildMoved();
  Invalidate();
}

SIZE PlaceHolder::EstimateSize(SIZE) {
  return SIZE{m_fixedWidth >= 0 ? m_fixedWidth : 0, m_fixedHeight >= 0 ? m_fixedHeight : 0};
}

void PlaceHolder::Arrange() { Arrange(m_rcItem); }

void PlaceHolder::Arrange(const RECT& changed) {
  if (!m_window) return;
  // In a box that does not stack its children only this one moves: it is
  // placed at once, and repaints where it was and where it goes, if it moves.
  if (m_parent && m_parent->PlacesChildrenAtOnce()) {
    if (m_visible) SetPos(m_parent->PlaceOf(this));
    return;
  }
  RECT area = changed;
  if (m_parent && (m_parent->StacksChildren() || RectEmpty(area))) area = m_parent->GetPos();
  m_window->NeedLayout(area);
}

void PlaceHolder::Invalidate() { InvalidateArea(m_rcItem); }

void PlaceHolder::InvalidateArea(const RECT& area) {
  if (m_window && !RectEmpty(area)) m_window->Invalidate(area);
}

void PlaceHolder::SetWindow(Window* window, Box* parent) {
  m_window = window;
  m_parent = parent;
}

// ---- Control ----

Control::Control() = default;

Control::~Control() {
  if (m_window) m_window->ForgetControl(this);
}

void Control::ApplyXmlAttribute(const std::u16string& name, const std::u16string& value) {
  if (name == u"name") {
    SetName(value);
  } else if (name == u"bkimage") {
    SetBkImage(value);
  } else if (name == u"bkcolor") {
    SetBkColor(value);
  } else if (name == u"width") {
    SetFixedWidth(ParseSize(value));
  } else if (name == u"height") {
    SetFixedHeight(ParseSize(value));
  } else if (name == u"margin") {
    RECT m;
    if (ParseMargin(value, &m)) {
      SetMargin(RECT{DpiManager::ScaleInt(m.left), DpiManager::ScaleInt(m.top),
                     DpiManager::ScaleInt(m.right), DpiManager::ScaleInt(m.bottom)});
    }
  } else if (name == u"halign") {
    SetHorAlignType(value == u"center" ? HorAlign::kCenter
                    : value == u"right" ? HorAlign::kRight
                                        : HorAlign::kLeft);
  } else if (name == u"valign") {
    SetVerAlignType(value == u"center"   ? VerAlign::kCenter
                    : value == u"bottom" ? VerAlign::kBottom
                                         : VerAlign::kTop);
  } else if (name == u"visible") {
    SetVisible(value == u"true");
  } else if (name == u"enabled") {
    SetEnabled(value == u"true");
  } else if (name == u"mouse") {
    SetMouseEnabled(value == u"true");
  } else if (name == u"cursor") {
    SetCursorType(value == u"hand" ? Cursor::kHand : value == u"ibeam" ? Cursor::kIBeam
                                                                       : Cursor::kArrow);
  } else if (name == u"alpha") {
    SetAlpha(std::atoi(text::Utf16ToUtf8(value).c_str()));
  } else if (name == u"fadeduration") {
    m_fadeInDuration = m_fadeOutDuration = ParseDuration(value);
  } else if (name == u"fadeinduration") {
    m_fadeInDuration = ParseDuration(value);
  } else if (name == u"fadeoutduration") {
    m_fadeOutDuration = ParseDuration(value);
  } else if (name == u"fillbk") {
    m_fillBk = value == u"true";
  } else if (name == u"bBlured") {
    m_blurred = value == u"true";
  } else if (name == u"text") {
    SetText(value);
  }
}

void Control::SetVisible(bool visible) {
  bool fading = m_fadingOut || m_fadeAlpha != 255;
  m_fadeFlag.Cancel();
  m_fadingOut = false;
  m_fadeAlpha = 255;
  if (visible == m_visible) {
    if (fading) Invalidate();
    return;
  }
  // Hidden and not fading out, it shows nowhere: it moves unseen to where
  // it is to show (a box's children wait for the layout).
  if (visible && !fading && m_parent && m_parent->PlacesChildrenAtOnce() &&
      !dynamic_cast<Box*>(this)) {
    m_rcItem = m_parent->PlaceOf(this);
    m_parent->ChildMoved();
  }
  // A box that draws nothing itself changes only where its children lie.
  const RECT area = ShownArea();
  if (m_parent && m_parent->HidesUnchanged(this, area)) {
    // Under an opaque cover that stays where it is, nothing on screen
    // changes; whatever moves or changes the cover repaints its area.
    m_visible = visible;
    if (!visible && m_window) m_window->ForgetControl(this);
    return;
  }
  if (!visible) InvalidateArea(area);
  m_visible = visible;
  if (!visible && m_window) m_window->ForgetControl(this);
  Arrange(area);
  if (visible) InvalidateArea(area);
}

void Control::SetFadeVisible(bool visible) {
  if (visible == m_visible) return;
  // The alpha painted now: a fade under way turns back from where it is, a
  // shown control hides from its own alpha, a hidden one shows from 0.
  const int from = m_visible || m_fadingOut ? m_fadeAlpha : 0;
  const int duration = visible ? m_fadeInDuration : m_fadeOutDuration;
  SetVisible(visible);
  // Nothing to ramp: shown at once, hidden when nothing of it was painted,
  // or in a window not painted yet (a layer hidden as its window starts).
  if (duration <= 0 || !m_window || !m_window->HasPainted() || from == (visible ? 255 : 0)) {
    return;
  }
  m_fadeAlpha = from;
  m_fadingOut = !visible;
  m_fadeStart = static_cast<uint64_t>(nbase::Clock::Now().count());
  m_fadeFrom = from;
  bool armed = nbase::TimerManager::GetInstance()->AddCancelableTimer(
      m_fadeFlag.GetWeakFlag(), [this] { FadeTick(); }, kFadeTickMs,
      nbase::TimerManager::REPEAT_FOREVER);
  if (!armed) {
    m_fadingOut = false;
    m_fadeAlpha = 255;
  }
  Invalidate();
}

void Control::FadeTick() {
  const bool in = m_visible;
  const int64_t duration = in ? m_fadeInDuration : m_fadeOutDuration;
  int64_t elapsed = static_cast<int64_t>(nbase::Clock::Now().count()) -
                    static_cast<int64_t>(m_fadeStart);
  // A time of 0 given while fading (a later attribute) ends the fade now.
  int64_t step = duration > 0 ? std::max<int64_t>(0, elapsed) * 255 / duration : 255;
  int alpha = in ? static_cast<int>(std::min<int64_t>(255, m_fadeFrom + step))
                 : static_cast<int>(std::max<int64_t>(0, m_fadeFrom - step));
  m_fadeAlpha = alpha;
  Invalidate();
  if ((in && alpha >= 255) || (!in && alpha <= 0)) {
    m_fadeFlag.Cancel();
    m_fadingOut = false;
    m_fadeAlpha = 255;
  }
}

int Control::PaintAlpha() const { return m_alpha * m_fadeAlpha / 255; }

bool Control::PaintsHidden() const { return (!m_visible && !m_fadingOut) || PaintAlpha() <= 0; }

void Control::SetEnabled(bool enabled) {
  if (enabled == m_enabled) return;
  m_enabled = enabled;
  if (!enabled && m_window) m_window->ForgetControl(this);
  Invalidate();
}

void Control::SetBkColor(const std::u16string& colorOrName) {
  Color c = GlobalManager::ParseColor(colorOrName);
  if (c == m_bkColor) return;
  m_bkColor = c;
  Invalidate();
}

void Control::SetBkImage(const std::u16string& imageString) {
  if (imageString == m_bkImage.props.sImageString && (m_bkImage.info || imageString.empty())) {
    return;
  }
  CancelBkFrames();
  m_bkImage.SetImageString(imageString);
  Invalidate();
}

bool Control::SetBkImageAlpha(int alpha) {
  if (!m_bkImage.info) return false;
  int a = alpha & 0xFF;
  if (a != m_bkImage.props.bFade) {
    m_bkImage.props.bFade = a;
    Invalidate();
  }
  return true;
}

SIZE Control::PreloadBkImage() {
  LoadAttributeImage(m_bkImage, m_fillBk, m_blurred);
  if (!m_bkImage.info) return SIZE{0, 0};
  return SIZE{m_bkImage.info->nX, m_bkImage.info->nY};
}

void Control::SetAlpha(int alpha) {
  alpha = std::clamp(alpha, 0, 255);
  if (alpha == m_alpha) return;
  m_alpha = alpha;
  Invalidate();
}

void Control::ClearImageCache() {
  CancelBkFrames();
  m_bkImage.info.reset();
  m_bkImage.currentFrame = 0;
}

std::string Control::ResolveImagePath(const std::u16string& name) const {
  std::string file = text::Utf16ToUtf8(name);
  std::string full;
  if (!file.empty() && file[0] == '/') {
    full = file;
  } else {
    std::u16string folder = m_window ? m_window->SkinFolder() : u"";
    full = GlobalManager::GetResourcePath() + text::Utf16ToUtf8(folder) + "/" + file;
  }
  return std::filesystem::path(full).lexically_normal().string();
}

void Control::LoadAttributeImage(ImageAttribute& attr, bool fill, bool blur) {
  if (attr.info || attr.Empty()) return;
  attr.info = GlobalImageCache::GetInstance()->Obtain(ResolveImagePath(attr.props.sImageName),
                                                      fill, m_window ? m_window->GetHWND() : nullptr,
                                                      blur);
  if (!attr.info) attr.props.Reset();
}

bool Control::PaintAttributeImage(IRenderContext* rc, ImageAttribute& attr,
                                  const std::u16string& modifier, int fade) {
  if (attr.Empty()) return false;
  LoadAttributeImage(attr, m_fillBk, m_blurred);
  if (!attr.info) return false;  // the failed load has reset the attribute
  // The attribute's own properties as parsed once; a copy (with its two
  // strings) only when a modifier changes them for this drawing.
  const ImageDrawProps* parsed = &attr.props;
  ImageDrawProps modified;
  if (!modifier.empty()) {
    modified = attr.props;
    modified.Parse(modifier);
    parsed = &modified;
  }
  const ImageDrawProps& props = *parsed;
  const ImageInfo& img = *attr.info;
  RECT source, dest;
  if (!ImageGeometry(props, img, &source, &dest)) return true;
  int alpha = fade >= 0 ? std::min(fade, 255) : props.bFade;
  rc->DrawImage(img, source, dest, static_cast<uint8_t>(alpha), attr.currentFrame);
  return true;
}

void Control::Paint(IRenderContext* rc, const RECT& paint) {
  if (!m_visible && !m_fadingOut) return;
  RECT area = RectIntersect(m_rcItem, paint);
  if (RectEmpty(area)) return;
  int alpha = PaintAlpha();
  if (alpha <= 0) return;
  // The triangle cuts both the direct paint and the one through an alpha
  // group; it goes with the group's own state, or is restored here.
  ScopedPolygonClip clip(m_triangleClip ? rc->Cairo() : nullptr, m_triangle, 3);
  const bool group = alpha < 255 && !PaintsBkImageAlone();
  if (group) rc->BeginAlpha(area);
  m_imageAlpha = group ? 255 : alpha;
  FillBackground(rc);
  PaintBackgroundImage(rc);
  m_imageAlpha = 255;
  PaintStateImages(rc);
  PaintText(rc);
  PaintChildren(rc, paint);
  if (group) rc->EndAlpha(static_cast<uint8_t>(alpha));
}

bool Control::ImageGeometry(const ImageDrawProps& props, const ImageInfo& image, RECT* source,
                            RECT* dest) const {
  *dest = m_rcItem;
  if (props.bHasDest) {
    // In design pixels unless the image string says they are the window's.
    auto scaled = [&props](LONG v) {
      return props.bDestScale ? DpiManager::ScaleInt(static_cast<int>(v)) : static_cast<int>(v);
    };
    *dest = RECT{m_rcItem.left + scaled(props.rcDest.left), m_rcItem.top + scaled(props.rcDest.top),
                 m_rcItem.left + scaled(props.rcDest.right),
                 m_rcItem.top + scaled(props.rcDest.bottom)};
  }
  *source = RECT{0, 0, image.nX, image.nY};
  if (props.HasSource()) *source = RectIntersect(props.rcSource, *source);
  if (props.bCenter) *source = CenterCropSource(*source, *dest);
  return !RectEmpty(*source) && !RectEmpty(*dest);
}

bool Control::PaintsPlain() const {
  return m_visible && !m_fadingOut && PaintAlpha() >= 255 && !m_triangleClip;
}

bool Control::CoversOpaque(const RECT& area) const {
  if (!RectContains(m_rcItem, area) || !PaintsPlain()) return false;
  if ((FilledColor() >> 24) == 0xFF) return true;
  // The background image as PaintBackgroundImage draws it: a picture
  // without an alpha channel at full fade, stretched over its destination.
  const ImageAttribute& attr = m_bkImage;
  if (!attr.info || attr.Empty() || attr.props.bFade < 255) return false;
  if (cairo_image_surface_get_format(attr.info->Frame(attr.currentFrame)) != CAIRO_FORMAT_RGB24) {
    return false;
  }
  RECT source, dest;
  return ImageGeometry(attr.props, *attr.info, &source, &dest) && RectContains(dest, area);
}

void Control::SetTriangleClip(POINT p0, POINT p1, POINT p2) {
  POINT pts[3] = {p0, p1, p2};
  for (int i = 0; i < 3; ++i) {
    m_triangle[i] = POINT{DpiManager::ScaleInt(pts[i].x), DpiManager::ScaleInt(pts[i].y)};
  }
  m_triangleClip = true;
  Invalidate();
}

void Control::FillBackground(IRenderContext* rc) {
  const Color c = FilledColor();
  if (c != 0) rc->FillRect(m_rcItem, c);
}

void Control::PaintBackgroundImage(IRenderContext* rc) {
  const int fade = m_imageAlpha < 255 ? m_bkImage.props.bFade * m_imageAlpha / 255 : -1;
  if (PaintAttributeImage(rc, m_bkImage, u"", fade)) PlayBkFrames();
}

void Control::CancelBkFrames() {
  m_bkFrameFlag.Cancel();
  m_bkFramePending = false;
}

void Control::PlayBkFrames() {
  // Armed from painting only: a control that is not painted (hidden, or
  // covered by nothing that repaints it) lets its animation rest.
  if (m_bkFramePending || !m_bkImage.info || m_bkImage.info->FrameCount() < 2) return;
  const int interval = m_bkImage.FrameInterval();
  if (interval <= 0) return;
  m_bkFramePending = nbase::TimerManager::GetInstance()->AddCancelableTimer(
      m_bkFrameFlag.GetWeakFlag(),
      [this] {
        m_bkFramePending = false;
        if (!m_bkImage.info) return;
        m_bkImage.currentFrame = (m_bkImage.currentFrame + 1) % m_bkImage.info->FrameCount();
        Invalidate();
      },
      static_cast<uint32_t>(interval), 1);
}

void Control::HandleEvent(EventArgs* args) {
  if (!m_mouseEnabled && IsMouseEvent(args->Type) && m_parent) {
    m_parent->HandleEvent(args);
    return;
  }
  SendEvent(args);
}

void Control::SendEvent(EventArgs* args) {
  auto run = [args](const std::map<int, std::vector<EventCallback>>& table) {
    auto it = table.find(args->Type);
    if (it == table.end()) return true;
    // A handler may attach or detach handlers; run the ones present now.
    std::vector<EventCallback> handlers = it->second;
    for (auto& h : handlers) {
      if (h && !h(args)) return false;
    }
    return true;
  };
  if (!run(m_events)) return;
  for (Control* p = m_parent; p; p = p->GetParent()) {
    if (!run(p->m_bubbledEvents)) return;
  }
}

EventArgs MakeEventArgs(EventType type, Control* sender, POINT pt, WPARAM w, LPARAM l) {
  EventArgs a;
  a.Type = type;
  a.pSender = sender;
  a.ptMouse = pt;
  a.wParam = w;
  a.lParam = l;
  a.dwTimestamp = static_cast<uint64_t>(nbase::Clock::Now().count());
  return a;
}

void Control::SendEvent(EventType type, WPARAM w, LPARAM l) {
  EventArgs args =
      MakeEventArgs(type, this, m_window ? m_window->GetLastMousePos() : POINT{}, w, l);
  SendEvent(&args);
}

Control* Control::FindControlAt(POINT pt) {
  if (!m_visible || !PtInRect(m_rcItem, pt)) return nullptr;
  if (!m_enabled || !m_mouseEnabled) return nullptr;
  return this;
}

}  // namespace ui
