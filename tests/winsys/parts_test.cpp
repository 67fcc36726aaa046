#include <gtest/gtest.h>

#include <algorithm>

#include "platform/winsys/parts.h"

using winsys::detail::Parts;

namespace {

// A 96x72 cell of a 40-column grid, as a picture's cells turn over.
RECT Cell(int column, int row) {
  return RECT{column * 96, row * 72, column * 96 + 96, row * 72 + 72};
}

int64_t Covered(const Parts& p) {
  int64_t n = 0;
  for (const RECT& r : p.rects()) n += static_cast<int64_t>(r.width()) * r.height();
  return n;
}

}  // namespace

TEST(PartsTest, ScatteredCellsStayApartAndNearOnesJoin) {
  Parts p;
  p.Add(Cell(0, 0));
  p.Add(Cell(20, 10));
  p.Add(Cell(39, 29));
  ASSERT_EQ(p.rects().size(), 3u);
  EXPECT_EQ(Covered(p), 3 * 96 * 72);
  EXPECT_EQ(p.Bounds(), (RECT{0, 0, 3840, 2160}));
  // A neighbour in the same row joins its cell.
  p.Add(Cell(21, 10));
  ASSERT_EQ(p.rects().size(), 3u);
  EXPECT_NE(std::find(p.rects().begin(), p.rects().end(), RECT{1920, 720, 2112, 792}),
            p.rects().end());
  // Overlapping rectangles are always one.
  p.Add(RECT{50, 50, 150, 150});
  EXPECT_EQ(p.rects().size(), 3u);
  for (size_t i = 0; i < p.rects().size(); ++i) {
    for (size_t j = i + 1; j < p.rects().size(); ++j) {
      const RECT& a = p.rects()[i];
      const RECT& b = p.rects()[j];
      EXPECT_TRUE(a.right <= b.left || b.right <= a.left || a.bottom <= b.top ||
                  b.bottom <= a.top);
    }
  }
}

// Tall narrow bands side by side (a picture's bands narrowing about their
// centre lines) are one rectangle with the columns between them: each row of
// a band drawn apart costs more than those pixels. Bands farther apart than
// that stay apart.
TEST(PartsTest, TallNarrowBandsNearEachOtherJoin) {
  Parts near, far;
  for (int i = 0; i < 14; ++i) {
    near.Add(RECT{137 * i + 48, 0, 137 * i + 89, 1080});
    far.Add(RECT{341 * i, 0, 341 * i + 41, 1080});
  }
  ASSERT_EQ(near.rects().size(), 1u);
  EXPECT_EQ(near.Bounds(), (RECT{48, 0, 137 * 13 + 89, 1080}));
  EXPECT_EQ(far.rects().size(), 14u);
}

TEST(PartsTest, DenseOrManyRectanglesBecomeTheRectangleAroundThem) {
  Parts dense;
  for (int n = 0; n < 80; n += 2) dense.Add(Cell(n % 40, n / 40 * 2));  // every other cell
  EXPECT_EQ(dense.rects().size(), 1u);
  EXPECT_EQ(dense.Bounds(), (RECT{0, 0, 3744, 216}));
  // Points far apart on a diagonal never join; past the cap they are one.
  Parts many;
  for (int i = 0; i < static_cast<int>(Parts::kMax); ++i) {
    many.Add(RECT{i * 300, i * 300, i * 300 + 1, i * 300 + 1});
  }
  EXPECT_EQ(many.rects().size(), Parts::kMax);
  many.Add(RECT{-300, -300, -299, -299});
  ASSERT_EQ(many.rects().size(), 1u);
  EXPECT_EQ(many.Bounds(), (RECT{-300, -300, 127 * 300 + 1, 127 * 300 + 1}));
  Parts p;
  p.Add(RECT{10, 10, 20, 20});
  p.Reset(RECT{0, 0, 5, 5});
  EXPECT_EQ(p.rects().size(), 1u);
  p.Add(RECT{3, 3, 3, 9});  // empty: nothing
  EXPECT_EQ(p.Bounds(), (RECT{0, 0, 5, 5}));
  p.Reset(RECT{});
  EXPECT_TRUE(p.empty());
}
