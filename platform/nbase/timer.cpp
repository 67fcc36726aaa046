/*
 * Runs timers as chains of delayed tasks on thread 0: each tick runs the callback and posts the
 * next tick one period later. Each task holds the shared timer record, so the record lives as long
 * as a tick is queued. The weak flag is checked before and after the callback, so expiring it ends
 * the chain.
 */
#include "platform/nbase/timer.h"

#include "platform/nbase/thread.h"

namespace nbase {

namespace {

struct Timer {
  std::weak_ptr<WeakFlag> flag;
  Closure callback;
  TimeDelta period;
  int remaining;  // < 0: without end
};

void Schedule(const std::shared_ptr<Timer>& timer);

void Tick(const std::shared_ptr<Timer>& timer) {
  if (timer->flag.expired()) return;
  timer->callback();
  // With repeat_times 3 the count goes 3→2, 2→1, then 1→0 stops after the third call; -1 never
  // counts down.
  if (timer->remaining > 0 && --timer->remaining == 0) return;
  // The callback may have cancelled its own timer.
  if (timer->flag.expired()) return;
  Schedule(timer);
}

void Schedule(const std::shared_ptr<Timer>& timer) {
  ThreadManager::PostDelayedTask(0, [timer] { Tick(timer); }, timer->period);
}

}  // namespace

TimerManager* TimerManager::GetInstance() {
  static TimerManager instance;
  return &instance;
}

bool TimerManager::AddCancelableTimer(const std::weak_ptr<WeakFlag>& flag,
                                      const Closure& callback, uint32_t period_ms,
                                      int repeat_times) {
  if (!callback || flag.expired() || repeat_times == 0) return false;
  // Only checked here; a later tick posted after thread 0 unregisters is dropped, and the chain
  // ends.
  if (!ThreadManager::IsRegistered(0)) return false;
  auto timer = std::make_shared<Timer>();
  timer->flag = flag;
  timer->callback = callback;
  // A period of 0 ms becomes 1 ms, so ticks never repeat with no delay.
  timer->period = TimeDelta(period_ms == 0 ? 1 : period_ms);
  timer->remaining = repeat_times < 0 ? -1 : repeat_times;
  Schedule(timer);
  return true;
}

}  // namespace nbase
