#pragma once
// The program's slider (skin tag "Slider2"): a progress bar with a thumb
// that shows only while the pointer is over the bar, grows the bar while
// hovered, jumps to where it is clicked, and reports a value change once
// per release or wheel notch (dragging changes the value silently).

#include <string>
#include <vector>

#include "platform/ui/progress.h"

namespace ui {

class Slider2 : public Progress {
 public:
  Slider2();

  void ApplyXmlAttribute(const std::u16string& name, const std::u16string& value) override;
  void ClearImageCache() override;
  void HandleEvent(EventArgs* args) override;
  void PaintBackgroundImage(IRenderContext* rc) override;
  // Its image is a band across the bar: never a cover.
  bool CoversOpaque(const RECT&) const override { return false; }
  void PaintStateImages(IRenderContext* rc) override;
  RECT ProgressRect() override;

  int GetStep() const { return m_step; }
  SIZE GetThumbSize() const { return SIZE{m_thumbWidth, m_thumbHeight}; }
  bool IsHovered() const { return m_hovered; }
  // The value a pointer position gives (window coordinates).
  double ValueFromPoint(POINT pt);
  // The thumb in window coordinates.
  RECT ThumbRect();

 private:
  bool IsCaptured() const;
  void SetHovered(bool hovered);

  int m_step = 1;
  int m_thumbWidth = 10;
  int m_thumbHeight = 10;
  ImageAttribute m_thumbNormal, m_thumbHot, m_thumbPushed, m_thumbDisabled;
  RECT m_barPadding{0, 0, 0, 0};
  bool m_hovered = false;
  int m_bandTop = 0;
  int m_bandBottom = 0;
  int m_hoverGrowth = 4;
  // The fixed height before hovering (also kAuto or kStretch), put back as
  // it was on leave.
  int m_plainHeight = 0;
  int m_loadedValue = 0;
  ImageAttribute m_loadedImage;
  ImageAttribute m_markerImage;
  std::vector<int> m_dividePositions;
};

}  // namespace ui
