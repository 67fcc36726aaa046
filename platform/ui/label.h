#pragma once
// A control with one line of text.

#include <string>

#include "platform/ui/control.h"
#include "platform/ui/font_loading.h"

namespace ui {

// Out-of-line helpers so the template needs no further headers.
Color GlobalManagerColor(const std::u16string& colorOrName);
std::string LabelUtf8(const std::u16string& text);
// The font description with its size scaled to the display.
std::string LabelScaledFont(const std::string& font);

// Label behaviour over any control base.
template <typename InheritType = Control>
class LabelTemplate : public InheritType {
 public:
  std::u16string GetText() const override { return m_text; }
  // Repaints only when the text really changes; an automatic size is laid
  // out again.
  void SetText(const std::u16string& text) override {
    if (text == m_text) return;
    m_text = text;
    if (this->GetFixedWidth() == kAuto || this->GetFixedHeight() == kAuto) {
      this->Arrange();
    } else {
      this->Invalidate();
    }
  }
  void SetTextColor(const std::u16string& colorOrName) {
    m_style.color = GlobalManagerColor(colorOrName);
    this->Invalidate();
  }
  Color GetTextColor() const { return m_style.color; }
  // font: a font description in design sizes.
  void SetFont(const std::string& font) {
    m_style.font = LabelScaledFont(font);
    this->Arrange();
  }
  const TextStyle& GetTextStyle() const { return m_style; }

  void ApplyXmlAttribute(const std::u16string& name, const std::u16string& value) override {
    if (name == u"text") {
      SetText(value);
    } else if (name == u"textcolor") {
      SetTextColor(value);
    } else if (name == u"font") {
      SetFont(LabelUtf8(value));
    } else if (name == u"align") {
      m_style.align = value == u"center" ? 1 : value == u"right" ? 2 : 0;
    } else {
      InheritType::ApplyXmlAttribute(name, value);
    }
  }

  SIZE EstimateSize(SIZE available) override {
    UseLoadedFonts();
    SIZE s = MeasureText(m_text, m_style.font);
    if (this->GetFixedWidth() >= 0) s.cx = this->GetFixedWidth();
    if (this->GetFixedHeight() >= 0) s.cy = this->GetFixedHeight();
    (void)available;
    return s;
  }

  void PaintText(IRenderContext* rc) override {
    if (m_text.empty()) return;
    UseLoadedFonts();
    rc->DrawText(m_text, this->GetPos(), m_style);
  }

 protected:
  std::u16string m_text;
  TextStyle m_style{LabelScaledFont(DefaultFont()), 0xFF000000, 0};
};

using Label = LabelTemplate<Control>;

}  // namespace ui
