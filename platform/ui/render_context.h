#pragma once
// What controls paint through: a cairo context on the window's surface,
// clipped to the part being repainted.

#include <string>

#include <cairo.h>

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
    m_exposed = true;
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
  // An opaque picture drawn with partial alpha, by the kit's own pixel loop
  // straight into the target; false when the context's state asks for
  // cairo (a group, a transformation, a clip other than one rectangle).
  bool BlendDirect(cairo_surface_t* picture, const RECT& source, const RECT& dest,
                   const RECT& visible, uint8_t alpha);

  cairo_t* m_cr;
  RECT m_paintRect;
  bool m_exposed = false;
};

// Text measurement and the glyph check shared by labels and the tests.
SIZE MeasureText(const std::u16string& text, const std::string& font);
// Characters of text that the font cannot show (drawn as boxes).
int CountMissingGlyphs(const std::u16string& text, const std::string& font);
// The kit's default font: the CJK font the theme is drawn with.
const std::string& DefaultFont();

}  // namespace ui
