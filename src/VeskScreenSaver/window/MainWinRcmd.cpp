// The recommendation panel of the main window: the TV content of the
// wallpaper shown, loaded on the download thread, as a card that unfolds
// from its top-right corner, folds back by itself or on a click, and stays
// as a small entry; a click on a jump area opens the content and ends the
// screensaver.

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>

#include "VeskScreenSaver/Application.h"
#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/LogManager.h"
#include "VeskScreenSaver/jump2Zavi/VeskJump2Tv.h"
#include "VeskScreenSaver/report/VeskReportBusinessData.h"
#include "VeskScreenSaver/window/ImageString.h"
#include "VeskScreenSaver/window/MainWin.h"
#include "VeskScreenSaver/window/MainWinControls.h"
#include "ipc/ServiceMessage.h"
#include "platform/fs/fs.h"
#include "platform/nbase/thread.h"
#include "platform/nbase/timer.h"
#include "platform/shell/url_opener.h"
#include "platform/text/textconv.h"
#include "platform/ui/dpi.h"

namespace {

using mainwin::isPreview;
using mainwin::showWhenHidden;

void hideAll(std::initializer_list<ui::Control*> controls) {
  for (ui::Control* c : controls) mainwin::fadeHide(c);
}

constexpr int kRcmdStep = 10;
constexpr int kRcmdStepMs = 40;
constexpr int kRcmdShownMs = 6000;
constexpr int kRcmdPrepareMs = 50;
// The top control's right margin beside the folded entry.
constexpr int kRcmdRestMargin = 72;

void enable(ui::Control* c, bool on) {
  if (c) c->SetEnabled(on);
}
void setCorner(ui::Control* c, int size) {
  if (!c) return;
  c->SetFixedWidth(size);
  c->SetFixedHeight(size);
}

// The card's clip from points of its place, in window pixels: the kit takes
// a clip's points as design pixels and scales them to the display itself.
void clipCard(ui::Control* card, POINT a, POINT b, POINT c) {
  auto design = [](POINT p) {
    return POINT{ui::DpiManager::UnscaleInt(p.x), ui::DpiManager::UnscaleInt(p.y)};
  };
  card->SetTriangleClip(design(a), design(b), design(c));
}

bool isExistingFile(const std::u16string& path) {
  return !path.empty() && fsys::Exists(text::Utf16ToUtf8(path));
}

}  // namespace

void MainWin::bindRcmdControls() {
  if (isPreview()) return;
  auto box = [this](const char16_t* name) { return ui::ControlCast<ui::Box>(FindControl(name)); };
  auto label = [this](const char16_t* name) {
    return ui::ControlCast<ui::LabelTemplate<ui::Control>>(FindControl(name));
  };
  m_pRcmdBig = box(u"rcmd_big");
  m_pRcmdBigIcon = box(u"rcmd_big_icon");
  m_pRcmdBigShadow = box(u"rcmd_big_shadow");
  m_pRcmdBigShadowRefer = box(u"rcmd_big_shadow_refer");
  m_pRcmdShadowClickRect = box(u"rcmd_shadow_click_rect");
  m_pRcmdShadowJumpRect = box(u"rcmd_shadow_jump_rect");
  m_pRcmdShadowJumpRect2 = box(u"rcmd_shadow_jump_rect2");
  m_pRcmdSmall = box(u"rcmd_small");
  m_pRcmdSmallTitle = label(u"rcmd_small_title");
  m_pRcmdBigTitle = label(u"rcmd_big_title");
  m_pRcmdJumpTitle = label(u"rcmd_jump_title");

  if (m_pRcmdShadowClickRect) {
    m_pRcmdShadowClickRect->AttachButtonUp(
        ToWeakCallback([this](ui::EventArgs*) { return onRcmdFoldClick(); }));
  }
  ui::Control* jumps[] = {m_pRcmdShadowJumpRect, m_pRcmdSmall,           m_pRcmdSmallTitle,
                          m_pRcmdJumpTitle,      m_pRcmdShadowJumpRect2, box(u"rcmd_small_play"),
                          box(u"rcmd_jump_click_rect")};
  for (ui::Control* c : jumps) {
    if (c) c->AttachButtonUp(ToWeakCallback([this](ui::EventArgs*) { return onBtn4RcmdJump(); }));
  }
  // Bound to the window: nothing runs for a window gone in the meantime.
  nbase::ThreadManager::PostDelayedTask(kThreadUI, ToWeakCallback([this] { prepareRcmdPanel(); }),
                                        nbase::TimeDelta(kRcmdPrepareMs));
}

