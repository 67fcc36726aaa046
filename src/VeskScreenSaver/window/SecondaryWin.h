#pragma once
// The window of each further monitor: the wallpaper's still on its own image
// layer, or, while a video plays, a copy of the video layer scaled to its
// size every 60 ms. It follows the main window's wallpaper events and ends
// the screensaver on a key or button press.

#include <atomic>
#include <memory>
#include <string>

#include "VeskScreenSaver/window/WindowBase.h"
#include "platform/nbase/weak_callback.h"
#include "ui_components/anim_control/AnimControl.h"

class SecondaryWin : public WindowBase {
 public:
  explicit SecondaryWin(std::u16string startUrl);
  ~SecondaryWin() override;

  std::u16string WindowClassName() const override;
  LRESULT HandleMessage(UINT message, WPARAM w, LPARAM l) override;
  void InitWindow() override;
  LRESULT OnClose(UINT message, WPARAM w, LPARAM l, BOOL& handled) override;
  LRESULT OnPosChanging(UINT message, WPARAM w, LPARAM l, BOOL& handled) override;
  std::u16string SkinFile() override { return u"secondarywin.xml"; }
  void OnNotify(std::string type, std::string data) override;

  void setPaper(bool isVideo, const std::u16string& path);
  void startMirror();
  void stopMirror();

  // Thread 1: one mirror step from the video window src into dst, the centre
  // part of src of dst's aspect. False when either window is gone.
  static bool mirrorTick(HWND dst, HWND src);
  // The part of a source of sw x sh that fills a target of dw x dh without
  // distortion (its centre); empty when a size is zero.
  static RECT mirrorSource(int dw, int dh, int sw, int sh);

  qd_comp::AnimControl* m_pBkScreensaver = nullptr;
  qd_comp::AnimControl* m_pBkScreensaver2 = nullptr;
  nbase::WeakCallbackFlag m_mirrorFlag;
  bool m_bVideo = false;

 private:
  // The 60 ms tick on thread 0: hands one step to thread 1 unless the step
  // before it is still pending.
  void postMirrorStep();
  std::shared_ptr<std::atomic<bool>> m_mirrorPending = std::make_shared<std::atomic<bool>>(false);
};
