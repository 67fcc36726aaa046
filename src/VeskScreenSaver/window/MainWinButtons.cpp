// What the main window's buttons do: the settings button, set as desktop
// wallpaper (through the service, else on thread 1 by this process), the
// previous and next buttons, the play-control boxes, and the stop message to
// the product's pendant window.

#include <json/json.h>

#include "VeskScreenSaver/Application.h"
#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/JsonText.h"
#include "VeskScreenSaver/LogManager.h"
#include "VeskScreenSaver/Utils.h"
#include "VeskScreenSaver/report/VeskReportBusinessData.h"
#include "VeskScreenSaver/window/MainOwnerWin.h"
#include "VeskScreenSaver/window/MainWin.h"
#include "VeskScreenSaver/window/MainWinControls.h"
#include "ipc/ServiceMessage.h"
#include "platform/desktopbg/desktopbg.h"
#include "platform/fs/fs.h"
#include "platform/nbase/thread.h"
#include "platform/text/textconv.h"
#include "platform/ultoplayer/ultoplayer.h"
#include "platform/winsys/lookup.h"
#include "platform/winsys/winsys.h"
#include "ui_components/toast/Toast.h"
#include "ui_components/windows_manager/windows_manager.h"

namespace {

using mainwin::isPreview;

// The window class that notify2Razorov looks up with FindWindow; the title is not matched, since
// nullptr is passed for it.
const char16_t kPendantWindowClass[] = u"砚舟壁纸挂件{59B56424-4653-4CED-8072-E6579AF079F9}";


// The owner window found by its id in the windows manager; null when it is not registered or is
// not a MainOwnerWin, so callers test it before reading its player fields.
MainOwnerWin* mainOwner() {
  return dynamic_cast<MainOwnerWin*>(
      qd_comp::WindowsManager::GetInstance()->FindWindowById(WindowId::kMainOwner.c_str()));
}

// Shows one box of a pair and hides the other.
void swapBoxes(ui::Control* shown, ui::Control* hidden) {
  // Either box may be null when the skin lacks it; the other one still changes.
  if (shown) shown->SetFadeVisible(true);
  if (hidden) hidden->SetFadeVisible(false);
}

// setActive marks a greyed box with the data id "disable"; a null box counts as enabled.
bool isDisabled(ui::Control* box) { return box && box->GetUTF8DataID() == "disable"; }

}  // namespace

bool MainWin::OnClicked(ui::EventArgs* args) {
  // A click queued behind the end of the screensaver does nothing.
  if (m_bExited) return true;
  // Without a sender the name is empty, matches no branch here and goes to onPlayControlClick,
  // where it matches nothing either.
  const std::u16string name = args && args->pSender ? args->pSender->GetName() : u"";
  if (name == u"btn_setting_expand" || name == u"btn_setting") {
    onSettingClick();
  } else if (name == u"btn_has_set_wp_expand") {
    onSetWallpaperClick();
  } else if (name == u"btn_pre" || name == u"btn_next") {
    VeskReportBusinessData::GetInstance()->reportLockSwitchWallpaper();
    // The timed change is rearmed before the manual change, so its countdown starts again from
    // this click.
    startAutoChange();
    // Only btn_next moves forward; btn_pre takes the catalogue's previous wallpaper.
    onBtnClickChange(name == u"btn_next");
  } else {
    // Every other name, such as the play and voice boxes and their labels, is left to the play
    // controls.
    onPlayControlClick(args);
  }
  return true;
}

void MainWin::onSettingClick() {
  const bool sent =
      Application::GetInstance().sendMessageToService(kServiceOpenSettings, u"消息: 打开首页设置弹窗");
  LOG_INFO("send message to service for open setting %s", sent ? "success" : "failed");
  // When the service did not take the request, the settings program is started directly with
  // settingsCommand's text.
  if (!sent) Utils::GetInstance()->openMainApp(settingsCommand());
  VeskReportBusinessData::GetInstance()->reportClickEvent(true, "lock_setting", "lock_setting",
                                                          "lock_setting", "");
  // In preview the screensaver keeps running; otherwise it ends through exitProgram, which acts
  // once.
  if (!isPreview()) exitProgram();
}

std::u16string MainWin::settingsCommand() {
  char command[64];
  // The text is {"act":5, "src":6, "param":""}; 64 bytes hold it whole.
  std::snprintf(command, sizeof(command), "{\"act\":%d, \"src\":%d, \"param\":\"\"}", 5, 6);
  return text::AnsiToWide(command);
}

