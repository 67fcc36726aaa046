// Positions from fixed sizes, margins and alignment.

#include "tests/ui/ui_fixture.h"

namespace ui_test {
namespace {

// want is the rectangle GetPos must return after layout, in window pixels.
struct LayoutCase {
  const char* name;
  const char* container;  // attributes-free container tag
  const char* children;   // child elements; the one named "t" is measured
  RECT want;
};

class LayoutTest : public UiTest, public ::testing::WithParamInterface<LayoutCase> {};

// Builds the skin from the container tag and children, lays it out with one paint, and compares
// t's rectangle. On failure it prints the rectangle actually found.
TEST_P(LayoutTest, PlacesTheControl) {
  const LayoutCase& c = GetParam();
  WriteSkin("layout.xml", std::string("<") + c.container + " name='root'>" + c.children + "</" +
                              c.container + ">");
  TestWindow* w = Open(u"layout.xml");
  Host(w)->PaintPending();
  ui::Control* t = w->FindControl(u"t");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GetPos(), c.want) << c.name << ": got " << t->GetPos().left << ","
                                 << t->GetPos().top << "," << t->GetPos().right << ","
                                 << t->GetPos().bottom;
}

// The window is 400 x 300.
const LayoutCase kCases[] = {
    {"fixed size at the top left", "Box", "<Control name='t' width='50' height='20'/>",
     {0, 0, 50, 20}},
    {"four-value margin", "Box", "<Control name='t' width='50' height='20' margin='10,5,0,0'/>",
     {10, 5, 60, 25}},
    {"three-value margin", "Box", "<Control name='t' width='50' height='20' margin='7,8,9'/>",
     {7, 8, 57, 28}},
    {"right and bottom with margins", "Box",
     "<Control name='t' width='50' height='20' halign='right' valign='bottom' margin='0,0,10,4'/>",
     {340, 276, 390, 296}},
    {"centred", "Box", "<Control name='t' width='100' height='50' halign='center' valign='center'/>",
     {150, 125, 250, 175}},
    {"stretched inside margins", "Box", "<Control name='t' margin='10,20,30,40'/>",
     {10, 20, 370, 260}},
    {"malformed margin is ignored", "Box", "<Control name='t' width='5' height='5' margin='1,x'/>",
     {0, 0, 5, 5}},
    {"row: after a fixed sibling", "HBox",
     "<Control width='100'/><Control name='t' width='50' height='30' margin='5,0,0,0'/>",
     {105, 0, 155, 30}},
    {"row: stretch takes the rest", "HBox",
     "<Control width='100' margin='0,0,20,0'/><Control name='t'/><Control width='80'/>",
     {120, 0, 320, 300}},
    {"row: hidden sibling takes no room", "HBox",
     "<Control width='100' visible='false'/><Control name='t' width='10' valign='bottom'/>",
     {0, 0, 10, 300}},
    {"row: vertical alignment", "HBox",
     "<Control name='t' width='10' height='100' valign='center'/>", {0, 100, 10, 200}},
    {"automatic row width: the shown children with their margins", "Box",
     "<HBox name='t' width='auto' height='40' halign='right' margin='0,0,60,0'>"
     "<Control width='40' margin='4,0,4,0'/><Control width='40' visible='false'/>"
     "<Control width='116' margin='4,0,4,0'/><Control/></HBox>",
     {168, 0, 340, 40}},
    {"automatic column height", "Box",
     "<VBox name='t' height='auto' width='50'><Control height='30' margin='0,5,0,5'/>"
     "<Control height='20'/></VBox>",
     {0, 0, 50, 60}},
    {"column: below a fixed sibling", "VBox",
     "<Control height='40' margin='0,0,0,10'/><Control name='t' height='20' width='60' "
     "halign='right'/>",
     {340, 50, 400, 70}},
    {"column: two stretches share", "VBox",
     "<Control height='100'/><Control/><Control name='t'/>", {0, 200, 400, 300}},
};

// Worked values for the 400 by 300 window: right and bottom gives left 400 - 10 - 50 = 340 and top
// 300 - 4 - 20 = 276. The automatic row width is 4+40+4 + 4+116+4 = 172, since the hidden child
// and the stretched child add nothing, so it ends at 400 - 60 = 340 and starts at 168. Two
// stretches share 300 - 100 = 200, so t gets 200 to 300.
INSTANTIATE_TEST_SUITE_P(Cases, LayoutTest, ::testing::ValuesIn(kCases));

// Widening a moves b to the new width, and hiding a lets b move back to x 0.
TEST_F(UiTest, ChangingSizeRelaysOutSiblings) {
  WriteSkin("row.xml", "<HBox><Control name='a' width='100'/><Control name='b' width='10'/></HBox>");
  TestWindow* w = Open(u"row.xml");
  Host(w)->PaintPending();
  ui::Control* a = w->FindControl(u"a");
  ui::Control* b = w->FindControl(u"b");
  EXPECT_EQ(b->GetPos().left, 100);
  a->SetFixedWidth(150);
  Host(w)->PaintPending();
  EXPECT_EQ(b->GetPos().left, 150);
  a->SetVisible(false);
  Host(w)->PaintPending();
  EXPECT_EQ(b->GetPos().left, 0);
}

// A child added after loading is laid out at its 30,40 margin inside pieces, which sits at 0,0,
// and its red fill is painted at (35,45).
TEST_F(UiTest, AddedChildIsLaidOutAndPainted) {
  WriteSkin("box.xml", "<Box name='root'><Box name='pieces' width='200' height='100'/></Box>");
  TestWindow* w = Open(u"box.xml");
  Host(w)->PaintPending();
  auto* box = ui::ControlCast<ui::Box>(w->FindControl(u"pieces"));
  auto* piece = new ui::Control;
  piece->SetFixedWidth(20);
  piece->SetFixedHeight(10);
  piece->SetMargin(RECT{30, 40, 0, 0});
  piece->SetBkColor(u"#FFFF0000");
  ASSERT_TRUE(box->Add(piece));
  Host(w)->PaintPending();
  EXPECT_EQ(piece->GetPos(), (RECT{30, 40, 50, 50}));
  EXPECT_EQ(Host(w)->Pixel(35, 45), 0xFFFF0000u);
}

}  // namespace
}  // namespace ui_test
