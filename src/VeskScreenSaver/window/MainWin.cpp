#include "VeskScreenSaver/window/MainWin.h"
#include "VeskScreenSaver/window/MainWinControls.h"

#include <json/json.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>

#include "VeskScreenSaver/AppPaths.h"
#include "VeskScreenSaver/Application.h"
#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/DesktopDataStore.h"
#include "VeskScreenSaver/HostSettings.h"
#include "VeskScreenSaver/LogManager.h"
#include "VeskScreenSaver/Utils.h"
#include "VeskScreenSaver/report/ReportItem.h"
#include "VeskScreenSaver/report/VeskReportBusinessData.h"
#include "VeskScreenSaver/wallpaper/VeskWallPaperManager.h"
#include "VeskScreenSaver/window/ImageString.h"
#include "VeskScreenSaver/window/MainOwnerWin.h"
#include "platform/instlock/instlock.h"
#include "platform/nbase/clock.h"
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

constexpr uint32_t kClockMs = 30;
constexpr uint32_t kMonitorWatchMs = 2000;
constexpr int kPreviewStartMs = 100;
constexpr char kInstanceLock[] = "vesk_screensaver_instance";
constexpr char kDefaultPaperId[] = "210";
constexpr char kDefaultPaperPath[] = "/platform_oss/3C78FEA6BA4643288B8F04D3225EF6BA.jpg";


bool fileExists(const std::u16string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return std::filesystem::exists(text::Utf16ToUtf8(path), ec);
}


