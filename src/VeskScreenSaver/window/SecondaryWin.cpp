/*
 * Keeps each monitor beyond the primary covered, and at the end holds the main window's monitor
 * watch that builds those windows. MainWin::createSecondaryWnd closes the previous secondary
 * windows, makes one per further monitor, places it there and hands it the current wallpaper
 * through setPaper; pollMonitors calls it again when the monitor count changes. A secondary window
 * listens for the four wallpaper-prepare events from construction to destruction, switching
 * between a still on its image layer and a mirror of the main owner window. The mirror is a
 * repeating timer on thread 0 that hands each copy to thread 1, with a shared pending flag so
 * steps never pile up.
 */
#include "VeskScreenSaver/window/SecondaryWin.h"

#include <json/json.h>

#include "VeskScreenSaver/Application.h"
#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/LogManager.h"
#include "VeskScreenSaver/ScreenLayout.h"
#include "VeskScreenSaver/Utils.h"
#include "VeskScreenSaver/report/ReportItem.h"
#include "VeskScreenSaver/window/ImageString.h"
#include "VeskScreenSaver/window/MainWin.h"
#include "platform/nbase/thread.h"
#include "platform/nbase/timer.h"
#include "platform/shell/shell.h"
#include "platform/text/textconv.h"
#include "platform/winsys/winsys.h"

namespace {

constexpr uint32_t kMirrorMs = 60;

// One list serves attach and detach, so the destructor removes every listener the constructor
// added.
const std::string* const kEvents[] = {
    &JsEventName::kDynamicPaperPrepare, &JsEventName::kDynamic2StaticPaperPrepare,
    &JsEventName::kStatic2DynamicPaperPrepare, &JsEventName::kStatic2StaticPaperPrepare};

void fadeShow(ui::Control* c) {
  if (c) c->SetFadeVisible(true);
}
void fadeHide(ui::Control* c) {
  if (c) c->SetFadeVisible(false);
}

// Counts every secondary window the process makes; never reset.
int g_secondaryCount = 0;

}  // namespace

SecondaryWin::SecondaryWin(std::u16string startUrl) : WindowBase(std::move(startUrl)) {
  for (const std::string* event : kEvents) Application::GetInstance().attachListener(*event, this);
}

SecondaryWin::~SecondaryWin() {
  for (const std::string* event : kEvents) Application::GetInstance().detachListener(*event, this);
  // Cancelling drops queued ticks and stop tasks bound to this flag, so none of them runs on the
  // destroyed window.
  m_mirrorFlag.Cancel();
}

std::u16string SecondaryWin::WindowClassName() const {
  return u"砚舟桌面壁纸{B349053A-F623-44B9-8A5A-1E2AD0BDED01}";
}

// Both layers stay hidden until setPaper or an event picks one; the window takes the desktop
// window's size and is centred, and createSecondaryWnd then moves it onto its monitor.
void SecondaryWin::InitWindow() {
  WindowBase::InitWindow();
  m_pBkScreensaver = ui::ControlCast<qd_comp::AnimControl>(FindControl(u"bk_screensaver"));
  m_pBkScreensaver2 = ui::ControlCast<qd_comp::AnimControl>(FindControl(u"bk_screensaver2"));
  fadeHide(m_pBkScreensaver);
  fadeHide(m_pBkScreensaver2);
  RECT desktop{};
  winsys::GetWindowRect(winsys::GetDesktopWindow(), &desktop);
  winsys::SetWindowPos(GetHWND(), nullptr, 0, 0, desktop.right - desktop.left,
                       desktop.bottom - desktop.top, SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE);
  winsys::CenterWindow(GetHWND());
  LOG_INFO("SecondaryWin init");
}

// The mirror stops before the close goes on, so no step copies into a closing window.
LRESULT SecondaryWin::OnClose(UINT message, WPARAM w, LPARAM l, BOOL& handled) {
  stopMirror();
  return WindowBase::OnClose(message, w, l, handled);
}

LRESULT SecondaryWin::OnPosChanging(UINT message, WPARAM w, LPARAM l, BOOL& handled) {
  return ui::WindowImplBase::OnPosChanging(message, w, l, handled);
}

// Outside preview any key or button press is broadcast as the exit event, which MainWin::OnNotify
// turns into exitProgram; unlike the main window, no button is spared.
LRESULT SecondaryWin::HandleMessage(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      if (!Application::GetInstance().m_bPreview) {
        Application::GetInstance().notifyListeners(JsEventName::kExitProgram, "");
      }
      break;
    default:
      break;
  }
  // The window class base brings a disabled window forward instead of
  // closing it, and takes the focus from the focused control on focus loss.
  return WindowBase::HandleMessage(message, w, l);
}

