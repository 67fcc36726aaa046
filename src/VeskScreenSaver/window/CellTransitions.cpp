/*
 * Runs the wallpaper transitions: a fade of the whole new image over the old one, and two grid
 * effects that cut the old image into cells lying over the new one. Each Start loads the new image
 * into the overlay and posts Prepare. Prepare sets the first state and starts the base animation
 * once beginPreparation allows it. The animation's Step calls then advance one frame each, until
 * the end state and finish(). CellGrid holds the shared cell building and the shared end. Each
 * cell's centre is stored as an "XxY" data id, which GridTransparent::Step reads back to keep the
 * shrinking cell centred.
 */
#include "VeskScreenSaver/window/CellTransitions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/ui/box.h"

namespace {

constexpr int kCellInterval = 10;
// Alpha added per Step. Starting from 0 the values run 0, 10, ..., 250, so 26 frames show the
// overlay and the 27th (260) ends.
constexpr int kFadeStep = 10;
// Alpha at which the background also gets the new image, so that it already holds that image when
// the overlay is cleared at the end.
constexpr int kBackgroundSwitchAlpha = 200;

}  // namespace

// ---- Transparent0To255 ----

Transparent0To255::Transparent0To255(qd_comp::AnimControl* background,
                                     qd_comp::AnimControl* overlay, ui::Box* box)
    : VeskAnimBase(background, overlay, box) {
  m_nInterval = 10;
}

void Transparent0To255::Start(std::u16string from, std::u16string to) {
  setLayerImage(m_pOverlay, to, 0);
  m_pOverlay->SetFadeVisible(false);
  preload(m_pOverlay);
  // Prepare runs later, on the posted task. from and to are captured by value, so they outlive
  // this call.
  postPreparation([this, from, to] { Prepare(from, to); });
}

void Transparent0To255::Prepare(std::u16string from, std::u16string to) {
  if (!beginPreparation()) return;
  // Restarts the counter. m_nCurrent starts at 255, so a Step before Prepare would take the end
  // branch at once.
  m_nCurrent = 0;
  m_pOverlay->SetFadeVisible(true);
  Stop();
  VeskAnimBase::Start(from, to);
}

void Transparent0To255::Step(std::u16string /*from*/, std::u16string to) {
  if (quitting()) return;
  const int a = m_nCurrent;
  // End state: the background, which now holds the new image, is shown. The overlay is hidden,
  // emptied and put back to full alpha.
  if (a >= 255) {
    Stop();
    m_pBackground->SetFadeVisible(true);
    m_pOverlay->SetFadeVisible(false);
    clearImage(m_pOverlay);
    m_pOverlay->SetBkImageAlpha(255);
    finish();
    return;
  }
  // With steps of 10 from 0, only a = 200 lies in [200, 210), so the background is loaded exactly
  // once.
  if (a >= kBackgroundSwitchAlpha && a < kBackgroundSwitchAlpha + kFadeStep) {
    setLayerImage(m_pBackground, to);
    // The overlay holds the decoded image: the background takes it as it is.
    preload(m_pBackground);
    m_pBackground->SetFadeVisible(false);
  }
  m_pOverlay->SetBkImageAlpha(a);
  if (a == 0) m_pOverlay->SetFadeVisible(true);
  m_nCurrent = a + kFadeStep;
}

// ---- the cell grid ----

CellGrid::CellGrid(qd_comp::AnimControl* background, qd_comp::AnimControl* overlay, ui::Box* box,
                   int rows, int cols)
    : VeskAnimBase(background, overlay, box), m_nRows(rows), m_nCols(cols) {}

void CellGrid::buildCells(const std::u16string& from,
                          const std::function<void(qd_comp::AnimControl*)>& add) {
  // The window size sets the cell size. Rows and columns grow in place by one where the size is no
  // multiple: W = 1366 with 40 columns gives 34-pixel cells, remainder 6, so 41 columns reaching
  // 1394 pixels.
  windowSize(&m_nWidth, &m_nHeight);
  const int W = m_nWidth;
  const int H = m_nHeight;
  m_nCellWidth = W / m_nCols;
  m_nCellHeight = H / m_nRows;
  if (W % m_nCols != 0) ++m_nCols;
  if (H % m_nRows != 0) ++m_nRows;
  const SIZE oldImage = preload(m_pBackground);
  preload(m_pOverlay);
  m_pBox->SetDelayedDestroy(false);
  // Cells without area show nothing, and an old image that cannot be read
  // has nothing to cut: no cells, and the first step ends.
  if (m_nCellWidth <= 0 || m_nCellHeight <= 0 || oldImage.cx <= 0 || oldImage.cy <= 0) return;
  for (int r = 0; r < m_nRows; ++r) {
    for (int k = 0; k < m_nCols; ++k) {
      const int x0 = m_nCellWidth * k;
      const int y0 = m_nCellHeight * r;
      qd_comp::AnimControl* cell = addPiece(
          from,
          animEdgeSource(x0, y0, x0 + m_nCellWidth, y0 + m_nCellHeight, oldImage.cx, oldImage.cy,
                         W, H),
          x0, y0, m_nCellWidth, m_nCellHeight);
      char tag[32];
      // The tag is the cell's centre. With 34x25 cells, k = 2 and r = 1 give "85x37".
      std::snprintf(tag, sizeof(tag), "%dx%d", x0 + m_nCellWidth / 2, y0 + m_nCellHeight / 2);
      cell->SetUTF8DataID(tag);
      add(cell);
    }
  }
}

