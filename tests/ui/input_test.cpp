// Hit-testing, mouse routing, clicks bubbling to the root, focus.

#include "tests/ui/ui_fixture.h"

namespace ui_test {
namespace {

// A root box over the whole window, a background control, a button on it and
// a label without mouse input inside a box.
const char* kSkin = R"(
  <Box name="root">
    <Control name="bk"/>
    <Button name="btn" width="100" height="40" margin="10,10,0,0"/>
    <Box name="panel" width="100" height="100" margin="200,100,0,0">
      <Label name="passive" width="50" height="50" mouse="false"/>
    </Box>
  </Box>)";

// SetUp records every button-down on the five named controls as a name and sender pair. It also
// records every click that bubbles up to the root. The handlers return true so delivery is not
// stopped. The button spans x 10 to 110 and y 10 to 50, and the panel x 200 to 300 and y 100 to
// 200. (300,250) hits only the background.
class InputTest : public UiTest {
 protected:
  void SetUp() override {
    WriteSkin("input.xml", kSkin);
    w = Open(u"input.xml");
    Host(w)->PaintPending();
    for (const char16_t* name : {u"root", u"bk", u"btn", u"panel", u"passive"}) {
      ui::Control* c = w->FindControl(name);
      ASSERT_NE(c, nullptr);
      std::u16string n = name;
      c->AttachButtonDown([this, n](ui::EventArgs* a) {
        downs.push_back({n, a->pSender});
        return true;
      });
    }
    w->GetRoot()->AttachBubbledEvent(ui::kEventClick, [this](ui::EventArgs* a) {
      clicks.push_back(a->pSender);
      return true;
    });
  }
  TestWindow* w = nullptr;
  std::vector<std::pair<std::u16string, ui::Control*>> downs;
  std::vector<ui::Control*> clicks;
};

// Exactly one down is recorded, so the press is not repeated on the button's parents, while the
// click does reach the root with the button as sender.
TEST_F(InputTest, ClickBubblesToTheRootWithTheButtonAsSender) {
  ui::Control* btn = w->FindControl(u"btn");
  Click(w, 20, 20);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0].first, u"btn");
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0], btn);
}

// The press starts on the button but the release lands on the background, so no click is raised.
TEST_F(InputTest, ReleaseOutsideTheButtonIsNoClick) {
  Host(w)->Send(ui::msg::kLButtonDown, 0, ui::LParamFromPoint(20, 20));
  Host(w)->Send(ui::msg::kMouseMove, 0, ui::LParamFromPoint(300, 250));
  Host(w)->Send(ui::msg::kLButtonUp, 0, ui::LParamFromPoint(300, 250));
  EXPECT_TRUE(clicks.empty());
}

// The button's own click handler returns false, and the root's bubbled handler then never runs.
TEST_F(InputTest, HandlerReturningFalseStopsTheBubbling) {
  w->FindControl(u"btn")->AttachClick([](ui::EventArgs*) { return false; });
  Click(w, 20, 20);
  EXPECT_TRUE(clicks.empty());
}

// Each change makes the press at (20,20) fall through to bk, which lies under the button.
TEST_F(InputTest, HiddenOrDisabledControlGetsNoMouseInput) {
  struct Case {
    const char* what;
    std::function<void(ui::Control*)> change;
  } cases[] = {
      {"hidden", [](ui::Control* c) { c->SetVisible(false); }},
      {"fade-hidden", [](ui::Control* c) { c->SetFadeVisible(false); }},
      {"disabled", [](ui::Control* c) { c->SetEnabled(false); }},
  };
  for (const auto& c : cases) {
    ui::Control* btn = w->FindControl(u"btn");
    c.change(btn);
    downs.clear();
    clicks.clear();
    Click(w, 20, 20);
    ASSERT_EQ(downs.size(), 1u) << c.what;
    EXPECT_EQ(downs[0].first, u"bk") << c.what << ": the control below gets it";
    EXPECT_TRUE(clicks.empty()) << c.what;
    // Restores the button so the next case starts from a visible, enabled control.
    btn->SetVisible(true);
    btn->SetEnabled(true);
  }
}

// Hiding the button after the press means the release calls no button-up handler and raises no
// click.
TEST_F(InputTest, ControlHiddenBetweenPressAndReleaseGetsNoRelease) {
  ui::Control* btn = w->FindControl(u"btn");
  int ups = 0;
  btn->AttachButtonUp([&](ui::EventArgs*) {
    ++ups;
    return true;
  });
  Host(w)->Send(ui::msg::kLButtonDown, 0, ui::LParamFromPoint(20, 20));
  btn->SetVisible(false);
  Host(w)->Send(ui::msg::kLButtonUp, 0, ui::LParamFromPoint(20, 20));
  EXPECT_EQ(ups, 0);
  EXPECT_TRUE(clicks.empty());
}

// passive has mouse input off, so the press at (210,110) is given to panel, which holds it.
TEST_F(InputTest, ControlWithoutMouseInputPassesToItsParent) {
  Click(w, 210, 110);  // on "passive", inside "panel"
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0].first, u"panel");
}

