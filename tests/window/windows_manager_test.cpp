// The window registry: order, lookups, replacement, removal, the closing of
// disabled windows and lookups from other threads.

#include <atomic>
#include <thread>

#include "tests/window/window_fixture.h"

namespace window_test {
namespace {

using Table = std::map<std::u16string, std::list<std::u16string>>;

// Live windows come back sorted by id code unit by code unit, so "main" (a prefix) precedes
// "main_owner", and "secondary10" precedes "secondary2" because '1' (0x31) is below '2' (0x32).
TEST_F(WindowTest, LiveWindowsInCodeUnitOrderAndLookupsByExactId) {
  auto* owner = Open(new PlainWindow(u"main_owner"));
  auto* main = Open(new PlainWindow(u"main"));
  auto* s2 = Open(new PlainWindow(u"secondary2"));
  auto* s10 = Open(new PlainWindow(u"secondary10"));
  auto* mgr = qd_comp::WindowsManager::GetInstance();

  std::list<qd_comp::WindowEx*> expected{main, owner, s10, s2};
  EXPECT_EQ(mgr->LiveWindows(), expected);

  // Lookups match whole ids only: null, empty, another case, a prefix, a trailing space and a
  // shorter id that is a prefix of a real one all find nothing.
  struct Case {
    const char16_t* id;
    qd_comp::WindowEx* found;
  } cases[] = {
      {nullptr, nullptr}, {u"", nullptr},       {u"main", main},        {u"MAIN", nullptr},
      {u"mai", nullptr},  {u"main ", nullptr},  {u"secondary10", s10}, {u"secondary1", nullptr},
      {u"main_owner", owner},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mgr->FindWindowById(c.id), c.found)
        << (c.id ? text::Utf16ToUtf8(c.id) : std::string("(null)"));
  }
}

TEST_F(WindowTest, DestroyedWindowLeavesItsIdButTheClassKeyStays) {
  auto* w = Open(new PlainWindow(u"gone_soon"));
  auto* mgr = qd_comp::WindowsManager::GetInstance();
  ASSERT_EQ(mgr->FindWindowById(u"gone_soon"), w);
  w->Close(1);
  // Draining runs the queued close, so the window is gone before the lookup.
  m_ui.Drain();
  EXPECT_EQ(mgr->FindWindowById(u"gone_soon"), nullptr);
  // The snapshot still has the id as a key, now with an empty list.
  Table table = mgr->Snapshot();
  ASSERT_EQ(table.count(u"gone_soon"), 1u);
  EXPECT_TRUE(table[u"gone_soon"].empty());
}

TEST_F(WindowTest, SameIdReplacesAndOnlyTheRegisteredWindowErasesTheEntry) {
  auto* mgr = qd_comp::WindowsManager::GetInstance();
  bool firstGone = false;
  auto* first = Open(new PlainWindow(u"twin", nullptr, &firstGone));
  auto* second = Open(new PlainWindow(u"twin"));
  EXPECT_EQ(mgr->FindWindowById(u"twin"), second);

  // The replaced window goes first: the entry still names the live one.
  Host(first)->Destroy();
  EXPECT_TRUE(firstGone);
  EXPECT_EQ(mgr->FindWindowById(u"twin"), second);
  EXPECT_EQ(mgr->LiveWindows().size(), 1u);

  Host(second)->Destroy();
  EXPECT_EQ(mgr->FindWindowById(u"twin"), nullptr);
}

TEST_F(WindowTest, FailedCreationStaysFoundButIsNotLive) {
  auto* mgr = qd_comp::WindowsManager::GetInstance();
  // Host creation fails, so Create returns null.
  ui::SetWindowHostFactory([](ui::Window*, const ui::WindowCreateParams&) { return nullptr; });
  PlainWindow w(u"no_native");
  EXPECT_EQ(w.Create(nullptr, u"t", 0, 0), nullptr);
  // The window is still registered under its id even though it never got a native window.
  EXPECT_EQ(mgr->FindWindowById(u"no_native"), &w);
  EXPECT_TRUE(mgr->LiveWindows().empty());
}

TEST_F(WindowTest, WindowObjectDeletedWithoutItsNativeWindowLeavesNoEntry) {
  auto* mgr = qd_comp::WindowsManager::GetInstance();
  {
    ui::SetWindowHostFactory([](ui::Window*, const ui::WindowCreateParams&) { return nullptr; });
    PlainWindow w(u"short_lived");
    // The window lives on the stack, so its destructor runs at the end of this block and must drop
    // its entry.
    w.Create(nullptr, u"t", 0, 0);
  }
  EXPECT_EQ(mgr->FindWindowById(u"short_lived"), nullptr);
}

TEST_F(WindowTest, CloseOfADisabledWindowBringsItForwardInstead) {
  int closes = 0;
  auto* w = Open(new PlainWindow(u"modal_owner", &closes));
  // While the host is disabled, Close brings the window forward once instead of running OnClose.
  Host(w)->SetEnabled(false);
  w->Close(1);
  m_ui.Drain();
  EXPECT_EQ(closes, 0);
  EXPECT_EQ(Host(w)->ForegroundRequests(), 1);
  EXPECT_EQ(qd_comp::WindowsManager::GetInstance()->FindWindowById(u"modal_owner"), w);

  Host(w)->SetEnabled(true);
  w->Close(1);
  m_ui.Drain();
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(qd_comp::WindowsManager::GetInstance()->FindWindowById(u"modal_owner"), nullptr);
}

TEST_F(WindowTest, FocusLossTakesTheFocusFromTheFocusedControl) {
  auto* w = Open(new PlainWindow(u"focus"));
  auto* c = new ui::Control;
  w->GetRoot()->Add(c);
  int killed = 0;
  c->AttachKillFocus([&](ui::EventArgs*) {
    ++killed;
    return true;
  });
  w->SetFocus(c);
  // The kill-focus message reaches the focused control's handler once and leaves the window with
  // no focused control.
  Host(w)->Send(ui::msg::kKillFocus);
  EXPECT_EQ(killed, 1);
  EXPECT_EQ(w->GetFocus(), nullptr);
}

TEST(WindowsManagerThreads, LookupsFromAnotherThreadWhileTheUiThreadRegisters) {
  // Uses its own manager, not the process-wide one, so it needs no fixture.
  qd_comp::WindowsManager mgr;
  std::atomic<bool> stop{false};
  std::atomic<long> lookups{0};
  std::thread reader([&] {
    while (!stop.load()) {
      mgr.FindWindowById(u"secondary7");
      mgr.FindWindowById(u"main");
      ++lookups;
    }
  });
  auto* fake = reinterpret_cast<qd_comp::WindowEx*>(0x10);
  while (lookups.load() == 0) std::this_thread::yield();
  for (int i = 0; i < 20000; ++i) {
    // i % 50 cycles through the ids secondary0 to secondary49, so each of the 20000 rounds reuses
    // one of 50 ids, 400 times each.
    std::u16string id = u"secondary" + text::Utf8ToUtf16(std::to_string(i % 50));
    ASSERT_TRUE(mgr.AddWindow(fake, id, id));
    mgr.RemoveWindow(fake, id);
  }
  stop = true;
  reader.join();
  EXPECT_EQ(mgr.FindWindowById(u"secondary7"), nullptr);
  // Removal leaves the keys, so the snapshot holds exactly the 50 ids.
  EXPECT_EQ(mgr.Snapshot().size(), 50u);
}

}  // namespace
}  // namespace window_test
