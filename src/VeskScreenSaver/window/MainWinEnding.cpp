// What ends the screensaver: a key, a button press outside the visible
// buttons, a click on the wallpaper, the exit event and the window's close;
// and the end itself, run once.

#include <string>

#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/LogManager.h"
#include "VeskScreenSaver/Utils.h"
#include "VeskScreenSaver/window/MainWin.h"
#include "VeskScreenSaver/window/MainWinControls.h"
#include "platform/instlock/instlock.h"
#include "ui_components/windows_manager/windows_manager.h"

namespace {

using mainwin::isPreview;

}  // namespace

// True when a button press lands on a visible control of the list below, so the press stays with
// that control instead of ending the screensaver; rectangles are half-open, so the right and
// bottom edges miss.
bool MainWin::isOnVisibleButton(LPARAM point) {
  const POINT pt{GET_X_LPARAM(point), GET_Y_LPARAM(point)};
  // Where the controls are now, not where the last paint left them.
  EnsureLayout();
  static const char16_t* const kButtons[] = {
      u"box_pause", u"box_play",           u"box_voice",   u"box_unvoice", u"btn_pre",
      u"btn_next",  u"btn_setting_expand", u"btn_has_set_wp_expand", u"rcmd_small", u"rcmd_big"};
  for (const char16_t* name : kButtons) {
    ui::Control* c = FindControl(name);
    if (!c || !c->IsVisible()) continue;
    const RECT& r = c->GetPos();
    if (pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom) return true;
  }
  return false;
}

// Outside preview any key ends the screensaver, and a button press does unless it hits a visible
// button; every message still reaches the base class afterwards.
LRESULT MainWin::HandleMessage(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_COPYDATA:
      onCopyData(reinterpret_cast<const COPYDATASTRUCT*>(l));
      break;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (!isPreview()) exitProgram();
      break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      if (!isPreview() && !isOnVisibleButton(l)) exitProgram();
      break;
    default:
      break;
  }
  return WindowBase::HandleMessage(message, w, l);
}

void MainWin::OnNotify(std::string type, std::string) {
  if (type == JsEventName::kExitProgram) exitProgram();
}

bool MainWin::onBackgroundClick(ui::EventArgs*) {
  if (!isPreview()) exitProgram();
  return true;
}

// Runs once, whichever end reaches it first. Play time is reported synchronously and the
// lock-screen config written before the windows go; Utils::m_bExiting is set before the windows
// are destroyed so the timers that check it stop at their next tick.
void MainWin::exitProgram() {
  if (m_bExited) return;
  instlock::Release(m_hInstanceMutex);
  m_hInstanceMutex = -1;
  m_bExited = true;
  reportPlayTime(true);

  std::u16string path;
  std::string id, url;
  bool isVideo = false, voiced = false;
  // A failure is only logged; the exit goes on.
  if (getCachePaperInfo(path, id, url, isVideo, voiced)) {
    writeLockScreenConfig(path, id, url, voiced);
    LOG_ERROR("get cache paper success, id = %s", id.c_str());
  } else {
    LOG_ERROR("get cache paper failed");
  }
  Utils::m_bExiting = true;
  finishRunningAnim();
  qd_comp::WindowsManager::GetInstance()->DestroyAllWindows();
}

// Reached after exitProgram has already run, the call returns at once on m_bExited and only the
// close goes on.
LRESULT MainWin::OnClose(UINT message, WPARAM w, LPARAM l, BOOL& handled) {
  exitProgram();
  LOG_INFO("close");
  return WindowBase::OnClose(message, w, l, handled);
}
