// The wallpaper change of the main window: the next wallpaper from the
// catalogue, the switch between image layers and video layer, the
// transition between two stills, the record for the next start and for the
// service, and the play controls' layout.

#include <json/json.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <system_error>

#include "VeskScreenSaver/Application.h"
#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/LogManager.h"
#include "VeskScreenSaver/Utils.h"
#include "VeskScreenSaver/report/ReportItem.h"
#include "VeskScreenSaver/wallpaper/VeskWallPaperManager.h"
#include "VeskScreenSaver/window/ImageString.h"
#include "VeskScreenSaver/window/MainOwnerWin.h"
#include "VeskScreenSaver/window/MainWin.h"
#include "VeskScreenSaver/window/MainWinControls.h"
#include "VeskScreenSaver/window/VeskAnimTable.h"
#include "ipc/ServiceMessage.h"
#include "platform/nbase/thread.h"
#include "platform/text/textconv.h"
#include "platform/ultoplayer/ultoplayer.h"
#include "platform/winsys/winsys.h"
#include "ui_components/toast/Toast.h"

namespace {

using mainwin::fadeHide;
using mainwin::fadeShow;
using mainwin::hideWhenVisible;
using mainwin::isPreview;

// The alpha, out of 255, of a greyed play control's label and button.
constexpr int kInactiveAlpha = 130;
// The catalogue's folder of the image cache.
constexpr char kPaperFolder[] = "screensaver";



// The owner window's handle, or null; preview shows and hides this window around videos.
HWND mainOwnerHandle() {
  auto* owner =
      qd_comp::WindowsManager::GetInstance()->FindWindowById(WindowId::kMainOwner.c_str());
  return owner ? owner->GetHWND() : nullptr;
}

MainOwnerWin* mainOwnerWithPlayer() {
  auto* owner = dynamic_cast<MainOwnerWin*>(
      qd_comp::WindowsManager::GetInstance()->FindWindowById(WindowId::kMainOwner.c_str()));
  // Null unless a player control exists, so stopVideo and destroyVideo make no player call without
  // one.
  return owner && owner->m_pPlayerControl ? owner : nullptr;
}

// A play control active (video) or greyed with the arrow cursor (image).
void setActive(ui::Control* box, ui::Control* label, ui::Control* button, bool active) {
  if (box) {
    // isDisabled in the button code reads this data id to ignore clicks on a greyed box.
    box->SetUTF8DataID(active ? "" : "disable");
    box->SetCursorType(active ? ui::Cursor::kHand : ui::Cursor::kArrow);
  }
  // Only the label and the button fade to kInactiveAlpha; the box keeps its alpha.
  for (ui::Control* c : {label, button}) {
    if (!c) continue;
    c->SetAlpha(active ? 255 : kInactiveAlpha);
    c->SetCursorType(active ? ui::Cursor::kHand : ui::Cursor::kArrow);
    c->Invalidate();
  }
}

// The self-closing notice centred on the screen.
void showNotice(const std::u16string& text) {
  LOG_WARN("notice: %s", text::Utf16ToUtf8(text).c_str());
  qd_comp::Toast::Popup(text, nullptr);
}

// atoi gives 0 for an id that does not start with digits, and 0 is what the recommendation load
// then receives.
int paperIdNumber(const std::string& id) { return std::atoi(id.c_str()); }

}  // namespace

