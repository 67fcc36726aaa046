/*
 * Implements per-thread message loops, each with a queue of immediate tasks, a queue of delayed
 * tasks and an optional pump source, together with the process clock that delayed tasks read. Any
 * thread posts under m_mutex and then calls Wakeup. Run, on the loop's thread, alternates ready
 * tasks, due delayed tasks and source events, then waits. Every loop sits in a global set, so
 * switching or advancing the manual clock wakes them all.
 */
#include "platform/nbase/message_loop.h"

#include <algorithm>
#include <atomic>
#include <set>

namespace nbase {

namespace {

// Run, RunUntilIdle and ScopedMessageLoop each restore the previous value, so nested runs unwind
// correctly.
thread_local MessageLoop* t_currentLoop = nullptr;

// Every live loop, so that moving the manual clock can wake them all.
std::mutex& LiveLoopsMutex() {
  static std::mutex m;
  return m;
}
std::set<MessageLoop*>& LiveLoops() {
  static std::set<MessageLoop*> loops;
  return loops;
}

struct ClockState {
  std::atomic<bool> manual{false};
  std::atomic<int64_t> manualNow{0};
  // Wall time in manual mode: wallBase (microseconds since the epoch) at the
  // manual tick wallTicks.
  std::atomic<int64_t> wallBase{0};
  std::atomic<int64_t> wallTicks{0};
};

int64_t WallMicros(WallTime t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}
ClockState& TheClock() {
  static ClockState c;
  return c;
}

void WakeAllLoops() {
  std::lock_guard<std::mutex> lock(LiveLoopsMutex());
  for (MessageLoop* loop : LiveLoops()) loop->Wakeup();
}

}  // namespace

TimeTicks Clock::Now() {
  ClockState& c = TheClock();
  // The acquire pairs with the release store in UseManual: a reader that sees manual also sees the
  // start stored before it.
  if (c.manual.load(std::memory_order_acquire)) return TimeTicks(c.manualNow.load());
  return std::chrono::duration_cast<TimeTicks>(
      std::chrono::steady_clock::now().time_since_epoch());
}

WallTime Clock::WallNow() {
  ClockState& c = TheClock();
  if (!c.manual.load(std::memory_order_acquire)) return std::chrono::system_clock::now();
  // Example: UseManual(0) at wall time W, then Advance(1500), gives W plus 1.5 s. SetManualWall(V)
  // at that tick rebases, so the same tick then gives V.
  const int64_t ms = c.manualNow.load() - c.wallTicks.load();
  return WallTime(std::chrono::duration_cast<WallTime::duration>(
      std::chrono::microseconds(c.wallBase.load() + ms * 1000)));
}

void Clock::SetManualWall(WallTime wall) {
  if (!IsManual()) return;
  TheClock().wallTicks.store(TheClock().manualNow.load());
  TheClock().wallBase.store(WallMicros(wall));
}

void Clock::UseManual(TimeTicks start) {
  TheClock().manualNow.store(start.count());
  TheClock().wallTicks.store(start.count());
  TheClock().wallBase.store(WallMicros(std::chrono::system_clock::now()));
  TheClock().manual.store(true, std::memory_order_release);
  // Waking the loops makes them recompute their wait timeouts under the new clock mode.
  WakeAllLoops();
}

void Clock::UseReal() {
  TheClock().manual.store(false, std::memory_order_release);
  WakeAllLoops();
}

bool Clock::IsManual() { return TheClock().manual.load(std::memory_order_acquire); }

void Clock::Advance(TimeDelta delta) {
  if (!IsManual()) return;
  TheClock().manualNow.fetch_add(delta.count());
  WakeAllLoops();
}

MessageLoop::MessageLoop(LoopType type) : m_type(type) {
  std::lock_guard<std::mutex> lock(LiveLoopsMutex());
  LiveLoops().insert(this);
}

MessageLoop::~MessageLoop() {
  {
    // The loop leaves the set under the lock first, so WakeAllLoops never reaches a loop that is
    // being destroyed.
    std::lock_guard<std::mutex> lock(LiveLoopsMutex());
    LiveLoops().erase(this);
  }
  // Prevents a loop destroyed while current on this thread from leaving a dangling pointer.
  if (t_currentLoop == this) t_currentLoop = nullptr;
}

MessageLoop* MessageLoop::Current() { return t_currentLoop; }

void MessageLoop::PostTask(Closure task) {
  if (!task) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tasks.push_back(Task{std::move(task), false});
  }
  Wakeup();
}

void MessageLoop::PostDelayedTask(Closure task, TimeDelta delay) {
  if (!task) return;
  // A negative delay becomes zero, so the task is due at the next pass.
  if (delay.count() < 0) delay = TimeDelta(0);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_delayed.push(DelayedTask{Clock::Now() + delay, m_nextSeq++, std::move(task)});
  }
  // The loop's own thread reads the next due time again before it waits; a
  // repeating timer re-armed from its tick must not wake the loop for a turn
  // that has nothing to do.
  if (t_currentLoop != this) Wakeup();
}