void CellGrid::endWithCells(const std::u16string& to,
                            const std::deque<qd_comp::AnimControl*>& cells) {
  Stop();
  showNewBackground(to);
  clearImage(m_pOverlay);
  for (qd_comp::AnimControl* cell : cells) cell->SetBkImageAlpha(0);
  clearBox();
}

// ---- Mosaic ----

Mosaic::Mosaic(qd_comp::AnimControl* background, qd_comp::AnimControl* overlay, ui::Box* box)
    : CellGrid(background, overlay, box, 30, 40), m_random(std::random_device{}()) {}

void Mosaic::Start(std::u16string from, std::u16string to) {
  loadNewOverlay(to);
  postPreparation([this, from, to] { Prepare(from, to); });
}

void Mosaic::Prepare(std::u16string from, std::u16string to) {
  if (!beginPreparation(kCellInterval)) return;
  m_pOverlay->SetFadeVisible(false);
  // Each cell goes into both lists: m_remaining shrinks as cells vanish, while m_allCells keeps
  // them all for endWithCells.
  buildCells(from, [this](qd_comp::AnimControl* cell) {
    m_allCells.push_back(cell);
    m_remaining.push_back(cell);
  });
  VeskAnimBase::Start(from, to);
  m_pBox->SetFadeVisible(true);
  m_pOverlay->SetFadeVisible(true);
}

void Mosaic::Step(std::u16string /*from*/, std::u16string to) {
  if (quitting()) return;
  // Example: a 1920x1080 window gives 48x36 cells in 40x30, so 1200 cells. Nineteen steps hide 60
  // each, the 20th hides the last 60, and the 21st finds none and ends.
  const size_t n = m_remaining.size();
  if (n == 0) {
    endWithCells(to, m_allCells);
    m_allCells.clear();
    finish();
    return;
  }
  if (n <= kCellsPerStep) {
    for (qd_comp::AnimControl* cell : m_remaining) cell->SetFadeVisible(false);
    m_remaining.clear();
  } else {
    // Draws 60 distinct indices by rejection; the loop can finish because n > 60 distinct values
    // exist.
    std::uniform_int_distribution<size_t> pick(0, n - 1);
    std::vector<size_t> picked;
    picked.reserve(kCellsPerStep);
    while (picked.size() < kCellsPerStep) {
      size_t p = pick(m_random);
      if (std::find(picked.begin(), picked.end(), p) == picked.end()) picked.push_back(p);
    }
    for (size_t p : picked) m_remaining[p]->SetFadeVisible(false);
    // Drops each cell whose IsInternVisible is false, rather than erasing by index, which would
    // shift the other picked indices.
    m_remaining.erase(std::remove_if(m_remaining.begin(), m_remaining.end(),
                                     [](qd_comp::AnimControl* c) { return !c->IsInternVisible(); }),
                      m_remaining.end());
  }
  if (!m_pBox->IsVisible()) m_pBox->SetFadeVisible(true);
}

// ---- GridTransparent ----

GridTransparent::GridTransparent(qd_comp::AnimControl* background, qd_comp::AnimControl* overlay,
                                 ui::Box* box)
    : CellGrid(background, overlay, box, 6, 8) {}

void GridTransparent::Start(std::u16string from, std::u16string to) {
  loadNewOverlay(to);
  postPreparation([this, from, to] { Prepare(from, to); });
}

void GridTransparent::Prepare(std::u16string from, std::u16string to) {
  if (!beginPreparation(kCellInterval)) return;
  buildCells(from, [this](qd_comp::AnimControl* cell) { m_pieces.push_back(cell); });
  VeskAnimBase::Start(from, to);
  m_pBox->SetFadeVisible(true);
  m_pOverlay->SetFadeVisible(true);
  // The background is hidden, so the overlay's new image is what shows between the cells until
  // endWithCells.
  m_pBackground->SetFadeVisible(false);
}

void GridTransparent::Step(std::u16string /*from*/, std::u16string to) {
  if (quitting()) return;
  // v is how far each cell has shrunk. The effect ends when v reaches a cell side, when the ease
  // runs out of frames, or when there are no cells at all.
  const int v = m_ease.nextInt();
  if (v >= m_nCellWidth || v >= m_nCellHeight || m_ease.m_fFrame >= m_ease.m_fFrames ||
      m_pieces.empty()) {
    endWithCells(to, m_pieces);
    m_pieces.clear();
    finish();
    return;
  }
  const int w = m_nCellWidth - v;
  const int h = m_nCellHeight - v;
  // Example: 240x180 cells (1920x1080 in 8x6) with v = 90 give a 150x90 cell at alpha 90 * 250 /
  // 180 = 125. v = 0 gives 250.
  const int alpha = std::max(0, h * 250 / m_nCellHeight);
  for (qd_comp::AnimControl* cell : m_pieces) {
    const std::string& tag = cell->GetUTF8DataID();
    const size_t x = tag.find('x');
    const int cx = std::atoi(tag.substr(0, x).c_str());
    const int cy = x == std::string::npos ? 0 : std::atoi(tag.c_str() + x + 1);
    cell->SetFixedWidth(w);
    cell->SetFixedHeight(h);
    // The left and top margins centre the cell on its tag: "120x90" with a 150x90 size gives
    // margins 45 and 45.
    cell->SetMargin(RECT{cx - w / 2, cy - h / 2, 0, 0});
    cell->SetBkImageAlpha(alpha);
  }
  if (!m_pBox->IsVisible()) m_pBox->SetFadeVisible(true);
}
