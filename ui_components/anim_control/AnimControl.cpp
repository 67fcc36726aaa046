/*
 * Paints the usual background image, then runs the optional paint hook.
 */
#include "ui_components/anim_control/AnimControl.h"

namespace qd_comp {

void AnimControl::PaintBackgroundImage(ui::IRenderContext* rc) {
  ui::Control::PaintBackgroundImage(rc);
  if (m_paintCallback) m_paintCallback(rc);
}

}  // namespace qd_comp