void MainWin::onBtnClickChange(bool next) {
  // Input queued behind the end of the screensaver changes nothing.
  if (m_bExited) return;
  std::u16string path;
  std::string id, url;
  bool isVideo = false, voiced = false;
  std::shared_ptr<ui::ImageInfo> still;
  // A still the kit cannot show is not ready: the next ready wallpaper is
  // taken in its place, and the file leaves the catalogue's folder so that
  // it is downloaded again.
  std::set<std::u16string> refused;
  for (;;) {
    // The outputs are cleared on each pass: only path is written on success, so values from a
    // refused pass would otherwise stay.
    path.clear();
    id.clear();
    url.clear();
    isVideo = voiced = false;
    if (next) {
      getNextPaperInfo(path, id, url, isVideo, voiced);
    } else {
      getPrePaperInfo(path, id, url, isVideo, voiced);
    }
    LOG_INFO("click change btn, next Paper path = %s, id = %s, bHasVoiced = %d",
             text::WideToAnsi(path).c_str(), id.c_str(), voiced ? 1 : 0);
    std::error_code ec;
    // Asking again can return a path already refused in this click. With A and B refused and A
    // offered again, the notice ends the loop instead of cycling.
    if (path.empty() || !std::filesystem::exists(text::Utf16ToUtf8(path), ec) ||
        refused.count(path)) {
      showNotice(u"网络有点不灵光，请稍后再试~");
      return;
    }
    // A video, or a window without a first layer, takes the wallpaper without decoding it.
    if (isVideo || !m_pBkScreensaver) break;
    still = decodeStill(path);
    if (still) break;
    refused.insert(path);
    // The refused file is dropped from the catalogue's folder, so it can be downloaded again.
    VeskWallPaperBase::discardDownload(kPaperFolder, text::WideToAnsi(path));
  }

  // The old path and video flag decide the branch below and are where the transition starts from.
  const std::u16string oldPath = m_strPaperPath;
  const bool oldVideo = m_bPaperVideo;
  // The previous wallpaper's play time is reported before the members name the new one.
  reportPlayTime(false);
  m_strPaperPath = path;
  m_strPaperId = id;
  m_strPaperUrl = url;
  m_bPaperVideo = isVideo;
  m_bHasVoiced = voiced;

  // Fold the recommendation panel away.
  m_rcmdTimerFlag.Cancel();
  // Its timer is cancelled before the panel hides, so no pending step shows it again.
  for (const char16_t* name : {u"rcmd_big", u"rcmd_big_shadow", u"rcmd_big_shadow_refer",
                               u"rcmd_small"}) {
    fadeHide(FindControl(name));
  }
  if (m_pTopControl) m_pTopControl->ApplyXmlAttribute(u"margin", u"0,60,72,0");

  Application& app = Application::GetInstance();
  const std::string newPathAnsi = text::WideToAnsi(path);
  // The decoded still is held until showStill hands it to the first layer or the transition ends.
  m_pNextStill = std::move(still);
  // Four cases follow: video to video, video to still, still to video and still to still.
  if (oldVideo && isVideo) {
    hideWhenVisible(m_pBkScreensaver);
    hideWhenVisible(m_pBkScreensaver2);
    // The old player is stopped and destroyed before the new video plays.
    stopVideo();
    destroyVideo();
    playVideo(newPathAnsi, voiced);
    if (isPreview()) winsys::ShowWindow(mainOwnerHandle(), SW_SHOW);
  } else if (oldVideo) {
    app.notifyListeners(JsEventName::kDynamic2StaticPaperPrepare, newPathAnsi);
    // The still is put on the first layer, and the play boxes hidden, before the video stops and
    // is destroyed.
    showStill(path);
    for (ui::Control* box : {m_pBoxPlay, m_pBoxPause, m_pBoxVoice, m_pBoxUnvoice}) fadeHide(box);
    stopVideo();
    destroyVideo();
  } else if (isVideo) {
    app.notifyListeners(JsEventName::kStatic2DynamicPaperPrepare, "");
    // Any running transition ends first, so its second layer does not stay over the video.
    finishRunningAnim();
    playVideo(newPathAnsi, voiced);
    if (isPreview()) winsys::ShowWindow(mainOwnerHandle(), SW_SHOW);
    hideWhenVisible(m_pBkScreensaver);
    hideWhenVisible(m_pBkScreensaver2);
  } else {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    // The index falls in [0, kTransitionCount); for rand 17 and a count of 5 it is 2. Listeners
    // get the same index and both paths.
    const int index = std::rand() % kTransitionCount;
    changeStill(index, oldPath, path);
    Json::Value payload(Json::objectValue);
    payload["index"] = index;
    payload["cur"] = text::WideToAnsi(oldPath);
    payload["next"] = newPathAnsi;
    app.notifyListeners(JsEventName::kStatic2StaticPaperPrepare, writeStyledJson(payload));
  }
  // Only when a video is involved do the controls relayout and the recommendation load here;
  // between two stills that happens in onAnimFinish.
  if (oldVideo || isVideo) {
    layoutPlayControls(true);
    startLoadData4Rcmd(paperIdNumber(m_strPaperId));
    // In preview the owner window is hidden after a video gives way to a still.
    if (oldVideo && !isVideo && isPreview()) winsys::ShowWindow(mainOwnerHandle(), SW_HIDE);
  }

  // Every change is recorded for the next start and sent to the service.
  recordLockScreen();
  sendPaperToService();
  // The strategy is read on the download thread when the task runs; nothing happens when there is
  // none.
  nbase::ThreadManager::PostTask(kThreadDownload, [] {
    if (VeskWallPaperBase* s = VeskWallPaperManager::GetInstance()->m_pStrategy) s->preDownload();
  });
  // A new play-time interval and heartbeat start only after the old interval has been reported.
  startPlayTime();
  startHeartbeat();
}

