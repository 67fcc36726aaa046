/*
 * Sets up the windows of the program. It creates the custom skin controls by tag, keeps every
 * window with an id in a process-wide registry, and posts the quit message to the UI loop when the
 * last registered window is destroyed. InitWindow starts the looping loading animation, binds the
 * browser control's callbacks weakly to the window, loads the start URL and sets the window icons.
 * HideLoading or RevealAfterLoading stops the animation. The icons come from one PNG, read once
 * and scaled once per size for all windows.
 */
#include "VeskScreenSaver/window/WindowBase.h"

#include <cairo.h>

#include <cstdio>

#include "VeskScreenSaver/AppPaths.h"
#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/DesktopDataStore.h"
#include "VeskScreenSaver/LogManager.h"
#include "platform/nbase/thread.h"
#include "platform/nbase/timer.h"
#include "platform/profile/profile.h"
#include "platform/shell/shell.h"
#include "platform/text/textconv.h"
#include "ui_components/anim_control/AnimControl.h"
#include "ui_components/cef_control/cef_manager.h"
#include "ui_components/cef_control/cef_control.h"
#include "ui_components/cef_control/cef_native_control.h"
#include "ui_components/player_control/AdPlayerControl.h"

namespace {

// 40 frames at 60 ms make the loading animation loop every 2.4 s.
constexpr uint32_t kLoadingFrameMs = 60;
constexpr int kLoadingFrames = 40;
// The window's large icon and its small icon, in pixels.
constexpr int kIconSize = 32;
constexpr int kSmallIconSize = 16;

// The program's controls by skin tag. Those not in this build give null, so
// their skin elements are skipped.
ui::Control* newBrowserControl() {
  // Off-screen rendering needs the control that paints into the window. Otherwise the browser gets
  // a native child control.
  if (qd_comp::CefManager::GetInstance()->IsEnableOffScreenRender()) return new qd_comp::CefControl;
  return new qd_comp::CefNativeControl;
}
ui::Control* newAnimControl() { return new qd_comp::AnimControl; }
ui::Control* newAdPlayerControl() { return new qd_comp::AdPlayerControl; }

// The icon file's picture and the icons by size, kept to the end of the
// process.
struct IconCache {
  // Runs at the end of the process and frees every scaled icon and the source picture.
  ~IconCache() {
    for (auto& [size, icon] : icons) {
      if (icon) cairo_surface_destroy(icon);
    }
    if (source) cairo_surface_destroy(source);
  }
  bool sourceRead = false;
  cairo_surface_t* source = nullptr;  // null when the file is not readable
  std::map<int, cairo_surface_t*> icons;
};

// The program's icon at one size, loaded once and shared by every window;
// the file is read once for all sizes.
cairo_surface_t* appIcon(int size) {
  static IconCache cache;
  auto& icons = cache.icons;
  auto it = icons.find(size);
  // A size is looked up first; a null icon is cached too, so a failed read is not retried.
  if (it != icons.end()) return it->second;
  if (!cache.sourceRead) {
    cache.sourceRead = true;
    const std::string path = shell::ModuleDir() + "resources/icon.png";
    // cairo returns an error surface, not null, when the file is missing or not a PNG, so its
    // status is checked and the surface destroyed.
    cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
      cache.source = image;
    } else {
      cairo_surface_destroy(image);
      LOG_WARN("no icon at %s", path.c_str());
    }
  }
  cairo_surface_t* icon = nullptr;
  if (cairo_surface_t* image = cache.source) {
    icon = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(icon);
    // Scales the source onto a square: a 256 px picture drawn at 32 px uses a scale of 0.125 on
    // each axis.
    cairo_scale(cr, static_cast<double>(size) / cairo_image_surface_get_width(image),
                static_cast<double>(size) / cairo_image_surface_get_height(image));
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  icons[size] = icon;
  return icon;
}

}  // namespace

std::map<std::u16string, WindowBase*>& WindowRegistryById() {
  // A function-local static, created on first use.
  static std::map<std::u16string, WindowBase*> registry;
  return registry;
}

bool cefDevSwitchOn() {
  const std::string ini = appDataDir() + "config/vesk.ini";
  // Only the value 1 turns the switch on; a missing file or key gives 0.
  return profile::GetInt("DataConfig", "CefDevSwitch", 0, ini) == 1;
}

WindowBase::WindowBase(std::u16string startUrl) : m_startUrl(std::move(startUrl)) {}

WindowBase::~WindowBase() {
  m_loadingFlag.Cancel();
  const std::u16string id = WindowId();
  auto& registry = WindowRegistryById();
  // A window with an empty id never entered the registry.
  if (id.empty()) return;
  auto it = registry.find(id);
  // A second window of the same id was never entered; it must not take the
  // first one's entry (and perhaps the UI loop) with it.
  if (it == registry.end() || it->second != this) return;
  registry.erase(it);
  // The last registered window going away posts the quit message to the UI loop.
  if (registry.empty()) qd_comp::CefManager::GetInstance()->PostQuitMessage(0);
}

