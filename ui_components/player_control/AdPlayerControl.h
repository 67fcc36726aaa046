#pragma once
// The surface on which the video player draws, placed in a skin with the tag
// "AdPlayerControl". It listens to the player's messages and turns them into
// the owner's callbacks. The control never creates the player: the window
// that holds it does.
//
// Threads. notify runs on the player's thread (it starts playback from there
// when the player is prepared), but the owner's callbacks run on thread 0,
// posted there and bound to the control's lifetime: they touch windows, and a
// window is only safe to use on the thread that destroys it. A callback still
// queued when the control goes is dropped.

#include <functional>

#include "platform/ui/control.h"
#include "platform/ultoplayer/ultoplayer.h"
#include "ui_components/player_control/AdPlayerObserver.h"

namespace qd_comp {

class AdPlayerControl : public ui::Control, public PlayerListener {
 public:
  AdPlayerControl();
  // Stops and destroys the player (waiting for its thread to end), then
  // leaves the observer.
  ~AdPlayerControl() override;

  // Once per control: registers for the player's messages.
  virtual void OnInit();
  // Entering a window's tree is the control's initialisation.
  void SetWindow(ui::Window* window, ui::Box* parent) override;

  void notify(void* context, int code, int arg1, int arg2, int extra) override;
  // The player's frames go to the window's video picture, not through
  // painting: the control itself draws only a background it is given.
  bool DrawsNothing() const override { return HasNoBackground(); }

  // The owner's callbacks; an empty one is skipped. Assigned and run on thread 0.
  std::function<void()> m_cbPrepared;
  std::function<void(int)> m_cbEnd;
  std::function<void(int, int)> m_cbError;
  std::function<void()> m_cbBufferingStart;
  std::function<void()> m_cbBufferingEnd;
  std::function<void()> m_cbNetDisconnected;
  std::function<void()> m_cbNetConnected;
  std::function<void(int)> m_cbRenderStart;
  // Whether the playing file has sound (player thread only).
  int m_nAudioExist = 0;
  bool m_bInited = false;

 private:
  // Runs fn on thread 0 while this control lives.
  void PostToUi(std::function<void()> fn);
};

// The message callback given to UltoSimplerPlayerCreate: hands the message to
// the observer, the second pointer as its context.
void PlayerNotifyCallback(void* player, void* context, int code, int arg1, int arg2);
// The report callback given to UltoSimplerPlayerCreate: logs the report text.
void ReportCallback(void* player, void* text, int type, int arg1, int arg2);

}  // namespace qd_comp