void MainWin::recordLockScreen() {
  writeLockScreenConfig(m_strPaperPath, m_strPaperId, m_strPaperUrl, m_bHasVoiced);
}

std::u16string MainWin::paperServiceText() const {
  Json::Value value(Json::objectValue);
  value["id"] = m_strPaperId;
  value["img"] = m_strPaperUrl;
  value["path"] = text::WideToAnsi(m_strPaperPath);
  value["voiced"] = m_bHasVoiced;
  return text::AnsiToWide(writeStyledJson(value));
}

void MainWin::sendPaperToService() {
  const std::u16string text = paperServiceText();
  const bool sent = Application::GetInstance().sendMessageToService(kServiceWallpaperChanged,
                                                                    text.c_str());
  LOG_INFO("send message to service for write ss regedit, ret = %d", sent ? 1 : 0);
}

void MainWin::changeStill(int index, const std::u16string& from, const std::u16string& to) {
  // One transition at a time: the running one ends where it would have
  // ended before the next begins.
  finishRunningAnim();
  VeskAnimBase* anim = createAnim(index);
  // Without a transition the new still is shown at once.
  if (!anim) {
    LOG_ERROR("anim is not exist");
    showStill(to);
    return;
  }
  // The transition and its target are kept before Start, so finishRunningAnim and onAnimFinish can
  // find them.
  m_pAnim = anim;
  m_strAnimTo = to;
  anim->Start(from, to);
}

void MainWin::showStill(const std::u16string& path) {
  if (!m_pBkScreensaver) return;
  setImageFile(m_pBkScreensaver, path);
  // The paths are compared after resolving. Only the picture the change decoded for this same path
  // is preloaded and released; any other held still stays held.
  if (m_pNextStill && m_pNextStill->sImageFullPath == m_pBkScreensaver->ResolveImagePath(path)) {
    // The picture the change decoded: the layer takes it from the cache.
    m_pBkScreensaver->PreloadBkImage();
    m_pNextStill.reset();
  }
  m_pBkScreensaver->SetFadeVisible(true);
}

void MainWin::finishRunningAnim() {
  // Nothing runs: nothing to finish.
  if (!m_pAnim) return;
  VeskAnimBase* anim = m_pAnim;
  // The member is cleared first, so m_pAnim never names a deleted transition.
  m_pAnim = nullptr;
  // Its timer stops, its pieces go and the second layer hides with it.
  delete anim;
  if (m_pBkScreensaver2) {
    // The second layer returns to the size the skin gave it, since transitions resize it.
    m_pBkScreensaver2->SetFixedWidth(m_nOverlayWidth);
    m_pBkScreensaver2->SetFixedHeight(m_nOverlayHeight);
    m_pBkScreensaver2->ApplyXmlAttribute(u"bkimage", u"");
    m_pBkScreensaver2->SetFadeVisible(false);
  }
  showStill(m_strAnimTo);
  // At the end the buttons stay as they are: nothing may be clicked then.
  if (!isPreview() && !m_bExited) showButtons();
}

VeskAnimBase* MainWin::createAnim(int index) {
  // newTransition builds the transition over both layers and the box; null leads changeStill to
  // show the still at once.
  VeskAnimBase* anim = newTransition(index, m_pBkScreensaver, m_pBkScreensaver2, m_pBoxScreensaver);
  if (!anim) return nullptr;
  // Weak callbacks: neither runs once this window is gone.
  anim->SetStartCallback(ToWeakCallback([this] { onAnimStart(); }));
  anim->SetFinishCallback(ToWeakCallback([this](VeskAnimBase* a) { onAnimFinish(a); }));
  return anim;
}

void MainWin::onAnimStart() {
  if (isPreview() || m_bExited) return;
  // During a transition the buttons and play boxes fade out, so nothing can be clicked.
  for (ui::Control* c : std::initializer_list<ui::Control*>{
           m_pBtnSetting, m_pBtnSetWallpaper, m_pBtnPre, m_pBtnNext, m_pBoxPlay, m_pBoxPause,
           m_pBoxVoice, m_pBoxUnvoice}) {
    fadeHide(c);
  }
}

