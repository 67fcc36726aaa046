#pragma once
// The base of every control: layout data (PlaceHolder), appearance, state and
// events (Control).

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/nbase/weak_callback.h"
#include "platform/ui/image.h"
#include "platform/ui/render_context.h"
#include "platform/ui/ui_types.h"

namespace ui {

class Box;
class Window;

enum class HorAlign { kLeft, kCenter, kRight };
enum class VerAlign { kTop, kCenter, kBottom };

// A fixed size of kStretch fills what the parent gives; kAuto fits content.
constexpr int kStretch = -1;
constexpr int kAuto = -2;

// Layout data: name, parent, window, size, margin, alignment, position.
class PlaceHolder : public virtual nbase::SupportWeakCallback {
 public:
  PlaceHolder() = default;
  ~PlaceHolder() override = default;
  PlaceHolder(const PlaceHolder&) = delete;
  PlaceHolder& operator=(const PlaceHolder&) = delete;

  const std::u16string& GetName() const { return m_name; }
  void SetName(const std::u16string& name) { m_name = name; }
  Box* GetParent() const { return m_parent; }
  Window* GetWindow() const { return m_window; }

  int GetFixedWidth() const { return m_fixedWidth; }
  int GetFixedHeight() const { return m_fixedHeight; }
  void SetFixedWidth(int w);
  void SetFixedHeight(int h);
  RECT GetMargin() const { return m_margin; }
  void SetMargin(const RECT& margin);
  HorAlign GetHorAlignType() const { return m_horAlign; }
  VerAlign GetVerAlignType() const { return m_verAlign; }
  void SetHorAlignType(HorAlign a);
  void SetVerAlignType(VerAlign a);

  // Own visibility only; IsVisible() also asks the parents.
  bool IsInternVisible() const { return m_visible; }
  bool IsVisible() const;

  // Position in window client coordinates, as the last layout placed it.
  const RECT& GetPos() const { return m_rcItem; }
  virtual void SetPos(const RECT& rc);
  // Size wanted for an automatic width or height; 0 by default.
  virtual SIZE EstimateSize(SIZE available);

  // Asks the window to lay the tree out again and repaint this area (or
  // changed, inside it).
  void Arrange();
  void Arrange(const RECT& changed);
  // What showing or hiding it changes on screen: its rectangle.
  virtual RECT ShownArea() const { return m_rcItem; }
  // Repaints this control's rectangle.
  virtual void Invalidate();
  // Repaints area (nothing when it is empty).
  void InvalidateArea(const RECT& area);

  // Set by the tree when the control is inserted.
  virtual void SetWindow(Window* window, Box* parent);

 protected:
  std::u16string m_name;
  Box* m_parent = nullptr;
  Window* m_window = nullptr;
  int m_fixedWidth = kStretch;
  int m_fixedHeight = kStretch;
  RECT m_margin{0, 0, 0, 0};
  HorAlign m_horAlign = HorAlign::kLeft;
  VerAlign m_verAlign = VerAlign::kTop;
  bool m_visible = true;
  RECT m_rcItem{0, 0, 0, 0};
};

class Control : public PlaceHolder {
 public:
  Control();
  ~Control() override;

  // A skin attribute by name; unknown names are ignored.
  virtual void ApplyXmlAttribute(const std::u16string& name, const std::u16string& value);

  // Visibility. SetFadeVisible shows or hides at once as far as every test
  // of visibility and input goes; a control whose skin gives it a fade time
  // also ramps its picture's alpha in or out over that time on the UI
  // thread's timer, which stops when the ramp is done. "fadeduration" gives
  // both directions; "fadeinduration" and "fadeoutduration" (milliseconds,
  // 0 at once) each one of them. A change of direction mid-way goes on from
  // the alpha painted then; SetVisible ends a fade at once.
  virtual void SetVisible(bool visible);
  void SetFadeVisible(bool visible);
  // The visibility of the parents changed (visible: all of them are shown
  // now). Boxes pass it on; a control with a native part follows it.
  virtual void SetInheritedVisible(bool /*visible*/) {}
  // The fade time of a show (in) or of a hide, in milliseconds.
  int GetFadeDuration(bool in) const { return in ? m_fadeInDuration : m_fadeOutDuration; }

