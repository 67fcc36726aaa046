// The position index of a box's children: the children it finds for an
// area, and a box of many children painting exactly what the plain walk
// over all of them paints, through moves, resizes, hides, adds and removes.

#include <cairo.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/ui/child_index.h"
#include "tests/ui/ui_fixture.h"

namespace ui_test {
namespace {

// For span 1000: corners from -250 to 1000, sizes 0 to 125, so some rectangles stick out past the
// top left and some are empty.
RECT RandomRect(std::mt19937& rng, int span) {
  std::uniform_int_distribution<int> pos(-span / 4, span), size(0, span / 8);
  const int x = pos(rng), y = pos(rng);
  RECT r{x, y, x + size(rng), y + size(rng)};
  // Now and then one across most of the span.
  if (rng() % 16 == 0) r.right = r.left + span, r.bottom = r.top + span / 2;
  return r;
}

// found is reused across queries, so Query must replace its contents rather than append; each
// check runs 200 random areas against 50 to 449 rectangles.
TEST(ChildIndexTest, FindsEveryRectangleThatMeetsTheAreaInOrderAndOnce) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<RECT> rects(50 + rng() % 400);
    for (RECT& r : rects) r = RandomRect(rng, 1000);
    ui::ChildIndex index;
    index.Build(rects);
    std::vector<uint32_t> found;
    for (int q = 0; q < 200; ++q) {
      const RECT area = RandomRect(rng, 1000);
      index.Query(area, &found);
      ASSERT_TRUE(std::is_sorted(found.begin(), found.end()));
      ASSERT_EQ(std::adjacent_find(found.begin(), found.end()), found.end());
      for (uint32_t n : found) ASSERT_LT(n, rects.size());
      for (size_t i = 0; i < rects.size(); ++i) {
        // A rectangle meets the area only when their intersection is not empty, so shared edges do
        // not count.
        if (ui::RectEmpty(ui::RectIntersect(rects[i], area))) continue;
        ASSERT_TRUE(std::binary_search(found.begin(), found.end(), static_cast<uint32_t>(i)))
            << "round " << round << " query " << q << " misses rectangle " << i;
      }
    }
  }
}

TEST(ChildIndexTest, EmptyRectanglesAndAreasMeetNothing) {
  ui::ChildIndex index;
  // found starts non-empty to show that Query clears it.
  std::vector<uint32_t> found{1, 2};
  // A zero-width rectangle and an all-zero one: neither meets anything.
  index.Build({RECT{5, 5, 5, 50}, RECT{0, 0, 0, 0}});
  index.Query(RECT{0, 0, 100, 100}, &found);
  EXPECT_TRUE(found.empty());
  index.Build({RECT{0, 0, 10, 10}, RECT{20, 20, 30, 30}});
  // A zero-width area inside the first rectangle still meets nothing.
  index.Query(RECT{3, 3, 3, 9}, &found);
  EXPECT_TRUE(found.empty());
  // Edges are half-open: 9..21 overlaps 0..10 in column 9 and 20..30 in column 20, one pixel each.
  index.Query(RECT{9, 9, 21, 21}, &found);
  EXPECT_EQ(found, (std::vector<uint32_t>{0, 1}));
}

// A box of well over the indexed count of coloured cells, some translucent,
// many overlapping, checked against the children painted one by one in
// order over the background after every change.
class IndexedBoxPaintTest : public UiTest {
 protected:
  // Opaque, so every composed pixel ends opaque and cairo's premultiplied values equal plain ARGB.
  static constexpr uint32_t kBackground = 0xFF102030;