// Only setPaper sets m_bVideo, which OnNotify reads on kDynamicPaperPrepare. A still stops the
// mirror first, which also clears the last mirrored frame.
void SecondaryWin::setPaper(bool isVideo, const std::u16string& path) {
  m_bVideo = isVideo;
  if (isVideo) {
    fadeHide(m_pBkScreensaver);
    startMirror();
  } else {
    stopMirror();
    setImageFile(m_pBkScreensaver, path);
    fadeShow(m_pBkScreensaver);
  }
}

void SecondaryWin::OnNotify(std::string type, std::string data) {
  if (type == JsEventName::kDynamicPaperPrepare) {
    if (m_pBkScreensaver && m_pBkScreensaver->IsVisible()) fadeHide(m_pBkScreensaver);
    if (!m_bVideo) startMirror();
  } else if (type == JsEventName::kDynamic2StaticPaperPrepare) {
    stopMirror();
    setImageFile(m_pBkScreensaver, text::AnsiToWide(data));
    fadeShow(m_pBkScreensaver);
    fadeHide(m_pBkScreensaver2);
  } else if (type == JsEventName::kStatic2DynamicPaperPrepare) {
    startMirror();
    fadeHide(m_pBkScreensaver);
    fadeHide(m_pBkScreensaver2);
  } else if (type == JsEventName::kStatic2StaticPaperPrepare) {
    // The data must be a JSON object with a string next; anything else leaves the current still in
    // place.
    Json::Value payload;
    if (!parseJson(data, &payload) || !payload.isObject() || !payload["next"].isString()) return;
    setImageFile(m_pBkScreensaver, text::AnsiToWide(payload["next"].asString()));
    fadeShow(m_pBkScreensaver);
  }
}

void SecondaryWin::startMirror() {
  if (Utils::m_bExiting) return;
  m_mirrorFlag.Cancel();
  nbase::TimerManager::GetInstance()->AddCancelableTimer(
      m_mirrorFlag.GetWeakFlag(), ToWeakCallback([this] { postMirrorStep(); }), kMirrorMs,
      nbase::TimerManager::REPEAT_FOREVER);
}

void SecondaryWin::stopMirror() {
  m_mirrorFlag.Cancel();
  // The last mirrored picture is not kept beneath the still.
  winsys::ClearVideoFrame(GetHWND());
}

void SecondaryWin::postMirrorStep() {
  if (Utils::m_bExiting) return;
  // No backlog: while a step waits or runs on thread 1, ticks are skipped.
  if (m_mirrorPending->exchange(true)) return;
  // The owner is looked up on every tick; while it is missing, the pending flag is released and
  // the timer keeps ticking.
  auto* owner =
      qd_comp::WindowsManager::GetInstance()->FindWindowById(WindowId::kMainOwner.c_str());
  const HWND src = owner ? owner->GetHWND() : nullptr;
  const HWND dst = GetHWND();
  if (!src) {
    m_mirrorPending->store(false);
    return;
  }
  // Thread 1 gets handles only; the stop comes back to thread 0 bound to
  // this window's mirror flag, so it is dropped once the window is gone.
  auto stop = nbase::Bind(m_mirrorFlag.GetWeakFlag(), [this] { stopMirror(); });
  std::shared_ptr<std::atomic<bool>> pending = m_mirrorPending;
  const bool posted = nbase::ThreadManager::PostTask(kThreadGlobalMisc, [dst, src, pending, stop] {
    // Once exiting, the step copies nothing and counts as alive, so no stop is posted.
    const bool alive = Utils::m_bExiting || mirrorTick(dst, src);
    pending->store(false);
    if (!alive) nbase::ThreadManager::PostTask(kThreadUI, stop);
  });
  // A task that could not be posted must release the flag, or no later tick would post again.
  if (!posted) m_mirrorPending->store(false);
}

