#pragma once
// The transitions that cut the old image into a grid of cells, and the fade
// of the whole new image.

#include <deque>
#include <random>

#include "VeskScreenSaver/window/VeskAnimBase.h"

// The new image fades in over the old one, 10 alpha steps at a time.
class Transparent0To255 : public VeskAnimBase {
 public:
  Transparent0To255(qd_comp::AnimControl* background, qd_comp::AnimControl* overlay,
                    ui::Box* box);
  void Start(std::u16string from, std::u16string to) override;
  void Step(std::u16string from, std::u16string to) override;
  void Prepare(std::u16string from, std::u16string to);

  int m_nCurrent = 255;  // the alpha counter
};

// The old image cut into cells (cols x rows at the start; one more of each
// where the window is no multiple, reaching past its edges). The cells show
// the old image above the overlay's new one.
class CellGrid : public VeskAnimBase {
 public:
  int m_nWidth = 0;
  int m_nHeight = 0;
  int m_nCellWidth = 0;
  int m_nCellHeight = 0;
  int m_nRows;
  int m_nCols;

 protected:
  CellGrid(qd_comp::AnimControl* background, qd_comp::AnimControl* overlay, ui::Box* box,
           int rows, int cols);
  // Builds the cells row by row (none without a window or an old image),
  // handing each to add.
  void buildCells(const std::u16string& from,
                  const std::function<void(qd_comp::AnimControl*)>& add);
  // The common end: the new image on the background, every cell transparent,
  // the box emptied; then the finish callback.
  void endWithCells(const std::u16string& to, const std::deque<qd_comp::AnimControl*>& cells);
};

// The old image vanishes in random cells, 60 a step.
class Mosaic : public CellGrid {
 public:
  Mosaic(qd_comp::AnimControl* background, qd_comp::AnimControl* overlay, ui::Box* box);
  void Start(std::u16string from, std::u16string to) override;
  void Step(std::u16string from, std::u16string to) override;
  void Prepare(std::u16string from, std::u16string to);

  static constexpr size_t kCellsPerStep = 60;

  std::deque<qd_comp::AnimControl*> m_remaining;  // the cells not yet hidden
  std::deque<qd_comp::AnimControl*> m_allCells;

 private:
  // One generator, seeded once, for every pick of this transition.
  std::mt19937 m_random;
};

// The old image's cells shrink about their centres and fade out.
class GridTransparent : public CellGrid {
 public:
  GridTransparent(qd_comp::AnimControl* background, qd_comp::AnimControl* overlay, ui::Box* box);
  void Start(std::u16string from, std::u16string to) override;
  void Step(std::u16string from, std::u16string to) override;
  void Prepare(std::u16string from, std::u16string to);

  AnimEase m_ease{200};
  std::deque<qd_comp::AnimControl*> m_pieces;
};
