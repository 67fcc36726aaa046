/*
 * Carries out five wallpaper transitions: the double door, the bands falling down, the flattening
 * old image, the growing new image, and the thinning bands in their horizontal and vertical forms.
 * Each Start puts an image on the overlay and posts Prepare. Prepare measures the window, decodes
 * both layer images, cuts pieces into the box with addPiece and arms the repeating step timer
 * through VeskAnimBase::Start. Each Step then moves, resizes or fades the pieces or layers by one
 * frame. The ending Step stops the timer, puts the new image on the background, clears the overlay
 * and the box, and calls finish as its last action.
 */
#include "VeskScreenSaver/window/StripTransitions.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/ui/box.h"

namespace {

// Step timer periods in milliseconds; beginPreparation copies them into m_nInterval before the
// timer is armed.
constexpr int kDoorInterval = 10;
constexpr int kStraightDownInterval = 10;
// The new image is cut into this many bands. The band height is the window height divided by this,
// truncated: 1080 px gives 54 px bands.
constexpr int kStraightDownStrips = 20;
constexpr int kHeightToSmallInterval = 6;
// Percent of the window height removed per step. Starting at 100 it gives 50 drawn steps (100, 98
// … 2), and the step at 0 ends.
constexpr int kHeightToSmallStepPercent = 2;
constexpr int kSmallToLargeInterval = 6;
constexpr int kBandInterval = 10;

// Only when both sides are positive can a piece be cut from the image or placed in the window.
bool hasSize(SIZE s) { return s.cx > 0 && s.cy > 0; }

}  // namespace

// ---- OpenDoor ----

OpenDoor::OpenDoor(qd_comp::AnimControl* background, qd_comp::AnimControl* overlay, ui::Box* box)
    : VeskAnimBase(background, overlay, box) {}

// The overlay is shown before it takes the new image and is hidden again, as in loadNewOverlay;
// the box stays hidden until Prepare has filled it.
void OpenDoor::Start(std::u16string from, std::u16string to) {
  m_pOverlay->SetFadeVisible(true);
  setLayerImage(m_pOverlay, to);
  m_pOverlay->SetFadeVisible(false);
  m_pBox->SetFadeVisible(false);
  postPreparation([this, from, to] { Prepare(from, to); });
}

void OpenDoor::Prepare(std::u16string from, std::u16string to) {
  if (!beginPreparation(kDoorInterval)) return;
  windowSize(&m_nWidth, &m_nHeight);
  const SIZE oldImage = preload(m_pBackground);
  const SIZE newImage = preload(m_pOverlay);
  m_pOverlay->SetFadeVisible(false);
  // Every transition that cuts pieces makes this call on the box before filling it.
  m_pBox->SetDelayedDestroy(false);
  const int W = m_nWidth;
  const int H = m_nHeight;
  // Without a window or either image there is nothing to open: the first
  // step ends.
  if (W > 0 && H > 0 && hasSize(oldImage) && hasSize(newImage)) {
    // The black backdrop fills the window behind the doors, so the space the doors uncover is
    // black except where the new image has grown.
    m_pBackdrop = new qd_comp::AnimControl;
    m_pBackdrop->SetMouseEnabled(false);
    m_pBackdrop->SetFixedWidth(W);
    m_pBackdrop->SetFixedHeight(H);
    m_pBackdrop->SetHorAlignType(ui::HorAlign::kCenter);
    m_pBackdrop->SetVerAlignType(ui::VerAlign::kCenter);
    m_pBackdrop->SetBkColor(u"black");
    m_pBox->Add(m_pBackdrop);
    const int imgW = oldImage.cx;
    const int imgH = oldImage.cy;
    // Each door shows one half of the old image in image pixels, stretched over half the window.
    // With an odd image width the right half gets the extra column.
    m_pLeftDoor = addPiece(from, RECT{0, 0, imgW / 2, imgH}, 0, 0, W / 2, H);
    m_pRightDoor = addPiece(from, RECT{imgW / 2, 0, imgW, imgH}, W / 2, 0, W / 2, H);
    // The new image starts at 0 x 0, centred, and Step grows it.
    m_pNewImage = addPiece(to, RECT{0, 0, newImage.cx, newImage.cy}, 0, 0, 0, 0);
    m_pNewImage->SetHorAlignType(ui::HorAlign::kCenter);
    m_pNewImage->SetVerAlignType(ui::VerAlign::kCenter);
  }
  VeskAnimBase::Start(from, to);
  m_pBox->SetFadeVisible(true);
  // The ease runs from 0 to half the window width over its 50 frames: each door slides out by this
  // much.
  m_ease.m_fChange = static_cast<float>(W / 2);
}