void MainWin::prepareRcmdPanel() {
  if (m_pRcmdBig) {
    const RECT r = m_pRcmdBig->GetPos();
    clipCard(m_pRcmdBig, {r.left, r.top}, {r.right, r.top}, {r.right, r.bottom});
  }
  hideAll({m_pRcmdSmall, m_pRcmdBig, m_pRcmdBigShadow, m_pRcmdBigShadowRefer});
  startLoadData4Rcmd(std::atoi(m_strPaperId.c_str()));
}

void MainWin::startLoadData4Rcmd(int paperId) {
  if (isPreview() || m_bExited) return;
  nbase::ThreadManager::PostTask(kThreadDownload, [paperId, show = rcmdShowCallback()] {
    loadRcmdTask(paperId, show);
  });
}

MainWin::RcmdShow MainWin::rcmdShowCallback() {
  // Checked on thread 0: a load that ends after the window has gone shows
  // nothing.
  return ToWeakCallback([this](std::shared_ptr<WallPaper2TvInfo> info) { fillRcmdUI(info); });
}

void MainWin::loadRcmdTask(int paperId, const RcmdShow& show) {
  // Thread 3: the window is reached only through show, on thread 0.
  auto info = std::make_shared<WallPaper2TvInfo>();
  VeskJump2Tv jump;
  if (!jump.requestAndDownload(paperId, info.get())) {
    LOG_ERROR("requestAndDownload failed, can't show rcmd dlg!");
    return;
  }
  LOG_INFO("requestAndDownload successed, show rcmd dlg!");
  nbase::ThreadManager::PostTask(kThreadUI, [show, info] { show(info); });
}

void MainWin::fillRcmdUI(std::shared_ptr<WallPaper2TvInfo> info) {
  if (!info || !m_pRcmdSmall || !m_pRcmdBig || !m_pRcmdBigShadow || m_bExited) return;
  hideAll({m_pRcmdSmall, m_pRcmdBig, m_pRcmdBigShadow, m_pRcmdBigShadowRefer});
  if (!isExistingFile(info->iconBlurPath)) {
    LOG_ERROR("iconCopy not find");
    return;
  }
  if (!isExistingFile(info->iconPath)) {
    LOG_ERROR("icon not find");
    return;
  }
  if (info->lockScreenVodTitle.empty() || info->jumpUrlTitle.empty() || info->jumpUrl.empty()) {
    LOG_ERROR("title is empty");
    return;
  }
  // A file of its own, so the image cache keeps it with the card's blur
  // apart from the icon.
  setImageFile(m_pRcmdBig, info->iconBlurPath);
  if (const std::u16string icon = imageFileString(info->iconPath); m_pRcmdBigIcon && !icon.empty()) {
    m_pRcmdBigIcon->SetBkImage(icon + u" bCenter='true'");
  }
  m_strRcmdJumpUrl = info->jumpUrl;
  const std::u16string title = text::AnsiToWide(info->lockScreenVodTitle);
  if (m_pRcmdBigTitle) m_pRcmdBigTitle->SetText(title);
  if (m_pRcmdSmallTitle) m_pRcmdSmallTitle->SetText(title);
  if (m_pRcmdJumpTitle) m_pRcmdJumpTitle->SetText(text::AnsiToWide(info->jumpUrlTitle));

  m_rcmdTimerFlag.Cancel();
  m_nRcmdOffset = 0;
  enable(m_pRcmdBigShadow, false);
  enable(m_pRcmdBigShadowRefer, false);
  startRcmdTimer(kRcmdStepMs, nbase::TimerManager::REPEAT_FOREVER, [this] { stepRcmdExpand(); });
  VeskReportBusinessData::GetInstance()->reportGuideShow(m_bPaperVideo);
}

void MainWin::startRcmdTimer(int periodMs, int times, std::function<void()> tick) {
  nbase::TimerManager::GetInstance()->AddCancelableTimer(
      m_rcmdTimerFlag.GetWeakFlag(), ToWeakCallback(std::move(tick)), periodMs, times);
}

