// The quit request and its retries while browsers live, the message
// dispatcher's work steps, and the drop-target table of this build.

#include <memory>

#include "tests/window/window_fixture.h"

namespace window_test {
namespace {

class QuitTest : public ::testing::Test {
 protected:
  QuitTest() {
    qd_comp::CefManager::SetQuitForTesting([this](int code) { quits.push_back(code); });
  }
  ~QuitTest() override {
    while (mgr->BrowserCount() > 0) mgr->DecrementBrowserCount();
    m_ui.Drain();
    qd_comp::CefManager::SetQuitForTesting(nullptr);
  }
  vesk_test::UiThreadFixture m_ui;
  qd_comp::CefManager* mgr = qd_comp::CefManager::GetInstance();
  std::vector<int> quits;
};

TEST_F(QuitTest, WithoutBrowsersTheQuitComesOnTheNextPassNotInsideTheCaller) {
  mgr->PostQuitMessage(0);
  EXPECT_TRUE(quits.empty());
  m_ui.Drain();
  EXPECT_EQ(quits, std::vector<int>{0});
}

// The quit hook's codes are collected so ended passes can be checked. At 0 ms a browser is alive,
// so the request retries at 500 and 1000 ms. The browser goes at 1200 ms, and the 1500 ms retry
// calls the hook with the original 7. After that the chain stops, and 5 s more add nothing.
TEST_F(QuitTest, RetriesEvery500msWhileABrowserLivesKeepingTheCode) {
  mgr->IncrementBrowserCount();
  mgr->PostQuitMessage(7);
  m_ui.Drain();
  m_ui.Advance(499);
  EXPECT_TRUE(quits.empty());
  m_ui.Advance(1);  // 0.5 s: still alive, asks again
  m_ui.Advance(500);  // 1.0 s
  EXPECT_TRUE(quits.empty());
  m_ui.Advance(200);  // the browser closes at 1.2 s
  mgr->DecrementBrowserCount();
  m_ui.Advance(299);
  EXPECT_TRUE(quits.empty());
  m_ui.Advance(1);  // 1.5 s
  EXPECT_EQ(quits, std::vector<int>{7});
  m_ui.Advance(5000);
  EXPECT_EQ(quits.size(), 1u) << "the chain ends with its quit";
}

// Trace of the two chains: the first checks at 0, 500 and 1000 ms, the second at 250, 750 and 1250
// ms. The browser goes at 850 ms, so the first quits at 1000 with 0 and the second at 1250 with 3,
// each keeping its own code.
TEST_F(QuitTest, TwoRequestsMakeTwoIndependentChains) {
  mgr->IncrementBrowserCount();
  mgr->PostQuitMessage(0);
  m_ui.Advance(250);
  mgr->PostQuitMessage(3);
  m_ui.Advance(600);
  EXPECT_TRUE(quits.empty());
  mgr->DecrementBrowserCount();
  m_ui.Advance(500);
  EXPECT_EQ(quits, (std::vector<int>{0, 3}));
}

// With no thread registered as 0, the request never reaches the hook, not even later.
TEST(QuitWithoutUiThread, RequestIsDroppedSilently) {
  std::vector<int> quits;
  qd_comp::CefManager::SetQuitForTesting([&](int code) { quits.push_back(code); });
  ASSERT_FALSE(nbase::ThreadManager::IsRegistered(0));
  qd_comp::CefManager::GetInstance()->PostQuitMessage(0);
  qd_comp::CefManager::SetQuitForTesting(nullptr);
  EXPECT_TRUE(quits.empty());
}

// The quit is posted before Run, so Run must return on it. The watchdog reposts itself and forces
// Quit only on its 100th hop, setting forced, which the test expects to stay false.
TEST(QuitEndsTheLoop, UiLoopRunEndsOnTheQuitRequest) {
  vesk_test::UiThreadFixture ui;
  qd_comp::CefManager::GetInstance()->PostQuitMessage(0);
  // A watchdog a long way behind the quit, so a missing quit fails rather
  // than hangs.
  auto forced = std::make_shared<bool>(false);
  auto hops = std::make_shared<int>(100);
  auto watchdog = std::make_shared<std::function<void()>>();
  *watchdog = [&ui, forced, hops, w = std::weak_ptr<std::function<void()>>(watchdog)] {
    if (--*hops == 0) {
      *forced = true;
      ui.loop().Quit();
      return;
    }
    // Once watchdog is reset, lock fails and the hop chain stops.
    if (auto self = w.lock()) ui.loop().PostTask([self] { (*self)(); });
  };
  ui.loop().PostTask([watchdog] { (*watchdog)(); });
  ui.loop().Run();
  EXPECT_FALSE(*forced);
  watchdog.reset();
}

// waiting is what the peek hook reports (a message still queued); expectPeek and expectWork say
// whether this Dispatch should call the peek and work hooks.
struct DispatchCase {
  const char* what;
  UINT message;
  bool waiting;
  bool expectPeek;
  bool expectWork;
};

// The hooks run in the order deliver, peek, work. Read down the table: a timer makes Dispatch
// peek. Work runs only when a peek finds the queue empty. After a work step, mouse and paint
// messages do not peek until a timer comes again.
TEST(CefMessageLoopDispatcher, WorkRunsOnlyWhenTheQueueDrainedAndSomethingNewCame) {
  int peeks = 0;
  int work = 0;
  int delivered = 0;
  bool waiting = false;
  qd_comp::CefMessageLoopDispatcher d(qd_comp::PumpHooks{
      [&](const qd_comp::PumpMessage&) { ++delivered; },
      [&] {
        ++peeks;
        return waiting;
      },
      [&] { ++work; }});
  // These are the Windows values of WM_TIMER, WM_PAINT, WM_MOUSEMOVE and WM_NCMOUSEMOVE.
  constexpr UINT kTimer = 0x0113, kPaint = 0x000F, kMouseMove = 0x0200, kNcMouseMove = 0x00A0;
  const DispatchCase steps[] = {
      // Any flag state to start with: a message with one waiting leaves it set.
      {"timer, queue not empty", kTimer, true, true, false},
      {"paint while work pending, queue empty", kPaint, false, true, true},
      {"mouse move right after a work step", kMouseMove, false, false, false},
      {"nc mouse move, still nothing new", kNcMouseMove, true, false, false},
      {"paint, still nothing new", kPaint, false, false, false},
      {"timer with a message waiting", kTimer, true, true, false},
      {"mouse move: the timer left work pending", kMouseMove, true, true, false},
      {"timer, queue empty", kTimer, false, true, true},
  };
  for (const DispatchCase& c : steps) {
    const int peeksBefore = peeks;
    const int workBefore = work;
    // Set before Dispatch, so the peek hook answers with this step's queue state.
    waiting = c.waiting;
    EXPECT_TRUE(d.Dispatch(qd_comp::PumpMessage{nullptr, c.message, 0, 0})) << c.what;
    EXPECT_EQ(peeks - peeksBefore, c.expectPeek ? 1 : 0) << c.what;
    EXPECT_EQ(work - workBefore, c.expectWork ? 1 : 0) << c.what;
  }
  // Eight is the number of table steps: Dispatch delivers every message, whatever the flags.
  EXPECT_EQ(delivered, 8) << "every message is delivered first";
}

// The singleton reports windowed rendering, not off-screen, and counts no browser.
TEST(CefManager, StartsWithNoBrowserAndTheWindowedControl) {
  auto* mgr = qd_comp::CefManager::GetInstance();
  EXPECT_FALSE(mgr->IsEnableOffScreenRender());
  EXPECT_FALSE(mgr->IsStopped());
  EXPECT_EQ(mgr->BrowserCount(), 0);
}

}  // namespace
}  // namespace window_test