void OpenDoor::Step(std::u16string /*from*/, std::u16string to) {
  if (quitting()) return;
  const int v = m_ease.nextInt();
  const int W = m_nWidth;
  const int H = m_nHeight;
  // Testing for a missing new-image piece here also covers a zero window width, because no pieces
  // were built then; the width division below is never reached with W at 0.
  if (m_ease.m_fFrame > m_ease.m_fFrames || !m_pNewImage) {
    if (m_pNewImage) {
      m_pNewImage->SetFixedWidth(W);
      m_pNewImage->SetFixedHeight(H);
    }
    Stop();
    showNewBackground(to);
    clearImage(m_pOverlay);
    clearBox();
    // clearBox removed these controls from the box, so the pointers are nulled here and not
    // reused.
    m_pBackdrop = m_pLeftDoor = m_pRightDoor = m_pNewImage = nullptr;
    finish();
    return;
  }
  // The new image's size in percent, trailing the door offset by 50 px. With W = 1000 and v from 0
  // to 500, p runs from -10 (clamped to 0 below) to 90, and the end sets the full size.
  const int p = (v - 50) * 200 / W;
  m_pLeftDoor->SetMargin(RECT{-v, 0, 0, 0});
  m_pRightDoor->SetMargin(RECT{W / 2 + v, 0, 0, 0});
  m_pNewImage->SetFixedWidth(std::max(0, W * p / 100));
  m_pNewImage->SetFixedHeight(std::max(0, H * p / 100));
  if (!m_pBox->IsVisible()) m_pBox->SetFadeVisible(true);
}

// ---- StraightDown ----

StraightDown::StraightDown(qd_comp::AnimControl* background, qd_comp::AnimControl* overlay,
                           ui::Box* box)
    : VeskAnimBase(background, overlay, box) {}

void StraightDown::Start(std::u16string from, std::u16string to) {
  loadNewOverlay(to);
  postPreparation([this, from, to] { Prepare(from, to); });
}

void StraightDown::Prepare(std::u16string from, std::u16string to) {
  if (!beginPreparation(kStraightDownInterval)) return;
  windowSize(&m_nWidth, &m_nHeight);
  // Each band spans the full window width. Any height left over by the division (H % 20) is left
  // uncovered during the motion.
  m_nStripWidth = m_nWidth;
  m_nStripHeight = m_nHeight / kStraightDownStrips;
  preload(m_pBackground);
  const SIZE newImage = preload(m_pOverlay);
  m_pOverlay->SetFadeVisible(false);
  m_pBox->SetDelayedDestroy(false);
  if (m_nStripWidth > 0 && m_nStripHeight > 0 && hasSize(newImage)) {
    for (int i = 0; i < kStraightDownStrips; ++i) {
      const int y0 = m_nStripHeight * i;
      // Every band begins at the top edge (margin 0), stacked on the first. Its source is the
      // matching slice of the new image, mapped into image pixels.
      m_pieces.push_back(addPiece(
          to, animHorizontalStripSource(y0, m_nStripHeight, newImage.cx, newImage.cy, m_nHeight),
          0, 0, m_nStripWidth, m_nStripHeight));
    }
  }
  VeskAnimBase::Start(from, to);
  // The box stays hidden after Prepare; the first drawn step shows it.
  m_pBox->SetFadeVisible(false);
}

void StraightDown::Step(std::u16string /*from*/, std::u16string to) {
  if (quitting()) return;
  const int v = m_ease.nextInt();
  // The ease runs 0 → 100 at frame 50 and keeps rising to about 200 at frame 100. With 54 px bands
  // v first reaches 54 at frame 35, when the bands tile the window exactly.
  const bool spread = v >= m_nStripHeight;
  // Bands taller than the ease's peak never spread by the rule above: end
  // once the ease has peaked, with the bands where the rule would have left
  // them.
  const bool pastPeak = m_ease.m_fFrame > kLastFrame;
  if (spread || pastPeak || m_pieces.empty()) {
    if (pastPeak) {
      for (size_t i = 0; i < m_pieces.size(); ++i) {
        m_pieces[i]->SetMargin(RECT{0, m_nStripHeight * static_cast<int>(i), 0, 0});
      }
    }
    Stop();
    clearImage(m_pOverlay);
    showNewBackground(to);
    clearBox();
    m_pieces.clear();
    finish();
    return;
  }
  for (size_t i = 0; i < m_pieces.size(); ++i) {
    // Band i sits v * i from the top, so the bands overlap until v reaches the band height.
    m_pieces[i]->SetMargin(RECT{0, v * static_cast<int>(i), 0, 0});
  }
  if (!m_pBox->IsVisible()) m_pBox->SetFadeVisible(true);
}