void MessageLoop::Quit() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Quit is a marker in the same queue as tasks: tasks posted before it still run, and tasks
    // posted after it do not.
    m_tasks.push_back(Task{nullptr, true});
  }
  Wakeup();
}

void MessageLoop::SetPumpSource(MessagePumpSource* source) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_source = source;
}

void MessageLoop::Wakeup() {
  MessagePumpSource* source;
  {
    // Notified under the lock: the waiting thread cannot leave Run (and
    // destroy the loop) before this call is done with the loop.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wake = true;
    source = m_source;
    m_cond.notify_all();
  }
  if (source) source->Wakeup();
}

bool MessageLoop::RunReadyTasks(bool* quit) {
  std::deque<Task> batch;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The swap takes the whole queue under one lock; tasks posted while the batch runs wait for
    // the next turn.
    batch.swap(m_tasks);
  }
  bool ran = false;
  while (!batch.empty()) {
    Task task = std::move(batch.front());
    batch.pop_front();
    if (task.quit) {
      // Whatever came after the quit marker stays queued and goes with the loop.
      std::lock_guard<std::mutex> lock(m_mutex);
      // Tasks after the marker go back ahead of anything posted meanwhile, in their original
      // order.
      m_tasks.insert(m_tasks.begin(), std::make_move_iterator(batch.begin()),
                     std::make_move_iterator(batch.end()));
      *quit = true;
      return true;
    }
    task.fn();
    ran = true;
  }
  return ran;
}

bool MessageLoop::RunDueDelayedTasks() {
  bool ran = false;
  const TimeTicks now = Clock::Now();
  for (;;) {
    Closure fn;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_delayed.empty() || m_delayed.top().due > now) break;
      // top() is const; the cast lets the closure be moved out just before the pop.
      fn = std::move(const_cast<DelayedTask&>(m_delayed.top()).fn);
      m_delayed.pop();
    }
    // Runs outside the lock, so the task may post again without deadlocking.
    fn();
    ran = true;
  }
  return ran;
}

std::optional<TimeTicks> MessageLoop::NextDelayedDue() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_delayed.empty()) return std::nullopt;
  return m_delayed.top().due;
}

std::optional<TimeDelta> MessageLoop::TimeToNextDelayed() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_delayed.empty() || Clock::IsManual()) {
    // A manual clock only moves through Advance(), which wakes the loop.
    return std::nullopt;
  }
  // Example: a task due at 1500 with now at 1200 gives a 300 ms wait; an overdue task gives 0.
  return std::max(TimeDelta(0), m_delayed.top().due - Clock::Now());
}

void MessageLoop::WaitForWork() {
  std::optional<TimeDelta> timeout = TimeToNextDelayed();
  MessagePumpSource* source;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    source = m_source;
    if (!source) {
      // m_wake also covers Wakeup calls that queue no task, such as Advance or delayed posts.
      auto ready = [this] { return m_wake || !m_tasks.empty(); };
      if (timeout) {
        m_cond.wait_for(lock, *timeout, ready);
      } else {
        m_cond.wait(lock, ready);
      }
      m_wake = false;
      return;
    }
    // With a source, a wake-up or task that came before the wait returns at once instead of
    // blocking in the source.
    if (m_wake || !m_tasks.empty()) {
      m_wake = false;
      return;
    }
  }
  // The source waits outside the lock, so posting threads can take m_mutex and then wake the
  // source.
  source->Wait(timeout);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_wake = false;
}

void MessageLoop::Run() {
  MessageLoop* previous = t_currentLoop;
  t_currentLoop = this;
  for (;;) {
    bool quit = false;
    RunReadyTasks(&quit);
    if (quit) break;
    RunDueDelayedTasks();
    if (m_source) {
      m_source->DispatchPending();
      m_source->OnIdle();
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Tasks posted during this turn skip the wait and run straight away.
      if (!m_tasks.empty()) continue;
    }
    WaitForWork();
  }
  t_currentLoop = previous;
}

// Runs turns until one turn does nothing. The result tells whether any work ran or a quit marker
// was consumed, and a marker consumed here ends only this call.
bool MessageLoop::RunUntilIdle() {
  MessageLoop* previous = t_currentLoop;
  t_currentLoop = this;
  bool any = false;
  for (;;) {
    bool quit = false;
    bool ran = RunReadyTasks(&quit);
    if (quit) {
      any = true;
      break;
    }
    ran |= RunDueDelayedTasks();
    if (m_source) {
      ran |= m_source->DispatchPending();
      m_source->OnIdle();
    }
    if (!ran) break;
    any = true;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Clears wake-ups caused by work already done here, so that the next wait does not return at
    // once because of them.
    m_wake = false;
  }
  t_currentLoop = previous;
  return any;
}

ScopedMessageLoop::ScopedMessageLoop(MessageLoop* loop) : m_previous(t_currentLoop) {
  t_currentLoop = loop;
}

ScopedMessageLoop::~ScopedMessageLoop() { t_currentLoop = m_previous; }

}  // namespace nbase
