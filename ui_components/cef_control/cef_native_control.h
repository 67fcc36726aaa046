#pragma once
// The windowed browser control: the browser's own window is a child of the
// host window, kept over the control's rectangle and shrunk to nothing while
// the control is hidden.

#include "ui_components/cef_control/cef_control_base.h"

namespace qd_comp {

class CefNativeControl : public CefControlBase {
 public:
  CefNativeControl() = default;
  // Closes the browser (forced) and detaches the client.
  ~CefNativeControl() override;

  // Entering a window's tree is the control's initialisation.
  void SetWindow(ui::Window* window, ui::Box* parent) override;
  void SetPos(const RECT& rc) override;
  void HandleEvent(ui::EventArgs* args) override;

  // The tools open in a window of their own; the view is not used.
  bool ShowDevView(ui::Control* view) override;
  void ReCreateBrowser() override;

  // The browser's window; null without a browser.
  HWND BrowserWindowHandle() const;

 protected:
  void InitControl() override;

 private:
  void FollowVisibility(bool visible) override;
};

}  // namespace qd_comp