  bool IsEnabled() const { return m_enabled; }
  virtual void SetEnabled(bool enabled);
  bool IsMouseEnabled() const { return m_mouseEnabled; }
  void SetMouseEnabled(bool enabled) { m_mouseEnabled = enabled; }
  Cursor GetCursorType() const { return m_cursor; }
  void SetCursorType(Cursor c) { m_cursor = c; }

  // The narrow free text a control carries for its owner.
  const std::string& GetUTF8DataID() const { return m_dataId; }
  void SetUTF8DataID(const std::string& id) { m_dataId = id; }

  virtual std::u16string GetText() const { return {}; }
  virtual void SetText(const std::u16string&) {}

  Color GetBkColor() const { return m_bkColor; }
  void SetBkColor(const std::u16string& colorOrName);
  const std::u16string& GetBkImage() const { return m_bkImage.props.sImageString; }
  void SetBkImage(const std::u16string& imageString);
  ImageAttribute& BkImageAttribute() { return m_bkImage; }
  // Alpha of the loaded background image (what fade='..' set); false, with
  // nothing changed, when no image is loaded.
  bool SetBkImageAlpha(int alpha);
  // Loads the background image now, through the image cache, so that its
  // first paint decodes nothing. The image's size in pixels as loaded for
  // this control; 0 x 0 when there is no image or it cannot be read.
  SIZE PreloadBkImage();

  // Alpha of the whole control and its children.
  int GetAlpha() const { return m_alpha; }
  void SetAlpha(int alpha);

  bool IsFillBackground() const { return m_fillBk; }
  bool IsBlurred() const { return m_blurred; }

  // Drops the decoded images the control holds; they load again when drawn.
  virtual void ClearImageCache();

  // Image path: resolves and loads the attribute's image through the cache;
  // a file that cannot be read resets the attribute (string included).
  void LoadAttributeImage(ImageAttribute& attr, bool fill, bool blur);
  // Draws the attribute's image; modifier is a key='value' text applied on top
  // and fade (0-255, or -1 for the image's own) overrides the alpha.
  bool PaintAttributeImage(IRenderContext* rc, ImageAttribute& attr,
                           const std::u16string& modifier = u"", int fade = -1);
  // The full path of an image name, relative to the window's skin folder.
  std::string ResolveImagePath(const std::u16string& name) const;

  // Painting, in this order: colour, background image, state images, text,
  // then (boxes) the children.
  virtual void Paint(IRenderContext* rc, const RECT& paint);
  virtual void FillBackground(IRenderContext* rc);
  virtual void PaintBackgroundImage(IRenderContext* rc);
  virtual void PaintStateImages(IRenderContext*) {}
  virtual void PaintText(IRenderContext*) {}
  virtual void PaintChildren(IRenderContext*, const RECT&) {}
  // True when painting would put no pixel anywhere (whatever the area). A
  // class that draws anything of its own keeps the default, false.
  virtual bool DrawsNothing() const { return false; }
  // True when painting this control leaves every pixel of area opaque, so
  // that nothing painted beneath it can show there: shown at full alpha and
  // untouched by a fade or a clip, with an opaque colour or an opaque
  // background image over the whole area. Boxes also ask their children.
  virtual bool CoversOpaque(const RECT& area) const;

