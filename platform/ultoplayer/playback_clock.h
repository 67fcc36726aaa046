#pragma once
// The time that paces playback: the system's monotonic clock, or, for tests,
// a hand-driven one.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace ultoplayer {

class PlaybackClock {
 public:
  static constexpr int64_t kForever = INT64_MAX;

  // Microseconds on the playback clock.
  static int64_t NowUs();

  // Hand-driven mode: NowUs() stays put until Advance(). Switch only while no
  // player exists.
  static void UseManual(int64_t startUs = 0);
  static void UseReal();
  // Moves the hand-driven clock on and returns once every player thread has
  // seen the new time and is waiting again (for a later time or a request),
  // so whatever came due has been done. False if that took longer than
  // timeoutMs of real time.
  static bool Advance(int64_t deltaUs, int timeoutMs = 30000);

  // A player thread's one place of waiting. Registered for its lifetime.
  class Waiter {
   public:
    Waiter();
    ~Waiter();
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    // Waits, with lock held on entry and exit, until ready() is true or the
    // clock reaches deadlineUs. ready() is checked under the lock.
    void WaitUntil(std::unique_lock<std::mutex>& lock, int64_t deadlineUs,
                   const std::function<bool()>& ready);
    // Tells the waiter that ready() may have become true; call after
    // changing its state under the lock, with the lock released.
    void Wake();

    struct State;

   private:
    std::shared_ptr<State> m_state;
  };
};

}  // namespace ultoplayer
