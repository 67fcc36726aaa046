#pragma once
// Small helpers that the main window's files share: the preview flag and the
// kit's fading show and hide of a control that may be missing.

#include "VeskScreenSaver/Application.h"
#include "platform/ui/control.h"

namespace mainwin {

inline bool isPreview() { return Application::GetInstance().m_bPreview; }

inline void fadeShow(ui::Control* c) {
  if (c) c->SetFadeVisible(true);
}
inline void fadeHide(ui::Control* c) {
  if (c) c->SetFadeVisible(false);
}
inline void hideWhenVisible(ui::Control* c) {
  if (c && c->IsVisible()) c->SetFadeVisible(false);
}
inline void showWhenHidden(ui::Control* c) {
  if (c && !c->IsVisible()) c->SetFadeVisible(true);
}

}  // namespace mainwin