// The child's own visible flag stays set while IsVisible reports false because its parent is
// hidden. The press then reaches bk.
TEST_F(InputTest, HiddenParentHidesTheChild) {
  ui::Control* passive = w->FindControl(u"passive");
  EXPECT_TRUE(passive->IsVisible());
  w->FindControl(u"panel")->SetVisible(false);
  EXPECT_TRUE(passive->IsInternVisible());
  EXPECT_FALSE(passive->IsVisible());
  Click(w, 210, 110);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0].first, u"bk");
}

// With child mouse input off on panel, the press stays on panel even though passive now accepts
// the mouse.
TEST_F(InputTest, MouseChildFalseKeepsEventsOnTheBox) {
  auto* panel = ui::ControlCast<ui::Box>(w->FindControl(u"panel"));
  ui::Control* passive = w->FindControl(u"passive");
  passive->SetMouseEnabled(true);
  panel->SetMouseChildEnabled(false);
  Click(w, 210, 110);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0].first, u"panel");
}

// A click focuses the button. The window's kill-focus message then raises kill focus on it and
// clears the focus. The second kill focus comes from focus moving to the background.
TEST_F(InputTest, KillFocusReachesTheFocusedControl) {
  ui::Control* btn = w->FindControl(u"btn");
  int kills = 0;
  btn->AttachKillFocus([&](ui::EventArgs* a) {
    EXPECT_EQ(a->pSender, btn);
    ++kills;
    return true;
  });
  Click(w, 20, 20);
  EXPECT_EQ(w->GetFocus(), btn);
  Host(w)->Send(ui::msg::kKillFocus);
  EXPECT_EQ(kills, 1);
  EXPECT_EQ(w->GetFocus(), nullptr);
  Click(w, 20, 20);
  Click(w, 300, 250);  // focus moves to the background
  EXPECT_EQ(kills, 2);
}

// Only the key sent while the button is focused arrives. The one before any focus and the one
// after kill focus are not delivered.
TEST_F(InputTest, KeysGoToTheFocusedControl) {
  ui::Control* btn = w->FindControl(u"btn");
  std::vector<WPARAM> keys;
  btn->AttachEvent(ui::kEventKeyDown, [&](ui::EventArgs* a) {
    keys.push_back(a->wParam);
    return true;
  });
  Host(w)->Send(ui::msg::kKeyDown, 0x41, 1);  // nothing focused yet
  Click(w, 20, 20);
  Host(w)->Send(ui::msg::kKeyDown, 0x42, 1);
  Host(w)->Send(ui::msg::kKillFocus);
  Host(w)->Send(ui::msg::kKeyDown, 0x43, 1);
  EXPECT_EQ(keys, (std::vector<WPARAM>{0x42}));
}

// Hovering the button shows the hand cursor, and moving to the background brings the arrow back.
TEST_F(InputTest, HoverSetsTheControlsCursor) {
  Host(w)->Send(ui::msg::kMouseMove, 0, ui::LParamFromPoint(20, 20));
  EXPECT_EQ(Host(w)->GetCursor(), ui::Cursor::kHand);
  Host(w)->Send(ui::msg::kMouseMove, 0, ui::LParamFromPoint(300, 250));
  EXPECT_EQ(Host(w)->GetCursor(), ui::Cursor::kArrow);
}

TEST_F(InputTest, ClickHandlerMayEmptyTheBoxHoldingItsSender) {
  // The pieces are destroyed after the event, not under the handler's feet.
  auto* panel = ui::ControlCast<ui::Box>(w->FindControl(u"panel"));
  // The inner button lands at panel's top-left, x 200 to 220 and y 100 to 120, so the click at
  // (205,105) hits it.
  auto* inner = new ui::Button;
  inner->SetFixedWidth(20);
  inner->SetFixedHeight(20);
  ASSERT_TRUE(panel->Add(inner));
  Host(w)->PaintPending();
  inner->AttachClick([panel](ui::EventArgs*) {
    panel->RemoveAll();
    return true;
  });
  Click(w, 205, 105);
  EXPECT_EQ(panel->GetCount(), 0u);
  ASSERT_EQ(clicks.size(), 0u) << "the removed sender no longer bubbles into the tree";
}

// Counted raises the shared counter in its destructor. With delayed destruction off, both children
// are destroyed inside RemoveAll.
TEST_F(InputTest, RemoveAllWithoutDelayedDestructionDestroysAtOnce) {
  struct Counted : ui::Control {
    explicit Counted(int* n) : n(n) {}
    ~Counted() override { ++*n; }
    int* n;
  };
  int gone = 0;
  auto* panel = ui::ControlCast<ui::Box>(w->FindControl(u"panel"));
  panel->SetDelayedDestroy(false);
  panel->Add(new Counted(&gone));
  panel->Add(new Counted(&gone));
  panel->RemoveAll();
  EXPECT_EQ(gone, 2);
  EXPECT_EQ(panel->GetCount(), 0u);
}

}  // namespace
}  // namespace ui_test
