#pragma once
// The one clock that delayed tasks and timers read. It runs on the steady
// system clock; tests switch it to manual mode and move it by hand, so no test
// has to sleep to see a timer fire. The wall time (what a clock on screen
// shows) moves with it in manual mode.

#include <chrono>
#include <cstdint>

namespace nbase {

using TimeDelta = std::chrono::milliseconds;
// Milliseconds since an arbitrary fixed point of the clock.
using TimeTicks = std::chrono::milliseconds;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  static TimeTicks Now();
  // The system's wall time; in manual mode the wall time of the last
  // UseManual() or SetManualWall(), plus what Advance() added since.
  static WallTime WallNow();

  // Manual mode: Now() returns start until Advance() moves it.
  static void UseManual(TimeTicks start = TimeTicks(0));
  static void UseReal();
  static bool IsManual();
  // Manual mode: the wall time now is wall. Ignored in real mode.
  static void SetManualWall(WallTime wall);
  // Moves the manual clock forward and wakes every message loop so that due
  // delayed tasks and timers run. Ignored in real mode.
  static void Advance(TimeDelta delta);
};

}  // namespace nbase
