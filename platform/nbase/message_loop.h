#pragma once
// Task queues. Every framework thread runs one MessageLoop; the main thread's
// is the UI loop, into which the window system feeds its events through a
// MessagePumpSource.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <queue>
#include <vector>

#include "platform/nbase/clock.h"

namespace nbase {

using Closure = std::function<void()>;

enum class LoopType {
  kDefault,  // tasks only
  kUI,       // tasks plus the window system's events
};

// The seam through which the window system joins the UI loop.
class MessagePumpSource {
 public:
  virtual ~MessagePumpSource() = default;
  // Handles the window-system events that are pending; true when any were.
  virtual bool DispatchPending() = 0;
  // Once per loop turn, after tasks and events, before the loop waits.
  virtual void OnIdle() {}
  // Blocks until an event arrives, Wakeup() was called (since the last Wait
  // returned), or the timeout passes; no timeout means no limit.
  virtual void Wait(std::optional<TimeDelta> timeout) = 0;
  // Any thread: makes the current or the next Wait return.
  virtual void Wakeup() = 0;
};

class MessageLoop {
 public:
  explicit MessageLoop(LoopType type = LoopType::kDefault);
  ~MessageLoop();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // The loop that runs (or was made current) on the calling thread.
  static MessageLoop* Current();

  LoopType type() const { return m_type; }

  // Any thread.
  void PostTask(Closure task);
  void PostDelayedTask(Closure task, TimeDelta delay);
  // Ends Run() once the tasks queued before this call have run.
  void Quit();

  // Runs until Quit(); the loop is current on this thread meanwhile.
  void Run();
  // Runs every task that is ready now (immediate ones, due delayed ones, and
  // those they post), and pending window events, without waiting. True when
  // anything ran. Meant for tests and for draining before shut-down.
  bool RunUntilIdle();

  // When the earliest delayed task is due, if there is one.
  std::optional<TimeTicks> NextDelayedDue();

  // UI loops only; the source must outlive its use by the loop.
  void SetPumpSource(MessagePumpSource* source);
  MessagePumpSource* pump_source() const { return m_source; }

  // Wakes a waiting loop (the clock does this when it is moved by hand).
  void Wakeup();

 private:
  struct Task {
    Closure fn;
    bool quit = false;
  };
  struct DelayedTask {
    TimeTicks due;
    uint64_t seq;
    Closure fn;
    bool operator>(const DelayedTask& o) const {
      return due != o.due ? due > o.due : seq > o.seq;
    }
  };

  // One pass over what is ready; sets quit when the quit marker was reached.
  bool RunReadyTasks(bool* quit);
  bool RunDueDelayedTasks();
  std::optional<TimeDelta> TimeToNextDelayed();
  void WaitForWork();

  const LoopType m_type;
  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::deque<Task> m_tasks;
  std::priority_queue<DelayedTask, std::vector<DelayedTask>, std::greater<DelayedTask>> m_delayed;
  uint64_t m_nextSeq = 0;
  bool m_wake = false;
  MessagePumpSource* m_source = nullptr;
};

// Makes a loop current on the calling thread for the scope's lifetime, so the
// thread can register itself and run the loop by hand (tests).
class ScopedMessageLoop {
 public:
  explicit ScopedMessageLoop(MessageLoop* loop);
  ~ScopedMessageLoop();

 private:
  MessageLoop* m_previous;
};

}  // namespace nbase