int MainWin::rcmdCardWidth() const {
  if (!m_pRcmdBig) return 0;
  // A card that has never been shown has not been laid out yet: its width
  // is then the one the skin gives it.
  const RECT r = m_pRcmdBig->GetPos();
  return r.right > r.left ? r.right - r.left : m_pRcmdBig->GetFixedWidth();
}

void MainWin::setTopMargin(int right) {
  if (!m_pTopControl) return;
  char margin[48];
  std::snprintf(margin, sizeof(margin), "0,60,%d,0", right);
  m_pTopControl->ApplyXmlAttribute(u"margin", text::AnsiToWide(margin));
}

void MainWin::stepRcmdExpand() {
  if (!m_pRcmdBig) return;
  const int w = rcmdCardWidth();
  if (w - m_nRcmdOffset > 0) {
    m_nRcmdOffset += kRcmdStep;
    const int o = m_nRcmdOffset;
    setCorner(m_pRcmdBigShadow, o);
    setCorner(m_pRcmdBigShadowRefer, o);
    setTopMargin(o + kRcmdRestMargin);
    showWhenHidden(m_pRcmdBig);
    showWhenHidden(m_pRcmdBigShadow);
    showWhenHidden(m_pRcmdBigShadowRefer);
    // The clip is taken from where the card now lies.
    EnsureLayout();
    const RECT r = m_pRcmdBig->GetPos();
    clipCard(m_pRcmdBig, {r.right - o, r.top}, {r.right, r.top}, {r.right, r.top + o});
    return;
  }
  m_rcmdTimerFlag.Cancel();
  // The card's own width, not a fixed one: the skin decides it.
  setTopMargin(w + kRcmdRestMargin);
  startRcmdTimer(kRcmdShownMs, 1, [this] { foldRcmdPanel(); });
  enable(m_pRcmdBigShadow, true);
  enable(m_pRcmdBigShadowRefer, true);
}

void MainWin::foldRcmdPanel() {
  m_nRcmdOffset = 0;
  m_rcmdTimerFlag.Cancel();
  enable(m_pRcmdBigShadow, false);
  enable(m_pRcmdBigShadowRefer, false);
  startRcmdTimer(kRcmdStepMs, nbase::TimerManager::REPEAT_FOREVER, [this] { stepRcmdCollapse(); });
}

void MainWin::stepRcmdCollapse() {
  const int w = rcmdCardWidth();
  if (m_pRcmdBig && w - m_nRcmdOffset > kRcmdStep) {
    const RECT r = m_pRcmdBig->GetPos();
    m_nRcmdOffset += kRcmdStep;
    const int o = m_nRcmdOffset;
    clipCard(m_pRcmdBig, {r.left + o, r.top}, {r.right, r.top}, {r.right, r.bottom - o});
    setCorner(m_pRcmdBigShadow, w - o);
    setCorner(m_pRcmdBigShadowRefer, w - o);
    setTopMargin(w + kRcmdRestMargin - o);
    return;
  }
  m_rcmdTimerFlag.Cancel();
  hideAll({m_pRcmdBig, m_pRcmdBigShadow, m_pRcmdBigShadowRefer});
  mainwin::fadeShow(m_pRcmdSmall);
  setTopMargin(kRcmdRestMargin);
}

bool MainWin::onRcmdFoldClick() {
  if (m_bExited) return true;
  VeskReportBusinessData::GetInstance()->reportGuideFoldUp(m_bPaperVideo);
  foldRcmdPanel();
  return true;
}

bool MainWin::onBtn4RcmdJump() {
  LOG_INFO("rec jump event, url = %s", m_strRcmdJumpUrl.c_str());
  // One jump: a second click before the window has closed does nothing, and
  // so does a click queued behind another end of the screensaver.
  if (m_strRcmdJumpUrl.empty() || m_bRcmdJumped || m_bExited) return true;
  m_bRcmdJumped = true;
  VeskReportBusinessData::GetInstance()->reportSeeVideo(m_bPaperVideo, m_strRcmdJumpUrl);
  const std::u16string url = text::AnsiToWide(m_strRcmdJumpUrl);
  const bool sent =
      Application::GetInstance().sendMessageToService(kServiceOpenWebPage, url.c_str());
  LOG_INFO("send message to service for open web, ret = %s", sent ? "success" : "failed");
  if (!sent) shell::OpenUrl(text::AnsiToUtf8(m_strRcmdJumpUrl));
  Close(1);
  return true;
}
