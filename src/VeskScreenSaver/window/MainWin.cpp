// The main window's set-up (its controls, the remembered wallpaper, the
// catalogue, the timers and the instance lock), the catalogue's answers, the
// automatic change and the accessors of the strategy's wallpapers.

#include "VeskScreenSaver/window/MainWin.h"
#include "VeskScreenSaver/window/MainWinControls.h"

#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include "VeskScreenSaver/AppPaths.h"
#include "VeskScreenSaver/Application.h"
#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/HostSettings.h"
#include "VeskScreenSaver/LogManager.h"
#include "VeskScreenSaver/Utils.h"
#include "VeskScreenSaver/wallpaper/VeskWallPaperManager.h"
#include "VeskScreenSaver/window/ImageString.h"
#include "VeskScreenSaver/window/MainOwnerWin.h"
#include "platform/instlock/instlock.h"
#include "platform/nbase/thread.h"
#include "platform/nbase/timer.h"
#include "platform/profile/profile.h"
#include "platform/shell/shell.h"
#include "platform/text/textconv.h"
#include "platform/ui/image.h"
#include "platform/winsys/winsys.h"

namespace {

using mainwin::fadeHide;
using mainwin::fadeShow;
using mainwin::isPreview;

// Period, in milliseconds, passed to armClock.
constexpr uint32_t kClockMs = 30;
// Period of the repeating monitor poll, which is set only outside preview.
constexpr uint32_t kMonitorWatchMs = 2000;
// Delay, in milliseconds, before previewStartTask runs in preview.
constexpr int kPreviewStartMs = 100;
// Name of the single-instance lock, taken only outside preview.
constexpr char kInstanceLock[] = "vesk_screensaver_instance";
// Id and image-host path used when no remembered wallpaper file exists. defaultPaperUrl joins this
// path to the image host.
constexpr char kDefaultPaperId[] = "210";
constexpr char kDefaultPaperPath[] = "/platform_oss/3C78FEA6BA4643288B8F04D3225EF6BA.jpg";


// An empty path returns false without a filesystem call. The error_code overload turns an
// unreadable path into false rather than an exception.
bool fileExists(const std::u16string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return std::filesystem::exists(text::Utf16ToUtf8(path), ec);
}


template <typename T>
T* findAs(ui::Window* window, const char16_t* name) {
  return ui::ControlCast<T>(window->FindControl(name));
}

// Can be null; strategySupportsPre treats a null strategy as having no previous-paper support.
VeskWallPaperBase* strategy() { return VeskWallPaperManager::GetInstance()->m_pStrategy; }

bool strategySupportsPre() {
  VeskWallPaperBase* s = strategy();
  return s && s->supportPrePaper();
}



// The one family behind the three accessors.
bool paperInfo(const std::function<void(VeskWallPaperBase*, std::string&, std::string&,
                                        std::string&, bool&, bool&)>& take,
               const char* found, const char* missing, std::u16string& path, std::string& id,
               std::string& url, bool& isVideo, bool& voiced) {
  // With no strategy the callback never runs and file stays empty, so the call fails at the file
  // check even if id and url came in non-empty.
  std::string file;
  if (VeskWallPaperBase* s = strategy()) take(s, id, url, file, isVideo, voiced);
  // Both id and url are required before the file is checked at all.
  if (id.empty() || url.empty()) {
    LOG_ERROR("has not paper, id = %s, url = %s", id.c_str(), url.c_str());
    return false;
  }
  std::error_code ec;
  // The strategy's file name is in the ANSI code page: it is converted to UTF-8 for the check and
  // to UTF-16 for path. isVideo and voiced pass through unchecked.
  if (file.empty() || !std::filesystem::exists(text::AnsiToUtf8(file), ec)) {
    // missing and found are format strings with one %s, filled with the file name.
    LOG_ERROR(missing, file.c_str());
    return false;
  }
  LOG_INFO(found, file.c_str());
  path = text::AnsiToWide(file);
  return true;
}

}  // namespace

std::u16string defaultBackgroundPath() {
  return text::Utf8ToUtf16(shell::ModuleDir() +
                           "resources/themes/default/screensaver/defaultBk.jpg");
}

std::string defaultPaperUrl() { return "https://" + serviceHosts().image + kDefaultPaperPath; }

// Stores the wallpaper under section "lockscreen" of config/vesk.ini in the app data directory,
// with voiced written as "1" or "0". The result is WriteStrings' own.
bool writeLockScreenConfig(const std::u16string& path, const std::string& id,
                           const std::string& url, bool voiced) {
  return profile::WriteStrings("lockscreen",
                               {{"ssPath", text::Utf16ToUtf8(path)},
                                {"ssId", text::AnsiToUtf8(id)},
                                {"ssUrl", text::AnsiToUtf8(url)},
                                {"ssVoiced", voiced ? "1" : "0"}},
                               appDataDir() + "config/vesk.ini");
}

