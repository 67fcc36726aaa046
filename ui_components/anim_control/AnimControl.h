#pragma once
// The image control of the wallpaper layers and of every transition piece: a
// plain control whose background-image paint can be followed by a hook.

#include <functional>

#include "platform/ui/control.h"

namespace qd_comp {

class AnimControl : public ui::Control {
 public:
  AnimControl() = default;
  ~AnimControl() override = default;

  // The background image as any control paints it, then the hook when set.
  void PaintBackgroundImage(ui::IRenderContext* rc) override;

  // Runs after the background image with the same render context.
  std::function<void(ui::IRenderContext*)> m_paintCallback;

 protected:
  // Without a colour or a hook it paints its picture alone: a fading layer
  // takes the fade's alpha into the picture's drawing.
  bool PaintsBkImageAlone() const override { return !m_paintCallback && FilledColor() == 0; }
};

}  // namespace qd_comp
