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
#include "ui_components/player_control/AdPlayerControl.h"

namespace {

constexpr uint32_t kLoadingFrameMs = 60;
constexpr int kLoadingFrames = 40;
constexpr int kIconSize = 32;
constexpr int kSmallIconSize = 16;

// The program's controls by skin tag. Those not in this build give null, so
// their skin elements are skipped.
ui::Control* newBrowserControl() { return nullptr; }
ui::Control* newAnimControl() { return new qd_comp::AnimControl; }
ui::Control* newAdPlayerControl() { return new qd_comp::AdPlayerControl; }

// The icons by size, kept to the end of the process.
struct IconCache {
  ~IconCache() {
    for (auto& [size, icon] : icons) {
      if (icon) cairo_surface_destroy(icon);
    }
  }
  std::map<int, cairo_surface_t*> icons;
};

// The program's icon at one size, loaded once and shared by every window.
cairo_surface_t* appIcon(int size) {
  static IconCache cache;
  auto& icons = cache.icons;
  auto it = icons.find(size);
  if (it != icons.end()) return it->second;
  cairo_surface_t* icon = nullptr;
  const std::string path = shell::ModuleDir() + "resources/icon.png";
  cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
    icon = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(icon);
    cairo_scale(cr, static_cast<double>(size) / cairo_image_surface_get_width(image),
                static_cast<double>(size) / cairo_image_surface_get_height(image));
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
  } else {
    LOG_WARN("no icon at %s", path.c_str());
  }
  cairo_surface_destroy(image);
  icons[size] = icon;
  return icon;
}

}  // namespace

std::map<std::u16string, WindowBase*>& WindowRegistryById() {
  static std::map<std::u16string, WindowBase*> registry;
  return registry;
}

bool cefDevSwitchOn() {
  const std::string ini = appDataDir() + "config/vesk.ini";
  return profile::GetInt("DataConfig", "CefDevSwitch", 0, ini) == 1;
}

WindowBase::WindowBase(std::u16string startUrl) : m_startUrl(std::move(startUrl)) {}

WindowBase::~WindowBase() {
  m_loadingFlag.Cancel();
  const std::u16string id = WindowId();
  auto& registry = WindowRegistryById();
  if (id.empty()) return;
  auto it = registry.find(id);
  // A second window of the same id was never entered; it must not take the
  // first one's entry (and perhaps the UI loop) with it.
  if (it == registry.end() || it->second != this) return;
  registry.erase(it);
  if (registry.empty()) qd_comp::CefManager::GetInstance()->PostQuitMessage(0);
}

void WindowBase::InitWindow() {
  m_pLoadingControl = FindControl(u"control_loading");
  if (m_pLoadingControl) m_pLoadingControl->SetFadeVisible(false);
  ShowLoading();
  hookBrowserControls();

  const std::u16string id = WindowId();
  if (!id.empty()) WindowRegistryById().emplace(id, this);

  if (m_host) {
    m_host->SetIcon(true, appIcon(kIconSize));
    m_host->SetIcon(false, appIcon(kSmallIconSize));
  }
}

ui::Control* WindowBase::CreateCustomControl(const std::u16string& tag) {
  if (tag == u"CefControl") return newBrowserControl();
  if (tag == u"CefControl_Dev") return cefDevSwitchOn() ? newBrowserControl() : nullptr;
  if (tag == u"AnimControl") return newAnimControl();
  if (tag == u"AdPlayerControl") return newAdPlayerControl();
  return nullptr;
}

LRESULT WindowBase::OnClose(UINT, WPARAM, LPARAM, BOOL& handled) {
  nbase::ThreadManager::PostTask(kThreadGlobalMisc, [] { DesktopDataStore::GetInstance()->save(); });
  handled = FALSE;
  return 0;
}

void WindowBase::SwitchDevTools(qd_comp::CefControlBase* browser,
                                qd_comp::CefControlBase* devTools) {
  // Without both controls the key does nothing; this build makes neither.
  if (!browser || !devTools) return;
}

void WindowBase::OnLoadError(qd_comp::CefControlBase*, int code, const std::u16string& errorText,
                             const std::u16string& failedUrl) {
  LOG_ERROR("OnLoadError! code = %d,  errorText = %s, failedUrl = %s", code,
            text::Utf16ToUtf8(errorText).c_str(), text::Utf16ToUtf8(failedUrl).c_str());
}

void WindowBase::ShowLoading() {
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
  if (++m_loadingIndex >= kLoadingFrames) m_loadingIndex = 0;
  char image[32];
  std::snprintf(image, sizeof(image), "../loading/%d.png", m_loadingIndex);
  m_pLoadingControl->ApplyXmlAttribute(u"bkimage", text::Utf8ToUtf16(image));
}

void WindowBase::hookBrowserControls() {
  // No control of this build is a browser control, so there is nothing to
  // connect or to load the start address into.
  m_pCefControl = nullptr;
  m_pCefControlDev = nullptr;
}