// ---- HeightToSmall ----

HeightToSmall::HeightToSmall(qd_comp::AnimControl* background, qd_comp::AnimControl* overlay,
                             ui::Box* box)
    : VeskAnimBase(background, overlay, box) {}

void HeightToSmall::Start(std::u16string from, std::u16string to) {
  m_pOverlay->SetFadeVisible(true);
  setLayerImage(m_pOverlay, from);
  postPreparation([this, from, to] { Prepare(from, to); });
}

void HeightToSmall::Prepare(std::u16string from, std::u16string to) {
  if (!beginPreparation(kHeightToSmallInterval)) return;
  // Starts at 100 percent, the old image at full height.
  m_nCurrent = 100;
  m_pBackground->SetFadeVisible(false);
  // The background is hidden while it takes the new image, and the first step shows it under the
  // shrinking overlay.
  setLayerImage(m_pBackground, to);
  windowSize(&m_nWidth, &m_nHeight);
  // The overlay's own height from the skin, restored when the transition ends.
  m_nSkinHeight = m_pOverlay->GetFixedHeight();
  preload(m_pOverlay);
  preload(m_pBackground);
  VeskAnimBase::Start(from, to);
}

void HeightToSmall::Step(std::u16string /*from*/, std::u16string /*to*/) {
  if (quitting()) return;
  // Example with a 1000 px window: 1000, 980 … 20, then 0, which ends. A small window reaches 0
  // earlier, since the product is truncated.
  const int h = m_nCurrent * m_nHeight / 100;
  if (h <= 0) {
    Stop();
    m_pOverlay->SetFadeVisible(false);
    clearImage(m_pOverlay);
    m_pOverlay->SetFixedHeight(m_nSkinHeight);
    // Shown already unless no step drew (a window without height).
    m_pBackground->SetFadeVisible(true);
    finish();
    return;
  }
  m_pOverlay->SetFixedHeight(std::min(h, m_nHeight));
  if (!m_pBackground->IsVisible()) m_pBackground->SetFadeVisible(true);
  m_nCurrent -= kHeightToSmallStepPercent;
}

// ---- SmallToLarge ----

SmallToLarge::SmallToLarge(qd_comp::AnimControl* background, qd_comp::AnimControl* overlay,
                           ui::Box* box)
    : VeskAnimBase(background, overlay, box) {}

void SmallToLarge::Start(std::u16string from, std::u16string to) {
  m_pOverlay->SetFadeVisible(false);
  setLayerImage(m_pOverlay, to);
  postPreparation([this, from, to] { Prepare(from, to); });
}

void SmallToLarge::Prepare(std::u16string from, std::u16string to) {
  if (!beginPreparation(kSmallToLargeInterval)) return;
  windowSize(&m_nWidth, &m_nHeight);
  // The skin's overlay size, which the end restores after Step has overwritten it.
  m_nSkinWidth = m_pOverlay->GetFixedWidth();
  m_nSkinHeight = m_pOverlay->GetFixedHeight();
  preload(m_pOverlay);
  preload(m_pBackground);
  VeskAnimBase::Start(from, to);
}

void SmallToLarge::Step(std::u16string /*from*/, std::u16string to) {
  if (quitting()) return;
  const float eased = m_ease.next();
  // eased is a percent of the window: with a 1920 x 1080 window at eased = 50 the overlay is 960 x
  // 540.
  const int w = static_cast<int>(static_cast<float>(m_nWidth) * eased / 100.0f);
  const int h = static_cast<int>(static_cast<float>(m_nHeight) * eased / 100.0f);
  // Once the frame passes the ease's 50 frames the cosine turns negative and the value exceeds
  // 100, so this ends by the 51st step. A window without size ends on the first step.
  if (eased >= 100.0f || m_nWidth <= 0 || m_nHeight <= 0) {
    Stop();
    showNewBackground(to);
    m_pOverlay->SetFadeVisible(false);
    clearImage(m_pOverlay);
    // Restores the overlay's full opacity, image and skin size for whatever uses the overlay next.
    m_pOverlay->SetBkImageAlpha(255);
    m_pOverlay->SetFixedWidth(m_nSkinWidth);
    m_pOverlay->SetFixedHeight(m_nSkinHeight);
    finish();
    return;
  }
  m_pOverlay->SetFixedWidth(std::min(w, m_nWidth));
  m_pOverlay->SetFixedHeight(std::min(h, m_nHeight));
  if (!m_pOverlay->IsVisible()) m_pOverlay->SetFadeVisible(true);
}