// Worked case: target 1920x1080, source 1280x1024, so s < d; h = 1080 / 1.5 = 720, top = (1024 -
// 720) / 2 = 152, giving {0, 152, 1280, 872}. Target 1000x1000 with source 2000x1000 gives w =
// 1000, left = 500, {500, 0, 1500, 1000}.
RECT SecondaryWin::mirrorSource(int dw, int dh, int sw, int sh) {
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return RECT{0, 0, 0, 0};
  const float d = static_cast<float>(dw) / static_cast<float>(dh);
  const float s = static_cast<float>(sw) / static_cast<float>(sh);
  if (s > d) {
    const int w = static_cast<int>(dw / (static_cast<double>(dh) / sh));
    const int left = (sw - w) / 2;
    return RECT{left, 0, left + w, sh};
  }
  if (s < d) {
    const int h = static_cast<int>(dh / (static_cast<double>(dw) / sw));
    const int top = (sh - h) / 2;
    return RECT{0, top, sw, top + h};
  }
  return RECT{0, 0, sw, sh};
}

// Both rectangles are read on each step, so moves and resizes of either window are followed; an
// empty part copies nothing but still counts as alive.
bool SecondaryWin::mirrorTick(HWND dst, HWND src) {
  if (!winsys::IsWindow(dst) || !winsys::IsWindow(src)) return false;
  RECT d{}, s{};
  winsys::GetWindowRect(dst, &d);
  winsys::GetWindowRect(src, &s);
  const RECT part = mirrorSource(d.right - d.left, d.bottom - d.top, s.right - s.left,
                                 s.bottom - s.top);
  if (part.right > part.left && part.bottom > part.top) winsys::MirrorWindow(dst, src, part);
  return true;
}

// ---- The main window's monitor watch ----------------------------------------

void MainWin::pollMonitors() {
  // The watch cancels its own timer once the end has begun.
  if (Utils::m_bExiting) {
    m_monitorTimerFlag.Cancel();
    return;
  }
  const ScreenLayout layout;
  // Only the count is compared: monitors that move without the count changing keep their windows.
  if (layout.m_nMonitorCount != m_nMonitorCount) {
    m_nMonitorCount = layout.m_nMonitorCount;
    createSecondaryWnd();
  }
}

void MainWin::createSecondaryWnd() {
  if (Application::GetInstance().m_bPreview) return;
  // The old windows are closed by posted messages, not at once; the list is cleared right away.
  for (HWND old : m_secondaryWnds) winsys::PostMessage(old, WM_CLOSE, 1, 0);
  m_secondaryWnds.clear();

  const ScreenLayout layout;
  // The main window is moved to the origin and given the primary monitor's size.
  winsys::SetWindowPos(GetHWND(), nullptr, 0, 0, layout.m_rcPrimary.right - layout.m_rcPrimary.left,
                       layout.m_rcPrimary.bottom - layout.m_rcPrimary.top,
                       SWP_SHOWWINDOW | SWP_NOZORDER);
  if (layout.m_nMonitorCount <= 1) return;
  LOG_INFO("has %d screen", layout.m_nMonitorCount);
  for (int i = 1; i < layout.m_nMonitorCount; ++i) {
    // The counter grows with each window made, so every new window gets an id not used before in
    // this process.
    const std::u16string id =
        WindowId::kSecondary + text::Utf8ToUtf16(std::to_string(++g_secondaryCount));
    auto* window = dynamic_cast<SecondaryWin*>(
        qd_comp::WindowsManager::GetInstance()->FindWindowById(id.c_str()));
    if (!window) {
      window = new SecondaryWin(text::Utf8ToUtf16(shell::ModuleDir()));
      window->SetWindowId(id);
      const std::u16string title = window->WindowClassName();
      // A window that fails to be created is taken out of the manager and deleted; the remaining
      // monitors still get theirs.
      if (!window->CreateAndRegister(nullptr, title, 0x840A0000, WS_EX_TOOLWINDOW, false)) {
        LOG_ERROR("create secondary window failed, id = %s", text::Utf16ToUtf8(id).c_str());
        window->RemoveFromManager();
        delete window;
        continue;
      }
      winsys::CenterWindow(window->GetHWND());
      winsys::ShowWindow(window->GetHWND(), SW_SHOWNORMAL);
      winsys::SetForegroundWindow(window->GetHWND());
    }
    // Monitor i uses m_vecMonitors[i - 1] while that entry exists, else the primary's rectangle.
    const RECT rc = static_cast<size_t>(i) <= layout.m_vecMonitors.size()
                        ? layout.m_vecMonitors[static_cast<size_t>(i) - 1]
                        : layout.m_rcPrimary;
    winsys::SetWindowPos(window->GetHWND(), nullptr, rc.left, rc.top, rc.right - rc.left,
                         rc.bottom - rc.top, SWP_SHOWWINDOW | SWP_NOZORDER);
    window->setPaper(m_bPaperVideo, m_strPaperPath);
    m_secondaryWnds.push_back(window->GetHWND());
  }
}
