#pragma once
// The user-interface layer of the screensaver (window id "main"): the
// wallpaper on two image layers, the clock and date, the button row and the
// play controls. It starts the wallpaper catalogue, changes the wallpaper,
// watches the monitors and keeps one SecondaryWin per further monitor, takes
// the input that ends the screensaver and runs that end once.

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VeskScreenSaver/jump2Zavi/WallPaper2TvInfo.h"
#include "VeskScreenSaver/window/WindowBase.h"
#include "platform/nbase/weak_callback.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/winsys/messages.h"
#include "ui_components/anim_control/AnimControl.h"

class VeskAnimBase;

class MainWin : public WindowBase {
 public:
  explicit MainWin(std::u16string startUrl);
  ~MainWin() override;

  std::u16string WindowClassName() const override;
  LRESULT HandleMessage(UINT message, WPARAM w, LPARAM l) override;
  void InitWindow() override;
  LRESULT OnClose(UINT message, WPARAM w, LPARAM l, BOOL& handled) override;
  LRESULT OnPosChanging(UINT message, WPARAM w, LPARAM l, BOOL& handled) override;
  std::u16string SkinFile() override;
  void OnNotify(std::string type, std::string data) override;

  // Ends the screensaver; acts on the first call only.
  void exitProgram();

  // The catalogue's next / previous wallpaper and the head of its ready list.
  // path is written only on success; the other outputs keep what the
  // strategy wrote.
  static bool getNextPaperInfo(std::u16string& path, std::string& id, std::string& url,
                               bool& isVideo, bool& voiced);
  static bool getPrePaperInfo(std::u16string& path, std::string& id, std::string& url,
                              bool& isVideo, bool& voiced);
  static bool getCachePaperInfo(std::u16string& path, std::string& id, std::string& url,
                                bool& isVideo, bool& voiced);

  // Starts a video (narrow path) on the video layer.
  void playVideo(const std::string& path, bool voiced);
  // (Re)arms the timed change where the catalogue offers a previous paper.
  void startAutoChange();
  // Thread 3: the catalogue holds size wallpapers.
  void onPaperListLoaded(int size);

  // The wallpaper change.
  void onBtnClickChange(bool next);
  void layoutPlayControls(bool resetPlayState);
  void stopVideo();
  void destroyVideo();
  VeskAnimBase* createAnim(int index);
  void onAnimStart();
  void onAnimFinish(VeskAnimBase* anim);

  // The monitor watch and the secondary windows.
  void pollMonitors();
  void createSecondaryWnd();

  // The buttons: acts by the sender's name; always true.
  bool OnClicked(ui::EventArgs* args);
  bool onPlayControlClick(ui::EventArgs* args);
  void onSettingClick();
  void onSetWallpaperClick();
  // The settings program's command when the service cannot be asked.
  static std::u16string settingsCommand();
  // The wallpaper that set-as-wallpaper carries to thread 1.
  struct WallpaperRequest {
    std::u16string path;
    std::string id;
    std::string url;
    bool video = false;
    bool voiced = false;
  };
  // Thread 1: the desktop wallpaper set by this process; false when a still
  // could not be set.
  static bool setAsDesktopWallpaper(const WallpaperRequest& request);
  // Tells the product's pendant window to stop playing; gives up after
  // kPeerSendTimeoutMs.
  static void notify2Razorov(const std::string& id, const std::string& url);
  static constexpr unsigned kPeerSendTimeoutMs = 2000;
  // The wallpaper shown, as the service's JSON text.
  std::u16string paperServiceText() const;

