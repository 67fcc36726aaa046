#pragma once
// Repeating timers on thread 0, each bound to a weak flag: resetting the flag
// (or destroying its owner) cancels the timer.

#include <cstdint>
#include <memory>

#include "platform/nbase/message_loop.h"
#include "platform/nbase/weak_callback.h"

namespace nbase {

class TimerManager {
 public:
  static constexpr int REPEAT_FOREVER = -1;

  static TimerManager* GetInstance();

  // The callback runs on thread 0 every period_ms, repeat_times times (or
  // without end for REPEAT_FOREVER), until the flag expires. The first tick
  // comes one period after the call. False when thread 0 does not exist.
  bool AddCancelableTimer(const std::weak_ptr<WeakFlag>& flag, const Closure& callback,
                          uint32_t period_ms, int repeat_times);
};

}  // namespace nbase