  void SetUp() override {
    WriteSkin("cells.xml", R"(<Box name="root" bkcolor="#FF102030"><Box name="cells"/></Box>)");
    w = Open(u"cells.xml");
    cells = ui::ControlCast<ui::Box>(w->FindControl(u"cells"));
    ASSERT_NE(cells, nullptr);
    // 120 cells at 33 x 30 steps but 40 x 34 in size, so neighbours overlap by 7 and 4 pixels.
    for (int r = 0; r < 10; ++r) {
      for (int c = 0; c < 12; ++c) cells->Add(Cell(c * 33, r * 30, 40, 34));
    }
    Host(w)->PaintPending();
  }

  ui::Control* Cell(int x, int y, int width, int height) {
    auto* cell = new ui::Control;
    cell->SetFixedWidth(width);
    cell->SetFixedHeight(height);
    // The margin's left and top serve as the child's position in the box; ExpectPlainPaint places
    // cells the same way.
    cell->SetMargin(RECT{x, y, 0, 0});
    cell->SetBkColor(Colour());
    return cell;
  }
  std::u16string Colour() {
    // Colours with alpha below FF are translucent; drawn from the fixture's seeded rng, so each
    // run makes the same picture.
    static const char* const kColours[] = {"#FFE02020", "#8020E020", "#FF2020E0",
                                           "#40FFFFFF", "#FFC0C000", "#C0000000"};
    const std::string c = kColours[rng() % 6];
    return std::u16string(c.begin(), c.end());
  }

  // Every pixel of the window as painting each shown child in order gives.
  void ExpectPlainPaint(const std::string& after) {
    cairo_surface_t* ref = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_t* cr = cairo_create(ref);
    auto fill = [cr](const RECT& r, ui::Color c) {
      // c is 0xAARRGGBB; cairo's default OVER operator blends translucent cells in child order.
      cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                            (c & 0xFF) / 255.0, ((c >> 24) & 0xFF) / 255.0);
      cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
      cairo_fill(cr);
    };
    fill(RECT{0, 0, kWidth, kHeight}, kBackground);
    for (size_t i = 0; i < cells->GetCount(); ++i) {
      const ui::Control* c = cells->GetItemAt(i);
      if (!c->IsVisible()) continue;
      const RECT m = c->GetMargin();
      fill(RECT{m.left, m.top, m.left + c->GetFixedWidth(), m.top + c->GetFixedHeight()},
           c->GetBkColor());
    }
    cairo_destroy(cr);
    // Flushed before its memory is read directly.
    cairo_surface_flush(ref);
    const uint8_t* data = cairo_image_surface_get_data(ref);
    const int stride = cairo_image_surface_get_stride(ref);
    int wrong = 0;
    // Stops after five wrong pixels to keep the report short.
    for (int y = 0; y < kHeight && wrong < 5; ++y) {
      for (int x = 0; x < kWidth && wrong < 5; ++x) {
        const uint32_t want = reinterpret_cast<const uint32_t*>(data + y * stride)[x];
        const uint32_t got = Host(w)->Pixel(x, y);
        if (got != want) {
          ++wrong;
          ADD_FAILURE() << "after " << after << ": pixel " << x << "," << y << " is " << std::hex
                        << got << ", painted plainly " << want;
        }
      }
    }
    cairo_surface_destroy(ref);
  }

  std::mt19937 rng{11};
  TestWindow* w = nullptr;
  ui::Box* cells = nullptr;
};

TEST_F(IndexedBoxPaintTest, PaintsAsThePlainWalkThroughEveryKindOfChange) {
  ExpectPlainPaint("the first paint");
  // Positions from -30 put some cells partly outside the window; size 0 makes empty cells.
  std::uniform_int_distribution<int> x(-30, kWidth), y(-30, kHeight), size(0, 120);
  for (int step = 0; step < 150; ++step) {
    // One to three changes before each paint.
    std::string what;
    for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) {
      // c is picked before the switch, for every case but add.
      ui::Control* c = cells->GetItemAt(rng() % cells->GetCount());
      switch (rng() % 6) {
        case 0:
          what += " move";
          c->SetMargin(RECT{x(rng), y(rng), 0, 0});
          break;
        case 1:
          what += " resize";
          c->SetFixedWidth(size(rng));
          c->SetFixedHeight(size(rng));
          break;
        case 2:
          what += c->IsVisible() ? " hide" : " show";
          c->SetVisible(!c->IsVisible());
          break;
        case 3:
          what += " recolour";
          c->SetBkColor(Colour());
          break;
        case 4:
          what += " add";
          // The index may equal the count, which adds at the end.
          cells->AddAt(Cell(x(rng), y(rng), size(rng), size(rng)), rng() % (cells->GetCount() + 1));
          break;
        default:
          what += " remove";
          // Removes only while more than 80 children remain.
          if (cells->GetCount() > 80) cells->Remove(c);
          break;
      }
    }
    Host(w)->PaintPending();
    ExpectPlainPaint("step " + std::to_string(step) + what);
    // Stops at the first failing step, so one divergence does not flood the report.
    if (HasFailure()) return;
  }
}

TEST_F(IndexedBoxPaintTest, AnOpaqueCoverHidesWhatLiesBeneathItAndUncoversItAgain) {
  // Added last, so it is painted above every other cell.
  auto* cover = Cell(50, 40, 200, 150);
  cover->SetBkColor(u"#FF00FF00");
  cells->Add(cover);
  Host(w)->PaintPending();
  ExpectPlainPaint("an opaque cover added");
  cells->GetItemAt(20)->SetBkColor(u"#FFFFFFFF");
  Host(w)->PaintPending();
  ExpectPlainPaint("a child beneath the cover recoloured");
  // Moving the cover uncovers part of what it hid, which must be repainted.
  cover->SetMargin(RECT{220, 150, 0, 0});
  Host(w)->PaintPending();
  ExpectPlainPaint("the cover moved");
  cover->SetVisible(false);
  Host(w)->PaintPending();
  ExpectPlainPaint("the cover hidden");
}

}  // namespace
}  // namespace ui_test
