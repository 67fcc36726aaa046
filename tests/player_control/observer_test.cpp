// The observer's table: registration order, repeats, removal of every
// occurrence, changes made from inside a dispatch, and removal on one thread
// while another thread dispatches.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ui_components/player_control/AdPlayerObserver.h"

namespace {

using qd_comp::PlayerListener;
using qd_comp::PlayerObserver;

// Writes "name:code,arg1,arg2,extra" into a shared log, then runs its hook.
class Recording : public PlayerListener {
 public:
  Recording(std::string name, std::vector<std::string>* log) : m_name(std::move(name)), m_log(log) {}
  void notify(void* context, int code, int arg1, int arg2, int extra) override {
    m_log->push_back(m_name + ":" + std::to_string(code) + "," + std::to_string(arg1) + "," +
                     std::to_string(arg2) + "," + std::to_string(extra));
    lastContext = context;
    if (hook) hook();
  }
  std::function<void()> hook;
  void* lastContext = nullptr;

 private:
  std::string m_name;
  std::vector<std::string>* m_log;
};

class ObserverTest : public ::testing::Test {
 protected:
  PlayerObserver m_observer;
  std::vector<std::string> m_log;
  Recording m_a{"a", &m_log};
  Recording m_b{"b", &m_log};
  Recording m_c{"c", &m_log};
};

TEST_F(ObserverTest, DispatchReachesTheCodesListenersInRegistrationOrderWithRepeats) {
  m_observer.AddListener(1, &m_b);
  m_observer.AddListener(1, &m_a);
  m_observer.AddListener(1, &m_b);  // a second time: called twice
  m_observer.AddListener(2, &m_c);
  int context = 0;
  m_observer.Dispatch(&context, 1, 7, 8, 9);
  m_observer.Dispatch(nullptr, 3, 0, 0, 0);  // nobody listens
  EXPECT_EQ(m_log, (std::vector<std::string>{"b:1,7,8,9", "a:1,7,8,9", "b:1,7,8,9"}));
  EXPECT_EQ(m_a.lastContext, &context);
  EXPECT_EQ(m_c.lastContext, nullptr);
}

TEST_F(ObserverTest, RemoveTakesEveryOccurrenceAndOnlyOfThatCode) {
  m_observer.AddListener(1, &m_a);
  m_observer.AddListener(1, &m_b);
  m_observer.AddListener(1, &m_a);
  m_observer.AddListener(2, &m_a);
  m_observer.RemoveListener(1, &m_a);
  m_observer.RemoveListener(1, &m_c);  // never added: nothing changes
  m_observer.RemoveListener(5, &m_a);  // code without an entry
  m_observer.Dispatch(nullptr, 1, 0, 0, 0);
  m_observer.Dispatch(nullptr, 2, 0, 0, 0);
  EXPECT_EQ(m_log, (std::vector<std::string>{"b:1,0,0,0", "a:2,0,0,0"}));

  // The last listener gone, the code is silent; adding again works.
  m_log.clear();
  m_observer.RemoveListener(1, &m_b);
  m_observer.Dispatch(nullptr, 1, 0, 0, 0);
  EXPECT_TRUE(m_log.empty());
  m_observer.AddListener(1, &m_c);
  m_observer.Dispatch(nullptr, 1, 0, 0, 0);
  EXPECT_EQ(m_log, (std::vector<std::string>{"c:1,0,0,0"}));
}

TEST_F(ObserverTest, NullListenerIsSkipped) {
  m_observer.AddListener(1, nullptr);
  m_observer.AddListener(1, &m_a);
  m_observer.Dispatch(nullptr, 1, 0, 0, 0);
  EXPECT_EQ(m_log, (std::vector<std::string>{"a:1,0,0,0"}));
}

TEST_F(ObserverTest, ListenerMayRemoveItselfDuringDispatch) {
  m_observer.AddListener(1, &m_a);
  m_observer.AddListener(1, &m_b);
  m_observer.AddListener(1, &m_a);
  m_a.hook = [&] { m_observer.RemoveListener(1, &m_a); };
  m_observer.Dispatch(nullptr, 1, 0, 0, 0);
  // Its own second place was removed with it; the others go on.
  EXPECT_EQ(m_log, (std::vector<std::string>{"a:1,0,0,0", "b:1,0,0,0"}));
  m_log.clear();
  m_observer.Dispatch(nullptr, 1, 0, 0, 0);
  EXPECT_EQ(m_log, (std::vector<std::string>{"b:1,0,0,0"}));
}

TEST_F(ObserverTest, ListenerRemovedByAnEarlierOneIsNotCalledAnyMore) {
  m_observer.AddListener(1, &m_a);
  m_observer.AddListener(1, &m_b);
  m_a.hook = [&] { m_observer.RemoveListener(1, &m_b); };
  m_observer.Dispatch(nullptr, 1, 0, 0, 0);
  EXPECT_EQ(m_log, (std::vector<std::string>{"a:1,0,0,0"}));
}

TEST_F(ObserverTest, ListenerAddedDuringDispatchHearsTheNextMessage) {
  m_observer.AddListener(1, &m_a);
  m_a.hook = [&] {
    m_observer.AddListener(1, &m_c);
    m_a.hook = nullptr;
  };
  m_observer.Dispatch(nullptr, 1, 1, 0, 0);
  m_observer.Dispatch(nullptr, 1, 2, 0, 0);
  EXPECT_EQ(m_log, (std::vector<std::string>{"a:1,1,0,0", "a:1,2,0,0", "c:1,2,0,0"}));
}

TEST_F(ObserverTest, DispatchFromInsideACallReachesTheListenersAgain) {
  m_observer.AddListener(1, &m_a);
  m_observer.AddListener(2, &m_b);
  m_a.hook = [&] { m_observer.Dispatch(nullptr, 2, 0, 0, 0); };
  m_observer.Dispatch(nullptr, 1, 0, 0, 0);
  EXPECT_EQ(m_log, (std::vector<std::string>{"a:1,0,0,0", "b:2,0,0,0"}));
}

// A listener that checks, inside every call, that whoever removed it has not
// yet been told the removal is done.
class Guarded : public PlayerListener {
 public:
  void notify(void*, int, int, int, int) override {
    if (removed.load()) lateCalls.fetch_add(1);
    std::this_thread::yield();
    if (removed.load()) lateCalls.fetch_add(1);
    calls.fetch_add(1);
  }
  std::atomic<bool> removed{false};
  std::atomic<int> lateCalls{0};
  std::atomic<int> calls{0};
};

TEST(ObserverThreadsTest, OnceRemoveReturnsNoCallOnAnotherThreadIsUnderWay) {
  PlayerObserver observer;
  std::atomic<bool> stop{false};
  std::thread player([&] {
    while (!stop.load()) observer.Dispatch(nullptr, 200, 3, 0, 0);
  });
  int late = 0;
  for (int round = 0; round < 300; ++round) {
    Guarded listener;
    observer.AddListener(200, &listener);
    observer.AddListener(200, &listener);
    while (listener.calls.load() == 0) std::this_thread::yield();
    observer.RemoveListener(200, &listener);
    listener.removed = true;
    // Dispatches keep going; none may reach the listener any more.
    const int seen = listener.calls.load();
    for (int i = 0; i < 50; ++i) std::this_thread::yield();
    EXPECT_EQ(listener.calls.load(), seen);
    late += listener.lateCalls.load();
  }
  stop = true;
  player.join();
  EXPECT_EQ(late, 0);
}

}  // namespace