// Counts as a video any existing file whose path holds ".mp4" anywhere, case-sensitive: "a.mp4"
// counts, "a.MP4" does not.
bool isRememberedVideo(const std::u16string& path) {
  return fileExists(path) && path.find(u".mp4") != std::u16string::npos;
}

bool isRememberedStill(const std::u16string& path) {
  return fileExists(path) && !isRememberedVideo(path);
}

MainWin::MainWin(std::u16string startUrl) : WindowBase(std::move(startUrl)) {
  // Attached here and detached in the destructor, so this registration brackets the window's life.
  Application::GetInstance().attachListener(JsEventName::kExitProgram, this);
}

MainWin::~MainWin() {
  LOG_INFO("destroy");
  Application::GetInstance().detachListener(JsEventName::kExitProgram, this);
  // Any running animation is finished before the instance lock is released; the handle is then set
  // to -1.
  finishRunningAnim();
  instlock::Release(m_hInstanceMutex);
  m_hInstanceMutex = -1;
}

std::u16string MainWin::WindowClassName() const {
  return u"砚舟锁屏壁纸{D10E82A7-2BE0-4D8E-B918-BE6DE24AA4AD}";
}

std::u16string MainWin::SkinFile() {
  return isPreview() ? u"mainwin_preview.xml" : u"mainwin.xml";
}