  // The recommendation panel (not in preview).
  void bindRcmdControls();
  void prepareRcmdPanel();
  void startLoadData4Rcmd(int paperId);
  // Shows loaded content on thread 0, unless the window has gone.
  using RcmdShow = std::function<void(std::shared_ptr<WallPaper2TvInfo>)>;
  RcmdShow rcmdShowCallback();
  // Thread 3: fetches the content of the wallpaper and hands it to show.
  static void loadRcmdTask(int paperId, const RcmdShow& show);
  void fillRcmdUI(std::shared_ptr<WallPaper2TvInfo> info);
  void stepRcmdExpand();
  void foldRcmdPanel();
  void stepRcmdCollapse();
  bool onRcmdFoldClick();
  bool onBtn4RcmdJump();

  // Play time and heartbeats of the wallpaper shown (not sent in preview).
  void startPlayTime();
  void startHeartbeat();
  void heartbeatTick();
  void armHeartbeat();
  void reportPlayTime(bool sync);
  // The seconds a heartbeat stage waits for, and the stage after it.
  static int heartStageSeconds(int stage);
  static int nextHeartStage(int stage);

  // The clock labels set to the local time, where it differs from theirs.
  void updateClock(const std::tm& local);
  // Bound callbacks.
  // One clock tick, then the next one armed at the next minute boundary.
  void clockTick();
  void armClock(int64_t delayMs);
  bool onBackgroundClick(ui::EventArgs* args);
  void onPaperListLoadedUI(int size);
  void autoChangeTick();
  void previewStartTask();
  bool isOnVisibleButton(LPARAM point);
  // The wallpaper layer's picture of path, decoded now through the kit's
  // image cache as the layer draws it (its fill and blur, this window's
  // monitor); null, with a log line, when the kit cannot show it or there
  // is no layer. While it is held the layer takes it from the cache.
  std::shared_ptr<ui::ImageInfo> decodeStill(const std::u16string& path);
  // A copy-data message: act 2 shows its picture now, when the kit can.
  void onCopyData(const COPYDATASTRUCT* data);

  // The current wallpaper.
  std::u16string m_strPaperPath;
  std::string m_strPaperId;
  std::string m_strPaperUrl;
  bool m_bHasVoiced = false;
  bool m_bPaperVideo = false;
  bool m_bSinglePaper = false;
  bool m_bSoundOn = false;
  bool m_bExited = false;

  // The play-time interval of the wallpaper shown: -1 until the first starts.
  int m_nHeartStage = -1;
  int m_nHeartCount = -1;
  int64_t m_llPlayStart = 0;
  // Where the heartbeat's one-second grid starts.
  int64_t m_llHeartbeatOrigin = 0;
  std::string m_strPlayGuid;

  // Controls of the skin; null when missing.
  qd_comp::AnimControl* m_pBkScreensaver = nullptr;
  qd_comp::AnimControl* m_pBkScreensaver2 = nullptr;
  ui::Box* m_pBoxScreensaver = nullptr;
  ui::ButtonTemplate<ui::Control>* m_pBtnPre = nullptr;
  ui::ButtonTemplate<ui::Control>* m_pBtnNext = nullptr;
  ui::ButtonTemplate<ui::Control>* m_pBtnSetting = nullptr;
  ui::ButtonTemplate<ui::Control>* m_pBtnSetWallpaper = nullptr;
  ui::LabelTemplate<ui::Control>* m_pLabTime = nullptr;
  ui::LabelTemplate<ui::Control>* m_pLabYear = nullptr;
  ui::LabelTemplate<ui::Control>* m_pLabMonth = nullptr;
  ui::LabelTemplate<ui::Control>* m_pLabDay = nullptr;
  ui::LabelTemplate<ui::Control>* m_pLabWeek = nullptr;
  ui::Box* m_pTopControl = nullptr;
  ui::Box* m_pBoxPlay = nullptr;
  ui::Box* m_pBoxPause = nullptr;
  ui::Box* m_pBoxVoice = nullptr;
  ui::Box* m_pBoxUnvoice = nullptr;

