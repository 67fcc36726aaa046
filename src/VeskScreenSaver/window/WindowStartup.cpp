/*
 * Builds the main monitor's two screensaver windows at start-up, and reuses either one when a
 * window with its id already exists. createScreensaverWindows picks the arrangement. In preview,
 * "main" is a child of the preview parent and "main_owner" a child of "main". Full screen,
 * "main_owner" is a parentless popup that owns a layered "main". For a remembered video, the video
 * plays first and "main" follows from a task posted kMainWinDelayMs later. Until then EarlyExit
 * handles the exit event, and the shared Utils::m_bExiting flag stops that delayed task.
 */
#include "VeskScreenSaver/window/WindowStartup.h"

#include "VeskScreenSaver/Application.h"
#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/LogManager.h"
#include "VeskScreenSaver/Utils.h"
#include "VeskScreenSaver/window/MainOwnerWin.h"
#include "VeskScreenSaver/window/MainWin.h"
#include "platform/nbase/thread.h"
#include "platform/shell/shell.h"
#include "platform/text/textconv.h"
#include "platform/ui/image.h"
#include "platform/winsys/winsys.h"

namespace {

// kPopupStyle is used for both full-screen windows and kChildStyle for both preview windows;
// kPreviewMainExStyle is used only for "main" in preview.
constexpr DWORD kPopupStyle = 0x84020000;    // WS_POPUP | WS_CLIPSIBLINGS | WS_MINIMIZEBOX
constexpr DWORD kChildStyle = 0x440a0000;    // WS_CHILD | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX
constexpr DWORD kPreviewMainExStyle = 0x10280;  // control parent, client edge, tool window

// Restores a minimized window before the visibility check, so the order is un-minimize, then show
// if hidden, then foreground.
void activate(HWND hwnd) {
  if (winsys::IsIconic(hwnd)) winsys::ShowWindow(hwnd, SW_RESTORE);
  if (!winsys::IsWindowVisible(hwnd)) winsys::ShowWindow(hwnd, SW_SHOW);
  winsys::SetForegroundWindow(hwnd);
}

// The lookup by id comes first. A found window is only activated, and the style, parent and
// layered arguments are ignored for it. dynamic_cast returns null when the window under that id is
// not a W.
template <typename W>
W* getOrCreate(const std::u16string& id, const std::u16string& startUrl, HWND parent,
               DWORD style, DWORD exStyle, bool layered) {
  if (auto* found = qd_comp::WindowsManager::GetInstance()->FindWindowById(id.c_str())) {
    activate(found->GetHWND());
    return dynamic_cast<W*>(found);
  }
  auto* window = new W(startUrl);
  window->SetWindowId(id);
  const std::u16string title = window->WindowClassName();
  // On failure the half-made window is taken back out of the manager before it is deleted. The
  // null return is what callers test: no "main_owner" if the preview "main" failed, and no "main"
  // at all if the full-screen "main_owner" failed.
  if (!window->CreateAndRegister(parent, title, style, exStyle, layered)) {
    LOG_ERROR("create window failed, id = %s", text::Utf16ToUtf8(id).c_str());
    window->RemoveFromManager();
    delete window;
    return nullptr;
  }
  const HWND hwnd = window->GetHWND();
  // Only top-level windows are centred; a child keeps the place its parent gives it.
  if (!(style & WS_CHILD)) winsys::CenterWindow(hwnd);
  winsys::ShowWindow(hwnd, SW_SHOWNORMAL);
  winsys::SetActiveWindow(hwnd);
  winsys::SetFocus(hwnd);
  return window;
}

// Every window made here gets the module directory as its start URL, converted from UTF-8 to
// UTF-16.
std::u16string startUrl() { return text::Utf8ToUtf16(shell::ModuleDir()); }

// While a video plays before the user-interface layer exists, the video
// layer's "onExitProgram" has no other listener: this one ends the
// screensaver then. It steps aside once the main window is there.
class EarlyExit : public Listener {
 public:
  // Once "main" exists, the event is left to it. Before that, this sets m_bExiting, so a pending
  // createMainWinTask returns without making "main", and then destroys every window.
  void OnNotify(std::string type, std::string) override {
    if (type != JsEventName::kExitProgram || Utils::m_bExiting) return;
    if (qd_comp::WindowsManager::GetInstance()->FindWindowById(WindowId::kMain.c_str())) return;
    LOG_INFO("input before the main window, end");
    Utils::m_bExiting = true;
    qd_comp::WindowsManager::GetInstance()->DestroyAllWindows();
  }
  // The m_attached guard makes a repeated attach register only once and makes a detach without an
  // attach call nothing.
  void attach() {
    if (!m_attached) Application::GetInstance().attachListener(JsEventName::kExitProgram, this);
    m_attached = true;
  }
  void detach() {
    if (m_attached) Application::GetInstance().detachListener(JsEventName::kExitProgram, this);
    m_attached = false;
  }

