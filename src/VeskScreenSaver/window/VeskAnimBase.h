#pragma once
// The base of the wallpaper transitions. A transition works on the window's
// background layer (the image shown now, and the new one at the end), the
// overlay layer above it and the piece box above both, which receives the
// strips and cells it cuts; the window owns all three.
//
// Protocol: Start sets the overlay up and posts the preparation 20 ms later;
// the preparation builds the pieces and arms the repeating step timer; each
// step animates or ends. The end leaves the new image on the background,
// fully opaque and shown, and calls the finish callback as its very last
// action, so the callback may delete the transition. Deleting it in any
// state is safe: a pending preparation and the timer are dropped, the box is
// emptied and hidden, the overlay hidden. While the process is quitting,
// preparations and steps do nothing, and the owner frees the transition.

#include <deque>
#include <functional>
#include <string>

#include "platform/nbase/weak_callback.h"
#include "platform/wintypes/wintypes.h"
#include "ui_components/anim_control/AnimControl.h"

namespace ui {
class Box;
}

class VeskAnimBase : public virtual nbase::SupportWeakCallback {
 public:
  VeskAnimBase(qd_comp::AnimControl* background, qd_comp::AnimControl* overlay, ui::Box* box);
  ~VeskAnimBase() override;
  VeskAnimBase(const VeskAnimBase&) = delete;
  VeskAnimBase& operator=(const VeskAnimBase&) = delete;

  // The base form arms the step timer (every m_nInterval ms, without end);
  // each transition overrides it with its own start and calls the base form
  // at the end of its preparation.
  virtual void Start(std::u16string from, std::u16string to);
  // Cancels the step timer; nothing else changes.
  virtual void Stop();
  virtual void SetFinishCallback(const std::function<void(VeskAnimBase*)>& callback);
  virtual void SetStartCallback(const std::function<void()>& callback);
  // One timer tick.
  virtual void Step(std::u16string from, std::u16string to) = 0;

  int Interval() const { return m_nInterval; }

 protected:
  // Runs prepare on thread 0 20 ms from now, unless this object is gone.
  void postPreparation(std::function<void()> prepare);
  // The common opening of a preparation: false while quitting (nothing at
  // all happens then); else the start callback, the interval (when > 0) and
  // the timer stopped.
  bool beginPreparation(int interval = 0);
  // True while quitting: a step does nothing.
  static bool quitting();
  // The size of the window that holds the overlay; 0 x 0 when there is none.
  void windowSize(int* width, int* height) const;
  // Decodes the layer's image now; its size, 0 x 0 without one.
  static SIZE preload(qd_comp::AnimControl* layer);

  // The image strings set on the controls.
  void setLayerImage(qd_comp::AnimControl* layer, const std::u16string& path, int fade = 255);
  static void clearImage(qd_comp::AnimControl* layer);
  // A piece of the box: fixed size, placed by its margin (left/top), showing
  // the source rectangle (image pixels) of path as the layers load it (their
  // fill and blur); added to the box.
  qd_comp::AnimControl* addPiece(const std::u16string& path, const RECT& source, int x, int y,
                                 int width, int height);
  // The overlay takes the new image and is shown and at once hidden again.
  void loadNewOverlay(const std::u16string& to);
  // The background takes the new image, decoded while the pieces still hold
  // it, and is shown.
  void showNewBackground(const std::u16string& to);
  // Empties and hides the piece box.
  void clearBox();
  // The last action of an end: the finish callback, when set. Touches no
  // member afterwards.
  void finish();

  qd_comp::AnimControl* m_pBackground;
  qd_comp::AnimControl* m_pOverlay;
  ui::Box* m_pBox;
  nbase::WeakCallbackFlag m_timerFlag;
  std::function<void(VeskAnimBase*)> m_finishCallback;
  std::function<void()> m_startCallback;
  int m_nInterval = 10;
};

// The ease curve of the transitions, in single precision as the steps have
// always computed it: each call counts one frame and gives
// change - cos(frame / frames * 1.5707963) * change + begin.
struct AnimEase {
  explicit AnimEase(float change) : m_fChange(change) {}
  // The untruncated value of the next frame.
  float next();
  // The next frame's value truncated toward zero.
  int nextInt() { return static_cast<int>(next()); }

  float m_fFrame = 0;
  float m_fFrames = 50;
  float m_fBegin = 0;
  float m_fChange;
};

// Image strings. A path goes in with the quote it does not hold; a path that
// holds both quotes could add keys of its own and is refused with a log line
// (the empty string, which shows nothing).
std::u16string animImageString(const std::u16string& path, int fade);
std::u16string animPieceString(const std::u16string& path, const RECT& source);

// Source rectangles in image pixels (imgW x imgH) of window spans
// (W x H), in 32-bit integer arithmetic. W and H must not be 0.
// Edge form: each edge mapped by itself.
RECT animEdgeSource(int x0, int y0, int x1, int y1, int imgW, int imgH, int W, int H);
// Strips: the start edge mapped, the far edge start plus the mapped thickness.
RECT animVerticalStripSource(int x0, int s, int imgW, int imgH, int W);
RECT animHorizontalStripSource(int y0, int s, int imgW, int imgH, int H);
