/*
 * Runs the video window. On init it sizes itself to its parent (preview child) or to the nearest
 * monitor, listens for copy data, and binds the player control's callbacks weakly. playVideo
 * checks the file, tears down the player, creates a fresh one with its parameters and the file
 * URL, and shows the window. When the player reports ready, onPlayerReady applies the stored
 * volume (0 in preview) and the performance setting from the ini. Outside preview, key presses and
 * mouse presses ask the application's listeners to exit.
 */
#include "VeskScreenSaver/window/MainOwnerWin.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "VeskScreenSaver/AppPaths.h"
#include "VeskScreenSaver/Application.h"
#include "VeskScreenSaver/LogManager.h"
#include "platform/profile/profile.h"
#include "platform/ultoplayer/ultoplayer.h"
#include "platform/winsys/winsys.h"

namespace {

// Length limit passed to profile::GetString for the performance setting.
constexpr size_t kSettingChars = 260;

// The error_code overload makes an unreadable path return false instead of throwing.
bool fileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace

// A function-local static: the variable is read once, on first use, and later changes to the
// environment are not seen.
const std::string& playerProductKey() {
  static const std::string key = [] {
    const char* value = std::getenv("VESK_PLAYER_KEY");
    return std::string(value ? value : "");
  }();
  return key;
}

MainOwnerWin::MainOwnerWin(std::u16string startUrl) : WindowBase(std::move(startUrl)) {}

MainOwnerWin::~MainOwnerWin() { LOG_INFO("destroy 2"); }

std::u16string MainOwnerWin::WindowClassName() const {
  return u"砚舟锁屏壁纸{AF7D9074-A702-4B0C-A821-8AEA1C1E3AC3}";
}

void MainOwnerWin::InitWindow() {
  WindowBase::InitWindow();
  const HWND hwnd = GetHWND();

  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  winsys::GetMonitorInfo(winsys::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor);

  if (ui::Box* root = GetRoot()) {
    root->AttachBubbledEvent(ui::kEventClick,
                             ToWeakCallback([this](ui::EventArgs* args) { return onWindowClick(args); }));
  }

  // A preview fills its parent; full screen covers the nearest monitor.
  RECT size = monitor.rcMonitor;
  const HWND parent = winsys::GetParent(hwnd);
  // Only a window with the child style and a parent takes the parent's rectangle; any other window
  // takes the monitor's.
  const bool child = (winsys::GetWindowLongPtr(hwnd, GWL_STYLE) & WS_CHILD) != 0;
  if (child && parent) winsys::GetWindowRect(parent, &size);
  // Only the width and height are used; the position is always set to 0,0.
  winsys::SetWindowPos(hwnd, nullptr, 0, 0, size.right - size.left, size.bottom - size.top,
                       SWP_NOZORDER);

  winsys::SetWindowText(hwnd, u"砚舟锁屏壁纸");

  // Copy data from the product's other processes may reach this window.
  errno = 0;
  // errno is cleared just before, so the logged code comes from this call alone; success logs 0.
  const BOOL listening = winsys::ListenCopyData(hwnd);
  LOG_INFO("ChangeWindowMessageFilterEx, bRet = %d, errCode = %d", listening, listening ? 0 : errno);
  LOG_INFO("MainOwnerWin init");

  // Null when the skin has no such control or it has another type. Each later use checks it.
  m_pPlayerControl = dynamic_cast<qd_comp::AdPlayerControl*>(FindControl(u"player_render"));
  if (m_pPlayerControl) {
    m_pPlayerControl->m_cbEnd = ToWeakCallback([this](int code) { onPlayerEnd(code); });
    m_pPlayerControl->m_cbPrepared = ToWeakCallback([this] { onPlayerReady(); });
    m_pPlayerControl->m_cbError = ToWeakCallback([this](int type, int code) { onPlayerError(type, code); });
  }
}

void MainOwnerWin::playVideo(const std::string& path, bool voiced) {
  // An empty or missing path only logs; the volume and the current player stay as they were.
  if (path.empty() || !fileExists(path)) {
    LOG_ERROR("file is not exist, path = %s", path.c_str());
    return;
  }
  // Stored now and applied in onPlayerReady, once the new player is prepared.
  m_nVolume = voiced ? 100 : 0;
  // Every call stops and destroys the previous player and creates a new one bound to this window.
  // Without the player control, only the window is shown.
  if (m_pPlayerControl) UltoSimplerPlayerStartStop(false);
  const std::string url = "file://" + path;
  if (m_pPlayerControl) {
    UltoSimplerPlayerDestroy();
    UltoSimplerPlayerCreate(GetHWND(), &qd_comp::PlayerNotifyCallback, &qd_comp::ReportCallback, 3);
    UltoSimplerPlayerSetParam(SET_CMD_RESERVED_29, 0);
    UltoSimplerPlayerSetParam(SET_CMD_DECODE_THREADS, 2);
    UltoSimplerPlayerSetParam(SET_CMD_PRODUCT_KEY,
                              reinterpret_cast<intptr_t>(playerProductKey().c_str()));
    UltoSimplerPlayerSetPlayUrl(url.c_str());
  }
  winsys::ShowWindow(GetHWND(), SW_SHOW);
}

void MainOwnerWin::onPlayerReady() {
  UltoSimplerPlayerSetVolume(readyVolume());
  UltoSimplerPlayerSetParam(SET_CMD_PERFORMANCE, performanceParam());
}

int MainOwnerWin::readyVolume() const {
  // Preview is always silent, whatever playVideo stored.
  return Application::GetInstance().m_bPreview ? 0 : m_nVolume;
}

int MainOwnerWin::performanceParam() {
  const std::string value = profile::GetString("wallpaper", "performance", "1", kSettingChars,
                                               appDataDir() + "config/vesk.ini");
  // "0" or "0.5" give 0; "1", "2" or an empty value give 1. A missing key reads as "1".
  return !value.empty() && value[0] == '0' ? 0 : 1;
}

void MainOwnerWin::onPlayerEnd(int) {}

void MainOwnerWin::onPlayerError(int type, int code) {
  LOG_ERROR("play errored, type = %d, code = %d", type, code);
}

// Every click is answered with true and nothing else.
bool MainOwnerWin::onWindowClick(ui::EventArgs*) { return true; }

void MainOwnerWin::notifyExit() { Application::GetInstance().notifyListeners("onExitProgram", ""); }

LRESULT MainOwnerWin::HandleMessage(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      // Outside preview, any key press or a left, right or middle button press asks to exit; in
      // preview these messages only pass on.
      if (!Application::GetInstance().m_bPreview) notifyExit();
      break;
    default:
      break;
  }
  // The window class base brings a disabled window forward instead of
  // closing it, and takes the focus from the focused control on focus loss.
  return WindowBase::HandleMessage(message, w, l);
}

LRESULT MainOwnerWin::OnClose(UINT message, WPARAM w, LPARAM l, BOOL& handled) {
  LOG_INFO("close 2");
  return WindowBase::OnClose(message, w, l, handled);
}

LRESULT MainOwnerWin::OnPosChanging(UINT message, WPARAM w, LPARAM l, BOOL& handled) {
  // Goes straight to ui::WindowImplBase, without the y clamp that MainWin applies.
  return ui::WindowImplBase::OnPosChanging(message, w, l, handled);
}