template <typename T>
T* findAs(ui::Window* window, const char16_t* name) {
  return ui::ControlCast<T>(window->FindControl(name));
}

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
  std::string file;
  if (VeskWallPaperBase* s = strategy()) take(s, id, url, file, isVideo, voiced);
  if (id.empty() || url.empty()) {
    LOG_ERROR("has not paper, id = %s, url = %s", id.c_str(), url.c_str());
    return false;
  }
  std::error_code ec;
  if (file.empty() || !std::filesystem::exists(text::AnsiToUtf8(file), ec)) {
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

std::u16string weekDayText(int dayOfWeek) {
  static const char16_t* const kDays[] = {u"日", u"一", u"二", u"三", u"四", u"五", u"六"};
  if (dayOfWeek < 0 || dayOfWeek > 6) return u"";
  return kDays[dayOfWeek];
}

bool writeLockScreenConfig(const std::u16string& path, const std::string& id,
                           const std::string& url, bool voiced) {
  return profile::WriteStrings("lockscreen",
                               {{"ssPath", text::Utf16ToUtf8(path)},
                                {"ssId", text::AnsiToUtf8(id)},
                                {"ssUrl", text::AnsiToUtf8(url)},
                                {"ssVoiced", voiced ? "1" : "0"}},
                               appDataDir() + "config/vesk.ini");
}

bool isRememberedVideo(const std::u16string& path) {
  return fileExists(path) && path.find(u".mp4") != std::u16string::npos;
}

bool isRememberedStill(const std::u16string& path) {
  return fileExists(path) && !isRememberedVideo(path);
}

std::string copyDataText(const COPYDATASTRUCT* data) {
  std::string text;
  if (data && data->lpData && data->cbData > 0) {
    const char* bytes = static_cast<const char*>(data->lpData);
    const size_t length = strnlen(bytes, data->cbData);
    text.assign(bytes, length);
  }
  return text;
}

bool copyDataPicturePath(const std::string& text, std::string* path) {
  path->clear();
  Json::Value root;
  if (text.empty() || !parseJson(text, &root) || !root.isObject()) return false;
  const Json::Value& act = root["act"];
  const Json::Value& param = root["param"];
  if (!act.isInt() || act.asInt() != 2) return false;
  if (param.isString()) *path = param.asString();
  return true;
}

MainWin::MainWin(std::u16string startUrl) : WindowBase(std::move(startUrl)) {
  Application::GetInstance().attachListener(JsEventName::kExitProgram, this);
}

MainWin::~MainWin() {
  LOG_INFO("destroy");
  Application::GetInstance().detachListener(JsEventName::kExitProgram, this);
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

  for (ui::Control* layer : {m_pBkScreensaver, m_pBkScreensaver2}) {
    if (layer) {
      layer->AttachButtonDown(
          ToWeakCallback([this](ui::EventArgs* args) { return onBackgroundClick(args); }));
    }
  }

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
  if (!strategySupportsPre()) fadeHide(m_pBtnPre);

  armClock(kClockMs);

  errno = 0;
  const BOOL listening = winsys::ListenCopyData(hwnd);
  LOG_INFO("ChangeWindowMessageFilterEx, bRet = %d, errCode = %d", listening,
           listening ? 0 : errno);

  layoutPlayControls(true);
  startAutoChange();
  startPlayTime();
  startHeartbeat();

  if (!isPreview()) {
    m_monitorTimerFlag.Cancel();
    nbase::TimerManager::GetInstance()->AddCancelableTimer(
        m_monitorTimerFlag.GetWeakFlag(), ToWeakCallback([this] { pollMonitors(); }),
        kMonitorWatchMs, nbase::TimerManager::REPEAT_FOREVER);

    int handle = -1;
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

// The labels show hours and minutes: after the first tick the clock sleeps
// until the next minute boundary of the wall time and sets its texts then,
// so a still wallpaper costs no wake-up in between. Each tick arms the next
// from the wall time it reads, so a jump of the system clock is taken up by
// the next tick.
void MainWin::armClock(int64_t delayMs) {
  nbase::ThreadManager::PostDelayedTask(
      kThreadUI,
      nbase::Bind(m_clockTimerFlag.GetWeakFlag(), ToWeakCallback([this] { clockTick(); })),
      nbase::TimeDelta(delayMs));
}

void MainWin::clockTick() {
  if (!m_pLabTime) return;
  const auto wall = nbase::Clock::WallNow().time_since_epoch();
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall).count();
  const std::time_t now = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&now, &local);
  updateClock(local);
  // A little past the boundary, so that the tick reads the new minute.
  constexpr int64_t kPastBoundaryMs = 5;
  const int64_t toBoundary = (60 - std::min(local.tm_sec, 59)) * 1000 - ms % 1000;
  armClock(std::max<int64_t>(1, toBoundary + kPastBoundaryMs));
}

void MainWin::updateClock(const std::tm& local) {
  const int shown[6] = {local.tm_year, local.tm_mon, local.tm_mday,
                        local.tm_wday, local.tm_hour, local.tm_min};
  // Unchanged texts: nothing to set (and nothing to repaint).
  if (std::equal(std::begin(shown), std::end(shown), std::begin(m_nClockShown))) return;
  std::copy(std::begin(shown), std::end(shown), std::begin(m_nClockShown));
  char text[16];
  std::snprintf(text, sizeof(text), "%02d:%02d", local.tm_hour, local.tm_min);
  m_pLabTime->SetText(text::Utf8ToUtf16(text));
  if (m_pLabYear) m_pLabYear->SetText(text::Utf8ToUtf16(std::to_string(local.tm_year + 1900)));
  if (m_pLabMonth) m_pLabMonth->SetText(text::Utf8ToUtf16(std::to_string(local.tm_mon + 1)));
  if (m_pLabDay) m_pLabDay->SetText(text::Utf8ToUtf16(std::to_string(local.tm_mday)));
  if (m_pLabWeek) m_pLabWeek->SetText(weekDayText(local.tm_wday));
}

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

std::shared_ptr<ui::ImageInfo> MainWin::decodeStill(const std::u16string& path) {
  if (!m_pBkScreensaver || imageFileString(path).empty()) return nullptr;
  std::shared_ptr<ui::ImageInfo> still = ui::GlobalImageCache::GetInstance()->Obtain(
      m_pBkScreensaver->ResolveImagePath(path), m_pBkScreensaver->IsFillBackground(), GetHWND(),
      m_pBkScreensaver->IsBlurred());
  if (!still) LOG_ERROR("picture can't be shown, path = %s", text::WideToAnsi(path).c_str());
  return still;
}

LRESULT MainWin::HandleMessage(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_COPYDATA: {
      const std::string text = copyDataText(reinterpret_cast<const COPYDATASTRUCT*>(l));
      LOG_INFO("rcv wm_copydata, params = %s", text.c_str());
      std::string path;
      if (copyDataPicturePath(text, &path) && m_pBkScreensaver) {
        std::error_code ec;
        if (path.empty() || !std::filesystem::is_regular_file(text::AnsiToUtf8(path), ec)) {
          LOG_ERROR("file is not exist, path = %s", path.c_str());
        } else if (decodeStill(text::AnsiToWide(path))) {
          // Only a picture the kit can show replaces the one on screen; the
          // layer takes the decoded picture from the cache before it goes.
          setImageFile(m_pBkScreensaver, text::AnsiToWide(path));
          m_pBkScreensaver->PreloadBkImage();
          DesktopDataStore::GetInstance()->setValueAsync(StorageKey::kWallpaperPath, path, true);
        }
      }
      break;
    }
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

void MainWin::exitProgram() {
  if (m_bExited) return;
  instlock::Release(m_hInstanceMutex);
  m_hInstanceMutex = -1;
  m_bExited = true;
  reportPlayTime(true);

  std::u16string path;
  std::string id, url;
  bool isVideo = false, voiced = false;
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

LRESULT MainWin::OnClose(UINT message, WPARAM w, LPARAM l, BOOL& handled) {
  exitProgram();
  LOG_INFO("close");
  return WindowBase::OnClose(message, w, l, handled);
}

LRESULT MainWin::OnPosChanging(UINT message, WPARAM w, LPARAM l, BOOL& handled) {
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
  if (!strategySupportsPre()) return;
  m_autoChangeFlag.Cancel();
  nbase::TimerManager::GetInstance()->AddCancelableTimer(
      m_autoChangeFlag.GetWeakFlag(), ToWeakCallback([this] { autoChangeTick(); }),
      static_cast<uint32_t>(VeskWallPaperManager::GetInstance()->m_nChangeInterval),
      nbase::TimerManager::REPEAT_FOREVER);
}

void MainWin::autoChangeTick() {
  if (!Utils::m_bExiting && winsys::IsWindow(GetHWND())) {
    onBtnClickChange(true);
  } else {
    m_autoChangeFlag.Cancel();
  }
}

void MainWin::previewStartTask() {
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
  if (owner) owner->playVideo(path, voiced && m_bSoundOn);
}

bool MainWin::getNextPaperInfo(std::u16string& path, std::string& id, std::string& url,
                               bool& isVideo, bool& voiced) {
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
