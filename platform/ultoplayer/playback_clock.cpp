// The playback clock, real or hand-driven, and the player threads' waiting on
// it, which a hand-driven clock's Advance() waits for to settle.

#include "platform/ultoplayer/playback_clock.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace ultoplayer {

struct PlaybackClock::Waiter::State {
  std::condition_variable cv;
  bool blocked = false;     // waiting, with nothing due at the time it saw
  uint64_t seenGeneration = 0;
};

namespace {

constexpr int64_t kLongestWaitUs = 1000000;

struct ClockState {
  std::mutex mutex;
  std::condition_variable settled;
  bool manual = false;
  int64_t nowUs = 0;
  uint64_t generation = 0;
  std::vector<std::shared_ptr<PlaybackClock::Waiter::State>> waiters;
};

ClockState& clockState() {
  static ClockState state;
  return state;
}

int64_t realNowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int64_t PlaybackClock::NowUs() {
  ClockState& c = clockState();
  std::lock_guard<std::mutex> lock(c.mutex);
  return c.manual ? c.nowUs : realNowUs();
}

void PlaybackClock::UseManual(int64_t startUs) {
  ClockState& c = clockState();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.manual = true;
  c.nowUs = startUs;
}

void PlaybackClock::UseReal() {
  ClockState& c = clockState();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.manual = false;
}

bool PlaybackClock::Advance(int64_t deltaUs, int timeoutMs) {
  ClockState& c = clockState();
  std::vector<std::shared_ptr<Waiter::State>> waiters;
  std::unique_lock<std::mutex> lock(c.mutex);
  if (!c.manual) return false;
  c.nowUs += std::max<int64_t>(0, deltaUs);
  ++c.generation;
  waiters = c.waiters;
  lock.unlock();
  for (auto& w : waiters) w->cv.notify_all();
  lock.lock();
  return c.settled.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&c] {
    return std::all_of(c.waiters.begin(), c.waiters.end(), [&c](const auto& w) {
      return w->blocked && w->seenGeneration == c.generation;
    });
  });
}

PlaybackClock::Waiter::Waiter() : m_state(std::make_shared<State>()) {
  ClockState& c = clockState();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.waiters.push_back(m_state);
}

PlaybackClock::Waiter::~Waiter() {
  ClockState& c = clockState();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.waiters.erase(std::remove(c.waiters.begin(), c.waiters.end(), m_state), c.waiters.end());
  c.settled.notify_all();
}

void PlaybackClock::Waiter::WaitUntil(std::unique_lock<std::mutex>& lock, int64_t deadlineUs,
                                      const std::function<bool()>& ready) {
  ClockState& c = clockState();
  for (;;) {
    if (ready()) break;
    bool manual;
    {
      std::lock_guard<std::mutex> clockLock(c.mutex);
      manual = c.manual;
      int64_t now = manual ? c.nowUs : realNowUs();
      if (now >= deadlineUs) break;
      if (manual) {
        m_state->blocked = true;
        m_state->seenGeneration = c.generation;
        c.settled.notify_all();
      }
    }
    if (manual) {
      // Polled as well as woken, so that no wake-up can be missed.
      m_state->cv.wait_for(lock, std::chrono::milliseconds(1));
    } else if (deadlineUs == kForever) {
      m_state->cv.wait(lock);
    } else {
      // A frame due years ahead (a hostile timestamp) waits a second at a
      // time: the library's wait turns microseconds into nanoseconds, and a
      // wait that overflows there returns at once, over and over.
      int64_t left = std::min(deadlineUs - realNowUs(), kLongestWaitUs);
      if (left > 0) m_state->cv.wait_for(lock, std::chrono::microseconds(left));
    }
  }
  std::lock_guard<std::mutex> clockLock(c.mutex);
  m_state->blocked = false;
}

void PlaybackClock::Waiter::Wake() {
  {
    ClockState& c = clockState();
    std::lock_guard<std::mutex> lock(c.mutex);
    m_state->blocked = false;
  }
  m_state->cv.notify_all();
}

}  // namespace ultoplayer
