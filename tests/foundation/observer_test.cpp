/*
 * Checks that JSDataObserver only queues each notify and delivers it later, on the thread that
 * called notify, to every listener attached to that event in attach order. Recorder writes
 * "name:type:data" into a vector the test owns and can run a hook during its own delivery, so
 * tests can change subscriptions mid-walk. Under UiThreadFixture nothing is delivered until Drain
 * runs the queued work, so the log is read only after it.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/observer/JSDataObserver.h"
#include "platform/nbase/thread.h"
#include "tests/support/test_support.h"

namespace {

// The log vector is not owned; each test declares it before its recorders so it outlives them.
struct Recorder : Listener {
  explicit Recorder(std::string n, std::vector<std::string>* log) : name(std::move(n)), log(log) {}
  void OnNotify(std::string type, std::string data) override {
    log->push_back(name + ":" + type + ":" + data);
    // The hook runs after this listener's line is logged, so any subscription change it makes
    // shows only in later entries.
    if (onCall) onCall();
  }
  std::string name;
  std::vector<std::string>* log;
  std::function<void()> onCall;
};

TEST(EventHub, DeliversLaterOnTheNotifyingThreadInAttachOrder) {
  vesk_test::UiThreadFixture ui;
  JSDataObserver hub;
  std::vector<std::string> log;
  Recorder a("a", &log), b("b", &log);
  hub.attach(JsEventName::kStatic2StaticPaperPrepare, &a);
  hub.attach(JsEventName::kStatic2StaticPaperPrepare, &b);

  hub.notify(JsEventName::kStatic2StaticPaperPrepare, "1");
  hub.notify(JsEventName::kStatic2StaticPaperPrepare, "2");
  EXPECT_TRUE(log.empty()) << "notify never calls a listener itself";
  ui.Drain();
  EXPECT_EQ(log, (std::vector<std::string>{
                     "a:onStatic2StaticPaperPrepare:1", "b:onStatic2StaticPaperPrepare:1",
                     "a:onStatic2StaticPaperPrepare:2", "b:onStatic2StaticPaperPrepare:2"}));
}

TEST(EventHub, DoubleAttachCallsTwiceAndOneDetachRemovesBoth) {
  vesk_test::UiThreadFixture ui;
  JSDataObserver hub;
  std::vector<std::string> log;
  Recorder a("a", &log), b("b", &log);
  hub.attach(JsEventName::kExitProgram, &a);
  hub.attach(JsEventName::kExitProgram, &a);
  hub.notify(JsEventName::kExitProgram, "");
  ui.Drain();
  EXPECT_EQ(log.size(), 2u);

  hub.detach(JsEventName::kExitProgram, &b);  // not subscribed: changes nothing
  hub.notify(JsEventName::kExitProgram, "");
  ui.Drain();
  EXPECT_EQ(log.size(), 4u);

  hub.detach(JsEventName::kExitProgram, &a);
  hub.notify(JsEventName::kExitProgram, "");
  // An event nobody is attached to delivers nothing and fails nothing.
  hub.notify("noSubscribers", "");
  ui.Drain();
  EXPECT_EQ(log.size(), 4u);
}

TEST(EventHub, ListenerDetachedDuringADeliveryIsNotCalledAfterwards) {
  vesk_test::UiThreadFixture ui;
  JSDataObserver hub;
  std::vector<std::string> log;
  Recorder a("a", &log), b("b", &log), c("c", &log), late("late", &log);
  const std::string ev = JsEventName::kStatic2DynamicPaperPrepare;
  hub.attach(ev, &a);
  hub.attach(ev, &b);
  hub.attach(ev, &c);
  // a detaches b, detaches itself and attaches another listener mid-walk.
  a.onCall = [&] {
    hub.detach(ev, &b);
    hub.detach(ev, &a);
    hub.attach(ev, &late);
  };
  hub.notify(ev, "x");
  ui.Drain();
  // b, detached before its turn, is skipped, and late, attached during the walk, is not called for
  // this notify.
  EXPECT_EQ(log, (std::vector<std::string>{"a:" + ev + ":x", "c:" + ev + ":x"}));

  log.clear();
  hub.notify(ev, "y");
  ui.Drain();
  // A listener attached mid-walk joins at the end of the list, after c.
  EXPECT_EQ(log, (std::vector<std::string>{"c:" + ev + ":y", "late:" + ev + ":y"}));
}

// Without UiThreadFixture, delivery has to come from the worker that called notify.
TEST(EventHub, DeliveryRunsOnTheWorkerThatNotified) {
  JSDataObserver hub;
  struct ThreadRecorder : Listener {
    std::promise<std::thread::id> seen;
    void OnNotify(std::string, std::string) override { seen.set_value(std::this_thread::get_id()); }
  } listener;
  hub.attach("ev", &listener);

  struct Worker : nbase::FrameworkThread {
    Worker() : nbase::FrameworkThread("Report Thread") {}
    // worker is declared last, so it is destroyed first and its thread stops before listener and
    // hub go away.
    ~Worker() override { Stop(); }
    // Registering under id 5 is what lets PostTask(5, ...) reach this thread.
    void Init() override { nbase::ThreadManager::RegisterThread(5); }
    void Cleanup() override { nbase::ThreadManager::UnregisterThread(); }
  } worker;
  ASSERT_TRUE(worker.Start());
  std::promise<std::thread::id> workerId;
  nbase::ThreadManager::PostTask(5, [&] {
    workerId.set_value(std::this_thread::get_id());
    hub.notify("ev", "");
  });
  auto seen = listener.seen.get_future();
  // A bounded wait turns a missing delivery into a failure instead of a hang.
  ASSERT_EQ(seen.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(seen.get(), workerId.get_future().get());
}

}  // namespace