void WindowBase::InitWindow() {
  m_pLoadingControl = FindControl(u"control_loading");
  // Hidden first, so that ShowLoading, which returns early while the control is visible, shows it
  // and starts its timer.
  if (m_pLoadingControl) m_pLoadingControl->SetFadeVisible(false);
  ShowLoading();
  hookBrowserControls();

  const std::u16string id = WindowId();
  // emplace keeps an existing entry, so a second window with the same id is not registered; the
  // destructor checks for this.
  if (!id.empty()) WindowRegistryById().emplace(id, this);

  if (m_host) {
    m_host->SetIcon(true, appIcon(kIconSize));
    m_host->SetIcon(false, appIcon(kSmallIconSize));
  }
}

ui::Control* WindowBase::CreateCustomControl(const std::u16string& tag) {
  if (tag == u"CefControl") return newBrowserControl();
  // Without the switch the element gets null and is skipped.
  if (tag == u"CefControl_Dev") return cefDevSwitchOn() ? newBrowserControl() : nullptr;
  if (tag == u"AnimControl") return newAnimControl();
  if (tag == u"AdPlayerControl") return newAdPlayerControl();
  return nullptr;
}

LRESULT WindowBase::OnClose(UINT, WPARAM, LPARAM, BOOL& handled) {
  // The data store is saved on the misc thread. handled stays FALSE, so the default close handling
  // still runs.
  nbase::ThreadManager::PostTask(kThreadGlobalMisc, [] { DesktopDataStore::GetInstance()->save(); });
  handled = FALSE;
  return 0;
}

void WindowBase::SwitchDevTools(qd_comp::CefControlBase* browser,
                                qd_comp::CefControlBase* devTools) {
  if (!browser || !devTools) return;
  if (browser->IsDevToolsOpened()) {
    browser->CloseDevView();
    devTools->SetFadeVisible(false);
  } else {
    browser->ShowDevView(devTools);
    devTools->SetFadeVisible(true);
  }
}

void WindowBase::OnLoadError(qd_comp::CefControlBase*, int code, const std::u16string& errorText,
                             const std::u16string& failedUrl) {
  LOG_ERROR("OnLoadError! code = %d,  errorText = %s, failedUrl = %s", code,
            text::Utf16ToUtf8(errorText).c_str(), text::Utf16ToUtf8(failedUrl).c_str());
}

void WindowBase::ShowLoading() {
  // Returning while visible keeps the loading timer from being armed twice.
  if (!m_pLoadingControl || m_pLoadingControl->IsVisible()) return;
  m_loadingFlag.Cancel();
  m_pLoadingControl->SetFadeVisible(true);
  nbase::TimerManager::GetInstance()->AddCancelableTimer(
      m_loadingFlag.GetWeakFlag(), ToWeakCallback([this] { loadingTick(); }), kLoadingFrameMs,
      nbase::TimerManager::REPEAT_FOREVER);
}

void WindowBase::HideLoading() {
  if (!m_pLoadingControl) return;
  m_loadingFlag.Cancel();
  m_pLoadingControl->SetFadeVisible(false);
}

void WindowBase::RevealAfterLoading(ui::Control* control, bool, bool) {
  HideLoading();
  if (control) control->SetFadeVisible(true);
}

void WindowBase::loadingTick() {
  if (!m_pLoadingControl) return;
  // Pre-increment with wrap: the frames run 1 to 39, then 0, so the first frame shown is 1.
  if (++m_loadingIndex >= kLoadingFrames) m_loadingIndex = 0;
  char image[32];
  std::snprintf(image, sizeof(image), "../loading/%d.png", m_loadingIndex);
  m_pLoadingControl->ApplyXmlAttribute(u"bkimage", text::Utf8ToUtf16(image));
}

void WindowBase::hookBrowserControls() {
  using qd_comp::CefControlBase;
  m_pCefControl = dynamic_cast<CefControlBase*>(FindControl(u"cef_control"));
  m_pCefControlDev = dynamic_cast<CefControlBase*>(FindControl(u"cef_control_dev"));
  if (CefControlBase* browser = m_pCefControl) {
    CefControlBase* devTools = m_pCefControlDev;
    // Each callback is bound weakly to this window, so a browser event after the window is gone is
    // dropped.
    browser->SetLoadStartCallback(ToWeakCallback([this, browser] { OnLoadStart(browser); }));
    browser->SetLoadErrorCallback(ToWeakCallback(
        [this, browser](cef_errorcode_t code, const CefString& errorText,
                        const CefString& failedUrl) {
          OnLoadError(browser, code, errorText.ToString16(), failedUrl.ToString16());
        }));
    browser->SetUrlChangeCallback(ToWeakCallback([this, browser](const std::wstring& url) {
      OnUrlChange(browser, CefString(url).ToString16());
    }));
    browser->SetMainUrlChangeCallback(ToWeakCallback(
        [this, browser](const CefString& oldUrl, const CefString& newUrl) {
          OnMainUrlChange(browser, oldUrl.ToString16(), newUrl.ToString16());
        }));
    browser->SetDevToolsKeyCallback(
        ToWeakCallback([this, browser, devTools] { SwitchDevTools(browser, devTools); }));
    // An empty start URL leaves the browser unloaded.
    if (!m_startUrl.empty()) browser->LoadURL(CefString(m_startUrl));
  }
  // The dev tools view starts hidden; SwitchDevTools shows it when the browser opens its dev
  // tools.
  if (m_pCefControlDev) m_pCefControlDev->SetFadeVisible(false);
}