void MainWin::InitWindow() {
  WindowBase::InitWindow();
  const HWND hwnd = GetHWND();
  if (ui::Box* root = GetRoot()) {
    root->AttachBubbledEvent(ui::kEventClick,
                             ToWeakCallback([this](ui::EventArgs* args) { return OnClicked(args); }));
  }

  m_pBkScreensaver = findAs<qd_comp::AnimControl>(this, u"bk_screensaver");
  m_pBkScreensaver2 = findAs<qd_comp::AnimControl>(this, u"bk_screensaver2");
  // Records the overlay's fixed size from the skin at init.
  if (m_pBkScreensaver2) {
    m_nOverlayWidth = m_pBkScreensaver2->GetFixedWidth();
    m_nOverlayHeight = m_pBkScreensaver2->GetFixedHeight();
  }
  m_pBoxScreensaver = findAs<ui::Box>(this, u"box_screensaver");
  m_pLabTime = findAs<ui::LabelTemplate<ui::Control>>(this, u"lab_time");
  m_pLabYear = findAs<ui::LabelTemplate<ui::Control>>(this, u"lab_year");
  m_pLabMonth = findAs<ui::LabelTemplate<ui::Control>>(this, u"lab_month");
  m_pLabDay = findAs<ui::LabelTemplate<ui::Control>>(this, u"lab_day");
  m_pLabWeek = findAs<ui::LabelTemplate<ui::Control>>(this, u"lab_week");
  m_pBtnSetting = findAs<ui::ButtonTemplate<ui::Control>>(this, u"btn_setting_expand");
  m_pBtnSetWallpaper = findAs<ui::ButtonTemplate<ui::Control>>(this, u"btn_has_set_wp_expand");
  m_pBtnPre = findAs<ui::ButtonTemplate<ui::Control>>(this, u"btn_pre");
  m_pBtnNext = findAs<ui::ButtonTemplate<ui::Control>>(this, u"btn_next");
  m_pTopControl = findAs<ui::Box>(this, u"top_control");

  // Both image layers send button-down to onBackgroundClick; a layer missing from the skin is
  // skipped.
  for (ui::Control* layer : {m_pBkScreensaver, m_pBkScreensaver2}) {
    if (layer) {
      layer->AttachButtonDown(
          ToWeakCallback([this](ui::EventArgs* args) { return onBackgroundClick(args); }));
    }
  }

  // Unlike MainOwnerWin, any parent, with child style or not, makes this window take the parent's
  // size.
  if (const HWND parent = winsys::GetParent(hwnd)) {
    RECT rc{};
    winsys::GetWindowRect(parent, &rc);
    winsys::SetWindowPos(hwnd, nullptr, 0, 0, rc.right - rc.left, rc.bottom - rc.top,
                         SWP_NOZORDER);
  }
  winsys::SetWindowText(hwnd, u"砚舟锁屏壁纸");

  // The wallpaper of the last run, else the default background.
  std::u16string path, id, url;
  bool voiced = false;
  Utils::GetInstance()->readLockScreenConfig(path, id, url, voiced);
  m_bPaperVideo = false;
  // A remembered video hides both image layers and only sets m_bPaperVideo; in preview,
  // previewStartTask plays it later. A still image goes straight onto the background layer.
  if (fileExists(path)) {
    if (isRememberedVideo(path)) {
      fadeHide(m_pBkScreensaver);
      fadeHide(m_pBkScreensaver2);
      m_bPaperVideo = true;
    } else {
      setImageFile(m_pBkScreensaver, path);
    }
    m_strPaperId = text::WideToAnsi(id);
    m_strPaperUrl = text::WideToAnsi(url);
    m_strPaperPath = path;
    m_bHasVoiced = voiced;
  } else {
    // The default background path is taken without an existence check.
    m_strPaperPath = defaultBackgroundPath();
    m_strPaperId = kDefaultPaperId;
    m_bHasVoiced = false;
    m_strPaperUrl = defaultPaperUrl();
  }
  LOG_INFO("cur paper path = %s, id = %s, bHasVoiced = %d,  url = %s",
           text::WideToAnsi(m_strPaperPath).c_str(), m_strPaperId.c_str(), m_bHasVoiced ? 1 : 0,
           m_strPaperUrl.c_str());

  // The catalogue calls back on thread 3; the weak binding drops a call for
  // a window that is gone.
  VeskWallPaperManager::GetInstance()->init(
      m_strPaperId, m_strPaperUrl, ToWeakCallback([this](int size) { onPaperListLoaded(size); }));
  // The previous button stays hidden unless the strategy can step back; onPaperListLoadedUI may
  // show it later.
  if (!strategySupportsPre()) fadeHide(m_pBtnPre);

  armClock(kClockMs);

  // errno is cleared so the logged code comes from ListenCopyData alone.
  errno = 0;
  const BOOL listening = winsys::ListenCopyData(hwnd);
  LOG_INFO("ChangeWindowMessageFilterEx, bRet = %d, errCode = %d", listening,
           listening ? 0 : errno);

  layoutPlayControls(true);
  startAutoChange();
  startPlayTime();
  startHeartbeat();

  if (!isPreview()) {
    // Cancelling the flag first drops any earlier poll timer bound to it, so only this one
    // repeats.
    m_monitorTimerFlag.Cancel();
    nbase::TimerManager::GetInstance()->AddCancelableTimer(
        m_monitorTimerFlag.GetWeakFlag(), ToWeakCallback([this] { pollMonitors(); }),
        kMonitorWatchMs, nbase::TimerManager::REPEAT_FOREVER);

    int handle = -1;
    // The window runs whether the lock is won or not. Only an acquired handle is kept for the
    // destructor; a held lock is logged and a failure is silent.
    switch (instlock::Acquire(kInstanceLock, &handle)) {
      case instlock::Result::kAcquired:
        m_hInstanceMutex = handle;
        break;
      case instlock::Result::kHeld:
        LOG_ERROR("CreateMutex failed, exist, name = %s", kInstanceLock);
        break;
      case instlock::Result::kFailed:
        break;
    }
  } else {
    nbase::ThreadManager::PostDelayedTask(kThreadUI, ToWeakCallback([this] { previewStartTask(); }),
                                          nbase::TimeDelta(kPreviewStartMs));
  }

  bindRcmdControls();
  LOG_INFO("MainWin init");
}

std::shared_ptr<ui::ImageInfo> MainWin::decodeStill(const std::u16string& path) {
  // Returns null without the background layer, or for a path that no image string can name because
  // it holds both quote marks.
  if (!m_pBkScreensaver || imageFileString(path).empty()) return nullptr;
  std::shared_ptr<ui::ImageInfo> still = ui::GlobalImageCache::GetInstance()->Obtain(
      m_pBkScreensaver->ResolveImagePath(path), m_pBkScreensaver->IsFillBackground(), GetHWND(),
      m_pBkScreensaver->IsBlurred());
  if (!still) LOG_ERROR("picture can't be shown, path = %s", text::WideToAnsi(path).c_str());
  return still;
}

LRESULT MainWin::OnPosChanging(UINT message, WPARAM w, LPARAM l, BOOL& handled) {
  // Only a negative y is clamped, for example -20 becomes 0; x and a positive y pass through
  // unchanged.
  if (auto* pos = reinterpret_cast<WINDOWPOS*>(l); pos && pos->y < 0) pos->y = 0;
  return ui::WindowImplBase::OnPosChanging(message, w, l, handled);
}