  // The recommendation panel's controls; null when missing.
  ui::Box* m_pRcmdBig = nullptr;
  ui::Box* m_pRcmdBigIcon = nullptr;
  ui::Box* m_pRcmdBigShadow = nullptr;
  ui::Box* m_pRcmdBigShadowRefer = nullptr;
  ui::Box* m_pRcmdShadowClickRect = nullptr;
  ui::Box* m_pRcmdShadowJumpRect = nullptr;
  ui::Box* m_pRcmdShadowJumpRect2 = nullptr;
  ui::Box* m_pRcmdSmall = nullptr;
  ui::LabelTemplate<ui::Control>* m_pRcmdSmallTitle = nullptr;
  ui::LabelTemplate<ui::Control>* m_pRcmdBigTitle = nullptr;
  ui::LabelTemplate<ui::Control>* m_pRcmdJumpTitle = nullptr;
  // The slide offset, in steps of 10, and the address of the content shown.
  int m_nRcmdOffset = 0;
  std::string m_strRcmdJumpUrl;
  // A jump has been made; the window is closing.
  bool m_bRcmdJumped = false;

  // The running transition (at most one); deleted at its end.
  VeskAnimBase* m_pAnim = nullptr;
  // The new still of the running transition.
  std::u16string m_strAnimTo;
  // The new still as the change decoded it, held until the layers have it.
  std::shared_ptr<ui::ImageInfo> m_pNextStill;
  // The second layer's size as the skin gives it (transitions change it).
  int m_nOverlayWidth = 0;
  int m_nOverlayHeight = 0;

  // The single-instance lock when this window took it, else -1.
  int m_hInstanceMutex = -1;

  // The secondary windows of the last rebuild and the count seen last.
  std::vector<HWND> m_secondaryWnds;
  int m_nMonitorCount = 0;

  nbase::WeakCallbackFlag m_clockTimerFlag;
  // The local time the clock labels show (-1: nothing shown yet).
  int m_nClockShown[6] = {-1, -1, -1, -1, -1, -1};
  nbase::WeakCallbackFlag m_autoChangeFlag;
  nbase::WeakCallbackFlag m_monitorTimerFlag;
  nbase::WeakCallbackFlag m_heartbeatFlag;
  nbase::WeakCallbackFlag m_rcmdTimerFlag;

 protected:
  // Shows the new still at once, or through a transition when there is one;
  // a transition still running is finished first.
  void changeStill(int index, const std::u16string& from, const std::u16string& to);
  // Ends the running transition where it would have ended: its new still
  // on the first layer, the second layer as the skin has it.
  void finishRunningAnim();
  void showStill(const std::u16string& path);
  void showButtons();
  void recordLockScreen();
  void sendPaperToService();
  void startRcmdTimer(int periodMs, int times, std::function<void()> tick);
  int rcmdCardWidth() const;
  void setTopMargin(int right);

 private:
  static int64_t playSecondsSince(int64_t start);
  std::string playTimeQuery(const std::string& sptime) const;
};

// The default background beside the executable.
std::u16string defaultBackgroundPath();
// The default wallpaper's address on the image host.
std::string defaultPaperUrl();
// The seven day-of-week characters (0 is Sunday).
std::u16string weekDayText(int dayOfWeek);
// Writes the wallpaper into "[lockscreen]" of the settings file in one step.
bool writeLockScreenConfig(const std::u16string& path, const std::string& id,
                           const std::string& url, bool voiced);
// The remembered wallpaper is a video: the file exists and its path holds
// ".mp4" anywhere (case-sensitive).
bool isRememberedVideo(const std::u16string& path);
// The remembered path names an existing file that is not a video: the still
// that the main window shows first.
bool isRememberedStill(const std::u16string& path);
// The text of a copy-data message: its bytes up to the first NUL.
std::string copyDataText(const COPYDATASTRUCT* data);
// The picture a copy-data text {"act":2,"param":"<path>"} asks to show; an
// empty path when param is not a text. False for any other text.
bool copyDataPicturePath(const std::string& text, std::string* path);
