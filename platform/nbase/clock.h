#pragma once
// The one clock that delayed tasks and timers read. It runs on the steady
// system clock; tests switch it to manual mode and move it by hand, so no test
// has to sleep to see a timer fire.

#include <chrono>
#include <cstdint>

namespace nbase {

using TimeDelta = std::chrono::milliseconds;
// Milliseconds since an arbitrary fixed point of the clock.
using TimeTicks = std::chrono::milliseconds;

class Clock {
 public:
  static TimeTicks Now();

  // Manual mode: Now() returns start until Advance() moves it.
  static void UseManual(TimeTicks start = TimeTicks(0));
  static void UseReal();
  static bool IsManual();
  // Moves the manual clock forward and wakes every message loop so that due
  // delayed tasks and timers run. Ignored in real mode.
  static void Advance(TimeDelta delta);
};

}  // namespace nbase