void MainWin::onPaperListLoaded(int size) {
  // Thread 3: only the post; the window is touched on thread 0, and not at
  // all once it is gone.
  nbase::ThreadManager::PostTask(kThreadUI,
                                 ToWeakCallback([this, size] { onPaperListLoadedUI(size); }));
}

void MainWin::onPaperListLoadedUI(int size) {
  if (Utils::m_bExiting || isPreview()) return;
  // Several papers show the navigation buttons, and none stops the automatic change. With exactly
  // one paper, the buttons show only if the next paper's path differs from the current one;
  // otherwise the automatic change stops too.
  if (size > 1) {
    if (strategySupportsPre()) fadeShow(m_pBtnPre);
    fadeShow(m_pBtnNext);
  } else if (size < 1) {
    m_autoChangeFlag.Cancel();
  } else {
    std::u16string path;
    std::string id, url;
    bool isVideo = false, voiced = false;
    getNextPaperInfo(path, id, url, isVideo, voiced);
    if (path != m_strPaperPath) {
      if (strategySupportsPre()) fadeShow(m_pBtnPre);
      fadeShow(m_pBtnNext);
      m_bSinglePaper = true;
    } else {
      m_autoChangeFlag.Cancel();
    }
  }
}

void MainWin::startAutoChange() {
  // Without previous-paper support there is no automatic change at all. The interval comes from
  // the manager's m_nChangeInterval.
  if (!strategySupportsPre()) return;
  m_autoChangeFlag.Cancel();
  nbase::TimerManager::GetInstance()->AddCancelableTimer(
      m_autoChangeFlag.GetWeakFlag(), ToWeakCallback([this] { autoChangeTick(); }),
      static_cast<uint32_t>(VeskWallPaperManager::GetInstance()->m_nChangeInterval),
      nbase::TimerManager::REPEAT_FOREVER);
}

void MainWin::autoChangeTick() {
  // Stops its own timer once the app is exiting or the window handle is gone. Otherwise it changes
  // the paper through onBtnClickChange(true).
  if (!Utils::m_bExiting && winsys::IsWindow(GetHWND())) {
    onBtnClickChange(true);
  } else {
    m_autoChangeFlag.Cancel();
  }
}

void MainWin::previewStartTask() {
  // In preview, a remembered video plays silently on the owner window; otherwise the owner window
  // is hidden, if it exists.
  if (m_bPaperVideo) {
    playVideo(text::WideToAnsi(m_strPaperPath), false);
  } else if (auto* owner = qd_comp::WindowsManager::GetInstance()->FindWindowById(
                 WindowId::kMainOwner.c_str())) {
    winsys::ShowWindow(owner->GetHWND(), SW_HIDE);
  }
}

void MainWin::playVideo(const std::string& path, bool voiced) {
  auto* owner = dynamic_cast<MainOwnerWin*>(
      qd_comp::WindowsManager::GetInstance()->FindWindowById(WindowId::kMainOwner.c_str()));
  // Sound needs both the paper's voiced flag and m_bSoundOn. Without the owner window, nothing
  // plays.
  if (owner) owner->playVideo(path, voiced && m_bSoundOn);
}

bool MainWin::getNextPaperInfo(std::u16string& path, std::string& id, std::string& url,
                               bool& isVideo, bool& voiced) {
  // The three accessors differ only in the strategy method they call and in the log text.
  return paperInfo(
      [](VeskWallPaperBase* s, std::string& i, std::string& u, std::string& f, bool& v, bool& o) {
        s->getNextPaperInfo(i, u, f, v, o);
      },
      "paper path = %s", "paper path is not exist, can't change wallpaper!, path = %s", path, id,
      url, isVideo, voiced);
}

bool MainWin::getPrePaperInfo(std::u16string& path, std::string& id, std::string& url,
                              bool& isVideo, bool& voiced) {
  return paperInfo(
      [](VeskWallPaperBase* s, std::string& i, std::string& u, std::string& f, bool& v, bool& o) {
        s->getPrePaperInfo(i, u, f, v, o);
      },
      "paper path = %s", "paper path is not exist, can't change wallpaper!, path = %s", path, id,
      url, isVideo, voiced);
}

bool MainWin::getCachePaperInfo(std::u16string& path, std::string& id, std::string& url,
                                bool& isVideo, bool& voiced) {
  return paperInfo(
      [](VeskWallPaperBase* s, std::string& i, std::string& u, std::string& f, bool& v, bool& o) {
        s->getCachePaper(i, u, f, v, o);
      },
      "cache paper path = %s", "paper path is not exist, path = %s", path, id, url, isVideo,
      voiced);
}