// ---- HorizontalWindow, VerticalWindow ----

BandWindow::BandWindow(qd_comp::AnimControl* background, qd_comp::AnimControl* overlay,
                       ui::Box* box, bool horizontal)
    : VeskAnimBase(background, overlay, box), m_bHorizontal(horizontal) {}

void BandWindow::Start(std::u16string from, std::u16string to) {
  loadNewOverlay(to);
  postPreparation([this, from, to] { Prepare(from, to); });
}

void BandWindow::Prepare(std::u16string from, std::u16string to) {
  if (!beginPreparation(kBandInterval)) return;
  windowSize(&m_nWidth, &m_nHeight);
  // Horizontal bands split the height into 12; vertical bands split the width into 14.
  const int count = m_bHorizontal ? 12 : 14;
  m_nStripWidth = m_bHorizontal ? m_nWidth : m_nWidth / count;
  m_nStripHeight = m_bHorizontal ? m_nHeight / count : m_nHeight;
  // s is the thickness at the start: 1080 / 12 = 90 px for horizontal bands, 1920 / 14 = 137 px
  // for vertical ones.
  const int s = m_bHorizontal ? m_nStripHeight : m_nStripWidth;
  m_nThickness = s;
  const SIZE oldImage = preload(m_pBackground);
  preload(m_pOverlay);
  m_pOverlay->SetFadeVisible(false);
  m_pBox->SetDelayedDestroy(false);
  if (m_nStripWidth > 0 && m_nStripHeight > 0 && hasSize(oldImage)) {
    for (int i = 0; i < count; ++i) {
      const int start = s * i;
      qd_comp::AnimControl* strip =
          m_bHorizontal
              ? addPiece(from,
                         animHorizontalStripSource(start, s, oldImage.cx, oldImage.cy, m_nHeight),
                         0, start, m_nStripWidth, m_nStripHeight)
              : addPiece(from,
                         animVerticalStripSource(start, s, oldImage.cx, oldImage.cy, m_nWidth),
                         start, 0, m_nStripWidth, m_nStripHeight);
      // The band's centre line is stored as decimal text in its data ID, and Step reads it back to
      // keep the band centred while it thins.
      strip->SetUTF8DataID(std::to_string(start + s / 2));
      m_pieces.push_back(strip);
    }
  }
  // No bands: the first step ends.
  m_nCurrent = m_pieces.empty() ? -1 : s;
  VeskAnimBase::Start(from, to);
  m_pBox->SetFadeVisible(true);
  // The overlay holds the new image since Start, and it shows through as the old-image bands thin
  // out above it.
  m_pOverlay->SetFadeVisible(true);
}

void BandWindow::Step(std::u16string /*from*/, std::u16string to) {
  if (quitting()) return;
  if (m_nCurrent < 0) {
    m_nCurrent = 0;
    Stop();
    showNewBackground(to);
    clearImage(m_pOverlay);
    for (qd_comp::AnimControl* strip : m_pieces) strip->SetBkImageAlpha(0);
    m_pBox->RemoveAll();
    m_pBox->SetFadeVisible(false);
    m_pieces.clear();
    finish();
    return;
  }
  const int s = m_nThickness;
  for (qd_comp::AnimControl* strip : m_pieces) {
    const int centre = std::atoi(strip->GetUTF8DataID().c_str());
    // Keeps the band centred: with the centre at 45 and thickness 84 the band begins at 3.
    const int start = centre - m_nCurrent / 2;
    if (m_bHorizontal) {
      strip->SetFixedHeight(m_nCurrent);
      strip->SetMargin(RECT{0, start, 0, 0});
    } else {
      strip->SetFixedWidth(m_nCurrent);
      strip->SetMargin(RECT{start, 0, 0, 0});
    }
    // Opacity falls in step with the thickness, from 200 at the full thickness to 0 at none. The
    // guard only matters with no bands, and that case never reaches here.
    if (s != 0) strip->SetBkImageAlpha(std::max(0, m_nCurrent * 200 / s));
  }
  // With 90 px bands: 90, 84 … 0 is 16 drawn steps, and the next value, -6, ends. With 137 px
  // vertical bands it is 137, 129 … 1, then -7.
  m_nCurrent -= m_bHorizontal ? 6 : 8;
  if (!m_pBox->IsVisible()) m_pBox->SetFadeVisible(true);
}
