#pragma once
// The video layer of the screensaver: a full-size window under the id
// "main_owner" whose skin holds the player control the video wallpaper plays
// on. It re-creates the player for each video, applies the volume and the
// performance setting once the player is prepared, and turns the user's key
// presses and clicks into "onExitProgram" (not in preview).

#include <string>

#include "VeskScreenSaver/window/WindowBase.h"
#include "ui_components/player_control/AdPlayerControl.h"

class MainOwnerWin : public WindowBase {
 public:
  explicit MainOwnerWin(std::u16string startUrl);
  ~MainOwnerWin() override;

  std::u16string WindowClassName() const override;
  LRESULT HandleMessage(UINT message, WPARAM w, LPARAM l) override;
  void InitWindow() override;
  LRESULT OnClose(UINT message, WPARAM w, LPARAM l, BOOL& handled) override;
  LRESULT OnPosChanging(UINT message, WPARAM w, LPARAM l, BOOL& handled) override;
  std::u16string SkinFile() override { return u"mainownerwin.xml"; }

  // Plays a local video file (narrow path, taken literally); voiced: with sound.
  void playVideo(const std::string& path, bool voiced);

  // The player control's callbacks; they run on thread 0 while this window lives.
  void onPlayerReady();
  void onPlayerEnd(int code);
  void onPlayerError(int type, int code);

  // What the prepared player gets: the volume (0 in preview) and parameter 2
  // from the "performance" setting (0 when it starts with '0', else 1).
  int readyVolume() const;
  static int performanceParam();

  bool onWindowClick(ui::EventArgs* args);
  void notifyExit();

  // The control "player_render" of the skin; null when it has none.
  qd_comp::AdPlayerControl* m_pPlayerControl = nullptr;
  // 100 for a file played with sound, else 0.
  int m_nVolume = 0;
};

// The product text handed to the player with each new file: the environment
// variable VESK_PLAYER_KEY (read once), empty when unset.
const std::string& playerProductKey();
