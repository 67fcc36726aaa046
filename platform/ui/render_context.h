#pragma once
// What controls paint through: a cairo context on the window's surface,
// clipped to the part being repainted.

#include <string>
#include <vector>

#include <cairo.h>

#include "platform/ui/blend_rows.h"
#include "platform/ui/copy_run.h"
#include "platform/ui/ui_types.h"

namespace ui {

class ImageInfo;

struct TextStyle {
  std::string font;  // a font description, e.g. "WenQuanYi Micro Hei 14px"
  Color color = 0xFF000000;
  int align = 0;  // 0 left, 1 centre, 2 right (vertically always centred)
};

class IRenderContext {
 public:
  virtual ~IRenderContext() = default;
  virtual cairo_t* Cairo() = 0;
  // The area being repainted; painting outside it is clipped away.
  virtual RECT PaintRect() const = 0;
  virtual void FillRect(const RECT& rc, Color argb) = 0;
  // Draws the source rectangle of the image's frame scaled over dest.
  virtual void DrawImage(const ImageInfo& image, const RECT& source, const RECT& dest,
                         uint8_t alpha, size_t frame = 0) = 0;
  virtual void DrawText(const std::u16string& text, const RECT& rc, const TextStyle& style) = 0;
  // Everything painted between the two calls is blended with alpha.
  virtual void BeginAlpha(const RECT& area) = 0;
  virtual void EndAlpha(uint8_t alpha) = 0;
};

class CairoRenderContext : public IRenderContext {
 public:
  // surface: ARGB32 premultiplied; paintRect: the part to repaint.
  CairoRenderContext(cairo_surface_t* surface, const RECT& paintRect);
  ~CairoRenderContext() override;
  CairoRenderContext(const CairoRenderContext&) = delete;
  CairoRenderContext& operator=(const CairoRenderContext&) = delete;

  cairo_t* Cairo() override {
    Settle();
    m_exposed = true;
    m_directKnown = false;
    return m_cr;
  }
  RECT PaintRect() const override { return m_paintRect; }
  // Makes the paint rectangle transparent.
  void Clear();
  // Whether a caller has drawn through the cairo context itself.
  bool Exposed() const { return m_exposed; }
  void FillRect(const RECT& rc, Color argb) override;
  void DrawImage(const ImageInfo& image, const RECT& source, const RECT& dest, uint8_t alpha,
                 size_t frame = 0) override;
  void DrawText(const std::u16string& text, const RECT& rc, const TextStyle& style) override;
  void BeginAlpha(const RECT& area) override;
  void EndAlpha(uint8_t alpha) override;

 private:
  // The window's pixels, when the context draws straight onto them: no
  // group, transformation or device offset in force and one clip rectangle
  // (clip, inside the surface).
  struct Direct {
    uint8_t* pixels = nullptr;
    int stride = 0;
    RECT clip{0, 0, 0, 0};
  };
  bool DirectTarget(Direct* out);
  bool LearnDirectTarget(Direct* out);
  // Opaque pictures with partial alpha go through the kit's own row loop.
  void BlendDirect(const Direct& t, cairo_surface_t* picture, const RECT& source,
                   const RECT& dest, const RECT& clip, uint8_t alpha);
  // What covers the whole paint rectangle first (the clear, an opaque
  // colour or an opaque picture) is drawn late: a faded picture over it
  // reads it from where it lies instead of from the window's pixels, and
  // what an opaque drawing covers is never drawn. Settle draws it where nothing covered it. The
  // cover is picture, or with none the colour (0: the clear).
  void Defer(const Direct& t, cairo_surface_t* picture, int dx, int dy, Color color);
  void Settle();
  // Notes that clip was drawn over; false when too many such parts. A faded
  // drawing still waiting there is drawn first.
  bool Cover(const RECT& clip);
  // Draws the faded drawings made over the cover so far (the cover first
  // where they lie over it), and the cover inside gaps too, row by row.
  void DrawQueued(const std::vector<RECT>& gaps);
  void DropQueued();
  // Tells cairo that the kit wrote the target's pixels inside r itself.
  void MarkDirty(const RECT& r);
  // Plain copies of an opaque picture onto the window wait in m_copies
  // while the next drawing is such a copy beside them; any other drawing
  // copies them first, except that over a waiting cover they wait on in
  // m_parked (below) through other copies and opaque scaled drawings that
  // do not overlap them.
  void Copy(const Direct& t, cairo_surface_t* picture, const CopyRun::Source& from,
            const RECT& clip);
  void FlushCopies();
  void DropCopies();
  void CopyRect(const CopyRun::Source& from, const RECT& r);
  // While a cover waits, copies from different places (the halves of a
  // picture drawn apart) wait too, to be drawn with the cover's gaps row by
  // row (DrawParked). They never overlap one another.
  struct Parked {
    RECT rect;
    Beneath from;
    cairo_surface_t* picture;  // a reference
  };
  static bool Overlaps(const std::vector<Parked>& parked, const RECT& r);
  // Moves the copies gathered into m_parked, unless they overlap next or
  // those parked, are less than half the paint's height or too many wait:
  // then all are drawn at once. Those
  // parked are drawn first where next overlaps them.
  void ParkCopies(const RECT& next);
  // Draws the copies parked and the cover inside gaps, row by row.
  void DrawParked(const std::vector<RECT>& gaps = {});
  void DropParked();

  cairo_t* m_cr;
  RECT m_paintRect;
  bool m_exposed = false;
  bool m_directKnown = false;
  bool m_directUsable = false;
  Direct m_direct;
  bool m_pending = false;
  Direct m_target;
  Beneath m_beneath;
  cairo_surface_t* m_basePicture = nullptr;  // a reference while pending
  std::vector<RECT> m_covered;               // what was drawn over it already
  // Faded pictures drawn over the cover, waiting to be drawn row by row
  // with it, and references to their pictures.
  std::vector<OpaqueBlend> m_queued;
  std::vector<cairo_surface_t*> m_queuedPictures;
  std::vector<RECT> m_coverFirst;  // where the cover is drawn before them
  CopyRun m_copies;
  Direct m_copyTarget;
  cairo_surface_t* m_copyPicture = nullptr;  // a reference while copies wait
  std::vector<Parked> m_parked;
};

// Text measurement and the glyph check shared by labels and the tests.
SIZE MeasureText(const std::u16string& text, const std::string& font);
// Characters of text that the font cannot show (drawn as boxes).
int CountMissingGlyphs(const std::u16string& text, const std::string& font);
// The kit's default font: the CJK font the theme is drawn with.
const std::string& DefaultFont();

}  // namespace ui
