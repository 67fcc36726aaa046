#pragma once
// Progress bars: a label with a value between a minimum and a maximum, shown
// as a filled part (a colour and/or an image); the circular one draws a
// ring instead, over a filled inner disc.

#include <string>

#include "platform/ui/label.h"

namespace ui {

class Progress : public LabelTemplate<Control> {
 public:
  Progress() = default;

  // "horizontal", "min", "max", "value", "progressimage", "progresscolor",
  // "isstretchfore"; the rest as a label.
  void ApplyXmlAttribute(const std::u16string& name, const std::u16string& value) override;

  bool IsHorizontal() const { return m_horizontal; }
  void SetHorizontal(bool horizontal);
  int GetMinValue() const { return m_min; }
  int GetMaxValue() const { return m_max; }
  void SetMinValue(int v);
  void SetMaxValue(int v);
  double GetValue() const { return m_value; }
  void SetValue(double v);
  void SetProgressImage(const std::u16string& imageString);
  void SetProgressColor(const std::u16string& colorOrName);

  void ClearImageCache() override;
  void PaintStateImages(IRenderContext* rc) override;
  // The filled part, relative to the control's top-left.
  virtual RECT ProgressRect();

 protected:
  // The range, maximum - minimum. A maximum not above the minimum becomes
  // minimum + 1 first (stored), so nothing divides by an empty range; every
  // use of the range goes through here.
  int FixRange();
  // The value clamped into the range (stored), as painting does.
  void ClampValue();
  // Draws the progress image over dest (relative to the control), cut to
  // the same source rectangle when the image is not stretched.
  void PaintRangeImage(IRenderContext* rc, ImageAttribute& image, const RECT& dest);

  bool m_horizontal = true;
  int m_min = 0;
  int m_max = 100;
  double m_value = 0;
  bool m_stretchForeImage = true;
  ImageAttribute m_progressImage;
  std::u16string m_progressColor;
};

class CircleProgress : public Progress {
 public:
  // "circular", "circlewidth", "bgcolor", "fgcolor", "clockwise".
  void ApplyXmlAttribute(const std::u16string& name, const std::u16string& value) override;
  // The bar (or, when circular, the ring) over the inner disc, which is
  // filled with the skin's colour "bk_transparent_99" whenever the circle
  // width leaves room for it.
  void PaintStateImages(IRenderContext* rc) override;

 private:
  bool m_circular = true;
  bool m_clockwise = true;
  int m_circleWidth = 1;
  Color m_bgColor = 0;
  Color m_fgColor = 0;
};

}  // namespace ui