void MainWin::onAnimFinish(VeskAnimBase* anim) {
  // An older transition that finishes does not clear the current one, but it is still deleted
  // here.
  if (anim == m_pAnim) m_pAnim = nullptr;
  m_pNextStill.reset();  // the background layer holds the new still now
  if (!isPreview() && !m_bExited) showButtons();
  delete anim;
  if (isPreview() || m_bExited) return;
  // With one wallpaper only, previous and next stay hidden and the timed change is cancelled after
  // each transition.
  if (m_bSinglePaper) {
    fadeHide(m_pBtnPre);
    fadeHide(m_pBtnNext);
    m_autoChangeFlag.Cancel();
  }
  // After a change between stills the recommendation loads here, once the transition is over.
  startLoadData4Rcmd(paperIdNumber(m_strPaperId));
}

void MainWin::showButtons() {
  fadeShow(m_pBtnSetting);
  fadeShow(m_pBtnSetWallpaper);
  fadeShow(m_pBtnNext);
  VeskWallPaperBase* s = VeskWallPaperManager::GetInstance()->m_pStrategy;
  // The previous button shows only when the strategy supports a previous wallpaper.
  if (s && s->supportPrePaper()) fadeShow(m_pBtnPre);
}

void MainWin::layoutPlayControls(bool resetPlayState) {
  if (isPreview()) return;
  // Each slot holds the address of a member pointer, so a missing box is looked up and bound in
  // the same pass.
  struct Slot {
    ui::Box** box;
    const char16_t* boxName;
    const char16_t* labelName;
    const char16_t* buttonName;
  };
  const Slot slots[] = {{&m_pBoxPlay, u"box_play", u"lab_play", u"btn_play"},
                        {&m_pBoxPause, u"box_pause", u"lab_pause", u"btn_pause"},
                        {&m_pBoxVoice, u"box_voice", u"lab_voice", u"btn_voice"},
                        {&m_pBoxUnvoice, u"box_unvoice", u"lab_unvoice", u"btn_unvoice"}};
  for (const Slot& slot : slots) {
    // A box is looked up and bound to onPlayControlClick only while its member is null, so it is
    // bound once.
    if (!*slot.box) {
      *slot.box = ui::ControlCast<ui::Box>(FindControl(slot.boxName));
      if (*slot.box) {
        (*slot.box)->AttachButtonUp(
            ToWeakCallback([this](ui::EventArgs* args) { return onPlayControlClick(args); }));
      }
    }
    setActive(*slot.box, ui::ControlCast<ui::LabelTemplate<ui::Control>>(FindControl(slot.labelName)),
              ui::ControlCast<ui::ButtonTemplate<ui::Control>>(FindControl(slot.buttonName)),
              m_bPaperVideo);
  }
  // For a still every play box hides, after being greyed above.
  if (!m_bPaperVideo) {
    for (ui::Control* box : {m_pBoxPlay, m_pBoxPause, m_pBoxVoice, m_pBoxUnvoice}) fadeHide(box);
    return;
  }
  if (resetPlayState) {
    // A reset starts in the playing state: the pause box shows and the play box hides.
    fadeHide(m_pBoxPlay);
    fadeShow(m_pBoxPause);
    if (m_bHasVoiced) {
      // With sound on the unvoice box shows. For m_bSoundOn true, box_unvoice shows and box_voice
      // hides.
      fadeShow(m_bSoundOn ? m_pBoxUnvoice : m_pBoxVoice);
      fadeHide(m_bSoundOn ? m_pBoxVoice : m_pBoxUnvoice);
    } else {
      // A video without sound shows the unvoice box greyed, so isDisabled makes it ignore clicks.
      fadeHide(m_pBoxVoice);
      fadeShow(m_pBoxUnvoice);
      setActive(m_pBoxUnvoice, FindControl(u"lab_unvoice"), FindControl(u"btn_unvoice"), false);
    }
  }
  // Play and pause sit at a right margin of 404 when the unvoice box shows and at 432 otherwise.
  const bool unvoiceShown = m_pBoxUnvoice && m_pBoxUnvoice->IsVisible();
  for (ui::Control* box : {static_cast<ui::Control*>(m_pBoxPlay), static_cast<ui::Control*>(m_pBoxPause)}) {
    if (box) box->ApplyXmlAttribute(u"margin", unvoiceShown ? u"0,0,404" : u"0,0,432");
  }
}

void MainWin::stopVideo() {
  // Without an owner holding a player, nothing is stopped.
  if (mainOwnerWithPlayer()) UltoSimplerPlayerStartStop(false);
}

void MainWin::destroyVideo() {
  if (mainOwnerWithPlayer()) UltoSimplerPlayerDestroy();
}
