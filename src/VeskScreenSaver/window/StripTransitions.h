#pragma once
// The transitions that move, cut or resize whole layers and image strips.

#include <deque>

#include "VeskScreenSaver/window/VeskAnimBase.h"

// The old image opens like a double door over a black backdrop while the new
// image grows in the middle.
class OpenDoor : public VeskAnimBase {
 public:
  OpenDoor(qd_comp::AnimControl* background, qd_comp::AnimControl* overlay, ui::Box* box);
  void Start(std::u16string from, std::u16string to) override;
  void Step(std::u16string from, std::u16string to) override;
  void Prepare(std::u16string from, std::u16string to);

  int m_nWidth = 0;
  int m_nHeight = 0;
  qd_comp::AnimControl* m_pBackdrop = nullptr;
  qd_comp::AnimControl* m_pLeftDoor = nullptr;
  qd_comp::AnimControl* m_pRightDoor = nullptr;
  qd_comp::AnimControl* m_pNewImage = nullptr;
  AnimEase m_ease{100};
};

// Twenty bands of the new image unfold downward from the top edge.
class StraightDown : public VeskAnimBase {
 public:
  StraightDown(qd_comp::AnimControl* background, qd_comp::AnimControl* overlay, ui::Box* box);
  void Start(std::u16string from, std::u16string to) override;
  void Step(std::u16string from, std::u16string to) override;
  void Prepare(std::u16string from, std::u16string to);

  // Where the bands can never reach their spacing (bands taller than the
  // ease ever gets), the transition ends after this frame.
  static constexpr int kLastFrame = 100;

  int m_nWidth = 0;
  int m_nHeight = 0;
  int m_nStripWidth = 0;
  int m_nStripHeight = 0;
  std::deque<qd_comp::AnimControl*> m_pieces;
  AnimEase m_ease{100};
};

// The old image flattens from the full height to nothing over the new one.
class HeightToSmall : public VeskAnimBase {
 public:
  HeightToSmall(qd_comp::AnimControl* background, qd_comp::AnimControl* overlay, ui::Box* box);
  void Start(std::u16string from, std::u16string to) override;
  void Step(std::u16string from, std::u16string to) override;
  void Prepare(std::u16string from, std::u16string to);

  int m_nCurrent = 0;  // percent of the height
  int m_nWidth = 0;
  int m_nHeight = 0;
  int m_nSkinHeight = ui::kStretch;  // the overlay's own height, restored at the end
};

// The new image grows from nothing to the whole window.
class SmallToLarge : public VeskAnimBase {
 public:
  SmallToLarge(qd_comp::AnimControl* background, qd_comp::AnimControl* overlay, ui::Box* box);
  void Start(std::u16string from, std::u16string to) override;
  void Step(std::u16string from, std::u16string to) override;
  void Prepare(std::u16string from, std::u16string to);

  int m_nWidth = 0;
  int m_nHeight = 0;
  AnimEase m_ease{100};
  int m_nSkinWidth = ui::kStretch;  // the overlay's own size, restored at the end
  int m_nSkinHeight = ui::kStretch;
};

// Bands of the old image thin out about their centre lines and fade:
// horizontal bands (12, 6 px a step) or vertical ones (14, 8 px a step).
class BandWindow : public VeskAnimBase {
 public:
  void Start(std::u16string from, std::u16string to) override;
  void Step(std::u16string from, std::u16string to) override;
  void Prepare(std::u16string from, std::u16string to);

  int m_nCurrent = 0;  // the bands' thickness now
  int m_nWidth = 0;
  int m_nHeight = 0;
  int m_nStripWidth = 0;
  int m_nStripHeight = 0;
  std::deque<qd_comp::AnimControl*> m_pieces;

 protected:
  BandWindow(qd_comp::AnimControl* background, qd_comp::AnimControl* overlay, ui::Box* box,
             bool horizontal);

 private:
  const bool m_bHorizontal;
  int m_nThickness = 0;  // the bands' thickness at the start
};

class HorizontalWindow : public BandWindow {
 public:
  HorizontalWindow(qd_comp::AnimControl* background, qd_comp::AnimControl* overlay, ui::Box* box)
      : BandWindow(background, overlay, box, true) {}
};

class VerticalWindow : public BandWindow {
 public:
  VerticalWindow(qd_comp::AnimControl* background, qd_comp::AnimControl* overlay, ui::Box* box)
      : BandWindow(background, overlay, box, false) {}
};