 private:
  bool m_attached = false;
};

// A single function-local listener is made on first use; createScreensaverWindows attaches it and
// createMainWinTask detaches it.
EarlyExit& earlyExit() {
  static EarlyExit listener;
  return listener;
}

}  // namespace

MainOwnerWin* createMainOwnerWin(const std::u16string& url, DWORD style, HWND parent) {
  return getOrCreate<MainOwnerWin>(WindowId::kMainOwner, url, parent, style, WS_EX_TOOLWINDOW,
                                   false);
}

MainWin* createMainWin(const std::u16string& url, DWORD style, DWORD exStyle, bool layered,
                       HWND parent) {
  return getOrCreate<MainWin>(WindowId::kMain, url, parent, style, exStyle, layered);
}

// It detaches before the exiting check so that the early listener stops on every path. The owner's
// handle is checked again because "main_owner" may have been destroyed during the delay.
void createMainWinTask() {
  earlyExit().detach();
  if (Utils::m_bExiting) return;
  auto* owner =
      qd_comp::WindowsManager::GetInstance()->FindWindowById(WindowId::kMainOwner.c_str());
  if (!owner || !winsys::IsWindow(owner->GetHWND())) {
    LOG_ERROR("main_owner is gone, no main window");
    return;
  }
  createMainWin(startUrl(), kPopupStyle, WS_EX_TOOLWINDOW, true, owner->GetHWND());
}

void createScreensaverWindows() {
  Application& app = Application::GetInstance();
  // Preview reads no lock-screen config and plays no video.
  if (app.m_bPreview) {
    MainWin* main = createMainWin(startUrl(), kChildStyle, kPreviewMainExStyle, false,
                                  app.m_hPreviewParent);
    if (main) createMainOwnerWin(startUrl(), kChildStyle, main->GetHWND());
    return;
  }
  std::u16string path, id, url;
  bool voiced = false;
  Utils::GetInstance()->readLockScreenConfig(path, id, url, voiced);
  // Only the remembered path decides between the video start and the immediate start.
  const bool video = isRememberedVideo(path);
  MainOwnerWin* owner = createMainOwnerWin(startUrl(), kPopupStyle, nullptr);
  if (!owner) return;
  // The listener is attached before playback so that an exit event during the video is caught.
  // playVideo gets the path converted to ANSI.
  if (video) {
    earlyExit().attach();
    owner->playVideo(text::WideToAnsi(path), false);
    nbase::ThreadManager::PostDelayedTask(kThreadUI, [] { createMainWinTask(); },
                                          nbase::TimeDelta(kMainWinDelayMs));
  } else {
    createMainWin(startUrl(), kPopupStyle, WS_EX_TOOLWINDOW, true, owner->GetHWND());
  }
}

// Reads the same config as createScreensaverWindows. The cache entry is keyed by the UTF-8 form of
// the path.
void preloadFirstWallpaper() {
  if (Application::GetInstance().m_bPreview) return;
  std::u16string path, id, url;
  bool voiced = false;
  Utils::GetInstance()->readLockScreenConfig(path, id, url, voiced);
  if (!isRememberedStill(path)) return;
  // As the main window's wallpaper layer asks for it: filled to the
  // monitor, not blurred.
  ui::GlobalImageCache::GetInstance()->Preload(text::Utf16ToUtf8(path), true, false);
}
