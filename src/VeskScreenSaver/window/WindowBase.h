#pragma once
// The base of the screensaver windows: their skin folder, the program's own
// skin controls, the loading animation, the browser-control hook-up, the
// icon, the store save on close, and the registry by id whose emptying ends
// the UI loop.

#include <map>
#include <string>

#include "VeskScreenSaver/observer/JSDataObserver.h"
#include "platform/nbase/weak_callback.h"
#include "ui_components/windows_manager/windows_manager.h"

namespace qd_comp {
class CefControlBase;
}

class WindowBase : public qd_comp::WindowEx, public Listener {
 public:
  explicit WindowBase(std::u16string startUrl);
  ~WindowBase() override;

  std::u16string SkinFolder() override { return u"screensaver"; }
  // Derived windows call it first from their own InitWindow.
  void InitWindow() override;
  ui::Control* CreateCustomControl(const std::u16string& tag) override;
  // Derived windows call it last from their own close handler.
  LRESULT OnClose(UINT message, WPARAM w, LPARAM l, BOOL& handled) override;

  virtual void SwitchDevTools(qd_comp::CefControlBase* browser, qd_comp::CefControlBase* devTools);
  virtual void OnLoadError(qd_comp::CefControlBase* browser, int code,
                           const std::u16string& errorText, const std::u16string& failedUrl);
  virtual void OnUrlChange(qd_comp::CefControlBase* /*browser*/, const std::u16string& /*url*/) {}
  virtual void OnMainUrlChange(qd_comp::CefControlBase* /*browser*/,
                               const std::u16string& /*oldUrl*/,
                               const std::u16string& /*newUrl*/) {}
  virtual void ShowLoading();
  virtual void HideLoading();
  virtual void OnLoadStart(qd_comp::CefControlBase* /*browser*/) {}
  // Stops the loading animation and shows control (when not null).
  virtual void RevealAfterLoading(ui::Control* control, bool, bool);

  void OnNotify(std::string /*type*/, std::string /*data*/) override {}

  // The frame shown last, 0 to 39.
  int LoadingFrame() const { return m_loadingIndex; }

 protected:
  void loadingTick();
  void hookBrowserControls();

  std::u16string m_startUrl;
  ui::Control* m_pLoadingControl = nullptr;
  qd_comp::CefControlBase* m_pCefControl = nullptr;
  qd_comp::CefControlBase* m_pCefControlDev = nullptr;
  nbase::WeakCallbackFlag m_loadingFlag;
  int m_loadingIndex = 0;
};

// The live window bases by window id (UI thread only). The window whose
// destruction leaves it empty ends the UI loop.
std::map<std::u16string, WindowBase*>& WindowRegistryById();

// "CefDevSwitch" of "[DataConfig]" in the data folder's "config/vesk.ini"
// reads 1: the developer-tools browser control is made.
bool cefDevSwitchOn();
