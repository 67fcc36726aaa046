/*
 * Tests the nbase threading layer: FrameworkThread workers register a numeric id with
 * ThreadManager in Init and remove it in Cleanup, and PostTask reaches a thread only while its id
 * is registered. Delayed tasks and timers run on thread 0 under the test clock of UiThreadFixture,
 * which Advance moves forward in milliseconds. Weak callbacks and cancelable timers stop once
 * their owner or flag is gone, and one test runs a MessageLoop on the real clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include "platform/nbase/nbase.h"
#include "tests/support/test_support.h"

namespace {

// The destructor calls Stop, so a Worker going out of scope unregisters its id before the test's
// next step.
class Worker : public nbase::FrameworkThread {
 public:
  Worker(int id, const char* name) : nbase::FrameworkThread(name), m_id(id) {}
  ~Worker() override { Stop(); }

 protected:
  void Init() override { nbase::ThreadManager::RegisterThread(m_id); }
  void Cleanup() override { nbase::ThreadManager::UnregisterThread(); }

 private:
  int m_id;
};

// Runs a task on thread id and waits for it; false when it was dropped.
bool RunOn(int id, std::function<void()> fn) {
  // The promise is shared so the posted copy of the task keeps it alive; the caller waits at most
  // 5 s.
  auto done = std::make_shared<std::promise<void>>();
  auto f = done->get_future();
  if (!nbase::ThreadManager::PostTask(id, [fn, done] {
        fn();
        done->set_value();
      })) {
    return false;
  }
  return f.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

TEST(ThreadManager, WorkersRegisterTheirIdsAndUnknownIdsDropTasks) {
  Worker t1(1, "Global Misc Thread"), t2(2, "Global Misc Thread2"), t3(3, "Download Thread"),
      t5(5, "Report Thread");
  for (Worker* w : {&t1, &t2, &t3, &t5}) ASSERT_TRUE(w->Start());

  for (int id : {1, 2, 3, 5}) {
    int seen = -1;
    EXPECT_TRUE(RunOn(id, [&] { seen = nbase::ThreadManager::CurrentThreadId(); }));
    EXPECT_EQ(seen, id);
  }
  // Id 4 was never registered, so PostTask returns false and the task never runs.
  EXPECT_FALSE(nbase::ThreadManager::PostTask(4, [] { FAIL() << "no thread 4"; }));

  // Stopping runs Cleanup, so id 3 is unregistered at once and posts to it are refused, while 1, 2
  // and 5 keep running.
  t3.Stop();
  EXPECT_FALSE(nbase::ThreadManager::IsRegistered(3));
  EXPECT_FALSE(nbase::ThreadManager::PostTask(3, [] { FAIL() << "thread 3 stopped"; }));
  // The others keep working.
  EXPECT_TRUE(RunOn(5, [] {}));
}

TEST(ThreadManager, UnregisteredThreadCountsAsZero) {
  int seen = -1;
  std::thread([&] { seen = nbase::ThreadManager::CurrentThreadId(); }).join();
  EXPECT_EQ(seen, 0);
}

TEST(FrameworkThread, StopRunsWhatWasQueuedFirst) {
  Worker w(1, "Global Misc Thread");
  ASSERT_TRUE(w.Start());
  std::atomic<int> ran{0};
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  // Hold the thread so that the tasks are still queued when Stop comes.
  nbase::ThreadManager::PostTask(1, [opened] { opened.wait(); });
  // These ten queue behind the blocked first task; the opener frees it after 20 ms, while Stop is
  // already waiting, and all ten must still run.
  for (int i = 0; i < 10; ++i) nbase::ThreadManager::PostTask(1, [&] { ++ran; });
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.set_value();
  });
  w.Stop();
  opener.join();
  EXPECT_EQ(ran.load(), 10);
  EXPECT_FALSE(w.IsRunning());
}

// A worker that leaves its loop at the very moment another thread wakes or
// stops it: the loop must outlive every call made on it from outside (the
// sanitizer build of this suite reports a use after the loop's end).
TEST(FrameworkThread, StoppingWhileTheLoopEndsByItselfTouchesNoDeadLoop) {
  // 200 rounds widen the window in which PostQuit ends the loop while the poster thread posts to
  // it through its own shared_ptr; after Stop, message_loop() returns null.
  for (int round = 0; round < 200; ++round) {
    Worker w(7, "Racing Thread");
    ASSERT_TRUE(w.Start());
    std::shared_ptr<nbase::MessageLoop> loop = w.message_loop();
    ASSERT_TRUE(loop);
    std::atomic<bool> go{false};
    std::thread poster([&] {
      while (!go.load()) {
      }
      for (int i = 0; i < 20; ++i) loop->PostTask([] {});
    });
    nbase::ThreadManager::PostQuit(7);
    go = true;
    w.Stop();
    poster.join();
    EXPECT_FALSE(w.IsRunning());
    EXPECT_FALSE(w.message_loop());
  }
}

TEST(FrameworkThread, RunsOnTheCallingThreadUntilQuit) {
  struct Main : nbase::FrameworkThread {
    Main() : nbase::FrameworkThread("Application") {}
    std::vector<std::string> steps;
    void Init() override {
      steps.push_back("init");
      // Posts made in Init: the task before PostQuit runs, the one after it is dropped, and
      // cleanup follows, giving init, task, cleanup.
      nbase::ThreadManager::RegisterThread(0);
      nbase::ThreadManager::PostTask(0, [this] { steps.push_back("task"); });
      nbase::ThreadManager::PostQuit(0);
      nbase::ThreadManager::PostTask(0, [this] { steps.push_back("after quit"); });
    }
    void Cleanup() override {
      steps.push_back("cleanup");
      nbase::ThreadManager::UnregisterThread();
    }
  } main;
  main.RunOnCurrentThreadWithLoop(nbase::LoopType::kUI);
  EXPECT_EQ(main.steps, (std::vector<std::string>{"init", "task", "cleanup"}));
}

TEST(DelayedTasks, RunOnThreadZeroInDueOrderUnderTheTestClock) {
  vesk_test::UiThreadFixture ui;
  std::vector<int> order;
  // The two tasks due at 50 ms run in posting order; nothing runs at 49 ms, both at 50, and the
  // 800 ms task only after 750 more.
  nbase::ThreadManager::PostDelayedTask([&] { order.push_back(800); }, nbase::TimeDelta(800));
  nbase::ThreadManager::PostDelayedTask([&] { order.push_back(50); }, nbase::TimeDelta(50));
  nbase::ThreadManager::PostDelayedTask([&] { order.push_back(51); }, nbase::TimeDelta(50));
  ui.Drain();
  EXPECT_TRUE(order.empty());
  ui.Advance(49);
  EXPECT_TRUE(order.empty());
  ui.Advance(1);
  EXPECT_EQ(order, (std::vector<int>{50, 51}));
  ui.Advance(750);
  EXPECT_EQ(order, (std::vector<int>{50, 51, 800}));
}

TEST(DelayedTasks, PostedFromAWorkerRunOnThreadZero) {
  vesk_test::UiThreadFixture ui;
  int ranOn = -1;
  std::thread([&] {
    // Posted from a thread with no id, the task still runs on thread 0 when the UI clock advances.
    nbase::ThreadManager::PostDelayedTask(
        [&] { ranOn = nbase::ThreadManager::CurrentThreadId(); }, nbase::TimeDelta(10));
  }).join();
  ui.Advance(10);
  EXPECT_EQ(ranOn, 0);
}

TEST(WeakCallback, DroppedOnceTheOwnerIsGoneOrTheFlagIsReset) {
  int calls = 0;
  std::function<void()> cb;
  {
    nbase::SupportWeakCallback owner;
    cb = owner.ToWeakCallback([&] { ++calls; });
    cb();
    EXPECT_EQ(calls, 1);
  }
  cb();
  EXPECT_EQ(calls, 1);

  nbase::WeakCallbackFlag flag;
  auto bound = nbase::Bind(flag.GetWeakFlag(), [&](int n) { return n * 2; });
  EXPECT_EQ(bound(4), 8);
  // After Cancel the bound call returns the result type's default, 0 for int, instead of 8.
  flag.Cancel();
  EXPECT_EQ(bound(4), 0);
  // A callback bound after the reset works again.
  auto fresh = nbase::Bind(flag.GetWeakFlag(), [&] { ++calls; });
  fresh();
  EXPECT_EQ(calls, 2);
}

TEST(Timers, RepeatCountForeverAndCancelling) {
  vesk_test::UiThreadFixture ui;
  auto* timers = nbase::TimerManager::GetInstance();

  nbase::WeakCallbackFlag threeTimes, forever, selfCancel;
  int a = 0, b = 0, c = 0;
  ASSERT_TRUE(timers->AddCancelableTimer(threeTimes.GetWeakFlag(), [&] { ++a; }, 100, 3));
  ASSERT_TRUE(timers->AddCancelableTimer(forever.GetWeakFlag(), [&] { ++b; }, 30,
                                         nbase::TimerManager::REPEAT_FOREVER));
  ASSERT_TRUE(timers->AddCancelableTimer(selfCancel.GetWeakFlag(),
                                         [&] {
                                           if (++c == 2) selfCancel.Cancel();
                                         },
                                         10, nbase::TimerManager::REPEAT_FOREVER));
  // At 99 ms the 30 ms timer has fired at 30, 60 and 90; at 1099 ms it has fired 1099 / 30 = 36
  // times, the three-shot timer is done, and the self-cancelling one stopped at its second call.
  ui.Advance(99);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 3);
  ui.Advance(1000);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 36);
  EXPECT_EQ(c, 2);
  forever.Cancel();
  ui.Advance(1000);
  EXPECT_EQ(b, 36);
}

TEST(Timers, TimerOfADestroyedOwnerStops) {
  vesk_test::UiThreadFixture ui;
  int ticks = 0;
  auto owner = std::make_unique<nbase::SupportWeakCallback>();
  nbase::TimerManager::GetInstance()->AddCancelableTimer(
      owner->GetWeakFlag(), [&] { ++ticks; }, 60, nbase::TimerManager::REPEAT_FOREVER);
  // 120 ms at a 60 ms period gives two ticks; after the owner is destroyed, none follow.
  ui.Advance(120);
  EXPECT_EQ(ticks, 2);
  owner.reset();
  ui.Advance(600);
  EXPECT_EQ(ticks, 2);
}

TEST(MessageLoop, RealClockDelayedTaskWakesAWaitingLoop) {
  // Switches to the real clock so the delayed task must wake the loop already waiting in Run on
  // the other thread.
  nbase::Clock::UseReal();
  nbase::MessageLoop loop;
  std::thread runner([&] {
    nbase::ScopedMessageLoop current(&loop);
    loop.Run();
  });
  std::promise<void> done;
  loop.PostDelayedTask([&] { done.set_value(); }, nbase::TimeDelta(20));
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  loop.Quit();
  runner.join();
}

}  // namespace