  // Events.
  virtual void HandleEvent(EventArgs* args);
  // Runs this control's handlers of the event and then the bubbled handlers
  // of its parents up to the root; the sender stays the original control.
  void SendEvent(EventArgs* args);
  void SendEvent(EventType type, WPARAM w = 0, LPARAM l = 0);
  void AttachEvent(EventType type, EventCallback cb) { m_events[type].push_back(std::move(cb)); }
  void AttachBubbledEvent(EventType type, EventCallback cb) {
    m_bubbledEvents[type].push_back(std::move(cb));
  }
  void AttachButtonDown(EventCallback cb) { AttachEvent(kEventMouseButtonDown, std::move(cb)); }
  void AttachButtonUp(EventCallback cb) { AttachEvent(kEventMouseButtonUp, std::move(cb)); }
  void AttachClick(EventCallback cb) { AttachEvent(kEventClick, std::move(cb)); }
  void AttachKillFocus(EventCallback cb) { AttachEvent(kEventKillFocus, std::move(cb)); }
  void DetachEvent(EventType type) { m_events.erase(type); }

  // The topmost visible, enabled, mouse-enabled control at the point.
  virtual Control* FindControlAt(POINT pt);

  // Clips the control's painting (its children too) to the triangle of the
  // three points, in the window's surface coordinates; scaled by the display
  // scale when the kit adapts to it. Stays for the control's life.
  void SetTriangleClip(POINT p0, POINT p1, POINT p2);
  bool HasTriangleClip() const { return m_triangleClip; }
  const POINT* TrianglePoints() const { return m_triangle; }

  // Painted alpha including a fade in progress.
  int PaintAlpha() const;
  // Neither a background colour nor a background image.
  bool HasNoBackground() const { return FilledColor() == 0 && m_bkImage.Empty(); }
  // Not painted now: hidden (and not fading out) or fully transparent.
  bool PaintsHidden() const;
  // True while a fade-out still paints a hidden control.
  bool IsFadingOut() const { return m_fadingOut; }

 protected:
  // True when painting this control draws its background image and nothing
  // else (no colour, state image, text, child or hook of a subclass): a
  // partial alpha, a fade's included, then goes into that one drawing
  // instead of through an alpha group, one pass over the pixels instead of
  // three. A class opts in; false here.
  virtual bool PaintsBkImageAlone() const { return false; }
  void StartFade(bool in);
  // The colour FillBackground paints (0: none).
  virtual Color FilledColor() const { return m_bkColor; }
  // Where the attribute's image goes and which part of it is shown; false
  // when nothing would be drawn.
  bool ImageGeometry(const ImageDrawProps& props, const ImageInfo& image, RECT* source,
                     RECT* dest) const;
  // Shown and painted without a fade, a clip or partial alpha.
  bool PaintsPlain() const;
  void FadeTick();
  // Shows the background image's next frame once the current one is due.
  void PlayBkFrames();
  void CancelBkFrames();

  Color m_bkColor = 0;
  ImageAttribute m_bkImage;
  int m_alpha = 255;
  bool m_enabled = true;
  bool m_mouseEnabled = true;
  bool m_fillBk = false;
  bool m_blurred = false;
  Cursor m_cursor = Cursor::kArrow;
  std::string m_dataId;
  std::map<int, std::vector<EventCallback>> m_events;
  std::map<int, std::vector<EventCallback>> m_bubbledEvents;

  POINT m_triangle[3]{};
  bool m_triangleClip = false;

  int m_fadeInDuration = 0;   // milliseconds; 0: immediate
  int m_fadeOutDuration = 0;  // milliseconds; 0: immediate
  int m_fadeAlpha = 255;      // 0-255 while fading
  int m_imageAlpha = 255;     // the alpha Paint hands to the background image alone
  bool m_fadingOut = false;
  nbase::WeakCallbackFlag m_fadeFlag;
  nbase::WeakCallbackFlag m_bkFrameFlag;
  bool m_bkFramePending = false;  // the next frame's timer is armed
  uint64_t m_fadeStart = 0;
  int m_fadeFrom = 0;
};

// An event stamped with the clock's time.
EventArgs MakeEventArgs(EventType type, Control* sender, POINT pt, WPARAM w = 0, LPARAM l = 0);

// Typed lookup helper: the control when it is of type T, else null.
template <typename T>
T* ControlCast(Control* c) {
  return dynamic_cast<T*>(c);
}

}  // namespace ui