void MainWin::onSetWallpaperClick() {
  VeskReportBusinessData::GetInstance()->reportClickEvent(false, "lock_setting_wp",
                                                          "lock_setting_wp", "lock_setting_wp", "");
  // Without the file on disk nothing is recorded or sent, and no notice is shown.
  if (!fsys::Exists(text::Utf16ToUtf8(m_strPaperPath))) {
    LOG_ERROR("当前锁屏文件不存在， path = %s", text::WideToAnsi(m_strPaperPath).c_str());
    return;
  }
  // Shown before the outcome is known; a failing fall-back adds its own.
  qd_comp::Toast::Popup(u"设置成功", nullptr);
  LOG_INFO("is palying : %s", "No");

  Utils* utils = Utils::GetInstance();
  // The wallpaper's id, image address and voiced flag ("1" or "0") go to the registry with an
  // empty type before the service is asked.
  utils->writeReg(u"playwpId", text::AnsiToWide(m_strPaperId));
  utils->writeReg(u"playwpImg", text::AnsiToWide(m_strPaperUrl));
  utils->writeReg(u"playwpVoiced", m_bHasVoiced ? u"1" : u"0");
  utils->writeReg(u"playwpType", u"");

  const std::u16string text = paperServiceText();
  const bool sent =
      Application::GetInstance().sendMessageToService(kServiceSetWallpaper, text.c_str());
  LOG_INFO("send message to service for set wallpaper %s", sent ? "success" : "failed");
  // When the service takes the request this process does nothing more; it sets the wallpaper
  // itself only when the service cannot be reached.
  if (sent) return;
  // The request is a copy of the members, so the task on thread 1 reads no field of this window.
  WallpaperRequest request{m_strPaperPath, m_strPaperId, m_strPaperUrl, m_bPaperVideo,
                           m_bHasVoiced};
  nbase::ThreadManager::PostTask(kThreadGlobalMisc, [request] {
    if (setAsDesktopWallpaper(request)) return;
    LOG_ERROR("set as desktop wallpaper failed, path = %s",
              text::WideToAnsi(request.path).c_str());
    // The notice needs no window of ours; none once the screensaver ends.
    nbase::ThreadManager::PostTask(kThreadUI, [] {
      // Utils::m_bExiting is read when this task runs on the UI thread, so a failure reported
      // after the end shows no notice.
      if (!Utils::m_bExiting) qd_comp::Toast::Popup(u"设置失败", nullptr);
    });
  });
}

bool MainWin::setAsDesktopWallpaper(const WallpaperRequest& request) {
  const std::string ansiPath = text::WideToAnsi(request.path);
  bool ok = true;
  // A video goes to the desktop program with its id and voiced flag and counts as success; a still
  // is set through the desktop background call, after which the desktop program is stopped.
  if (request.video) {
    Application::GetInstance().startDesktopExe(ansiPath, request.id, request.voiced);
    LOG_INFO("set dynamic wallpaper, path = %s", ansiPath.c_str());
  } else {
    Utils* utils = Utils::GetInstance();
    utils->writeDesktopReg(u"TileWallpaper", u"0");
    utils->writeDesktopReg(u"WallpaperStyle", u"10");
    ok = desktopbg::SetStillWallpaper(text::Utf16ToUtf8(request.path));
    LOG_INFO("set static wallpaper ret = %s, code = %d", ok ? "success" : "failed", ok ? 0 : 1);
    Application::GetInstance().exitDesktopExe();
  }
  // The pendant is told in both cases, even when the still could not be set.
  notify2Razorov(request.id, request.url);
  return ok;
}

void MainWin::notify2Razorov(const std::string& id, const std::string& url) {
  HWND pendant = winsys::FindWindow(kPendantWindowClass, nullptr);
  // Without a pendant window there is nothing to stop; the error is only logged.
  if (!pendant) {
    LOG_ERROR("razorov hwnd is not exist");
    return;
  }
  // The stop message is the styled JSON object {act 4, src 0, cmd 10, id, img}, sent as copy data.
  Json::Value value(Json::objectValue);
  value["act"] = 4;
  value["src"] = 0;
  value["cmd"] = 10;
  value["id"] = id;
  value["img"] = url;
  const std::string message = writeStyledJson(value);
  LOG_INFO("razorov hwnd is exist, send message to stop all play");
  // Bounded: a pendant that does not answer cannot hold thread 1, which
  // also mirrors the video and saves the store.
  if (!Utils::sendCopyData(pendant, message, kPeerSendTimeoutMs)) {
    LOG_WARN("stop message to the pendant not delivered");
  }
}

bool MainWin::onPlayControlClick(ui::EventArgs* args) {
  // In preview and after the end, the play controls ignore every click.
  if (isPreview() || m_bExited) return true;
  const std::u16string name = args && args->pSender ? args->pSender->GetName() : u"";
  MainOwnerWin* owner = mainOwner();
  // player is true only when the owner exists and holds a player control; without it the boxes
  // still swap but no player call is made.
  const bool player = owner && owner->m_pPlayerControl;
  if (name == u"box_play" || name == u"lab_play") {
    // Play shows the pause box and resumes (PauseResume(false)); pause does the reverse.
    swapBoxes(m_pBoxPause, m_pBoxPlay);
    if (player) UltoSimplerPlayerPauseResume(false);
  } else if (name == u"box_pause" || name == u"lab_pause") {
    swapBoxes(m_pBoxPlay, m_pBoxPause);
    if (player) UltoSimplerPlayerPauseResume(true);
  } else if (name == u"box_voice" || name == u"lab_voice" || name == u"box_unvoice" ||
             name == u"lab_unvoice") {
    // The voice box turns sound on. Clicking box_voice hides it, shows box_unvoice and sets the
    // volume to 100.
    const bool soundOn = name == u"box_voice" || name == u"lab_voice";
    ui::Control* clicked = soundOn ? m_pBoxVoice : m_pBoxUnvoice;
    // A greyed box, as for a video without sound, ignores the click.
    if (isDisabled(clicked)) return true;
    swapBoxes(soundOn ? m_pBoxUnvoice : m_pBoxVoice, clicked);
    // The relayout moves play and pause by whether the unvoice box is now visible.
    layoutPlayControls(false);
    if (owner) {
      // The sound state and the volume change only when the owner exists; the volume is kept on
      // the owner even without a player.
      m_bSoundOn = soundOn;
      owner->m_nVolume = soundOn ? 100 : 0;
      if (player) UltoSimplerPlayerSetVolume(owner->m_nVolume);
    }
  }
  return true;
}
