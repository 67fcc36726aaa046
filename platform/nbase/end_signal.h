#pragma once
// A signal that the process is ending, for waits that must then give up at
// once: a flag to read, and WaitFor, which waits on a descriptor and on the
// signal together (an eventfd, readable from Raise until Clear).
//
// Rules: any thread may raise, clear, read or wait on it. An EndSignal lives
// for the whole process (make it once, never destroy it), so a wait on
// another thread never polls a closed descriptor. Without an eventfd (none
// could be made) the flag still tells, read before each wait.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace nbase {

class EndSignal {
 public:
  EndSignal() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  EndSignal(const EndSignal&) = delete;
  EndSignal& operator=(const EndSignal&) = delete;

  void Raise() {
    m_raised = true;
    const uint64_t one = 1;
    if (m_fd >= 0) {
      [[maybe_unused]] ssize_t n = write(m_fd, &one, sizeof one);
    }
  }

  void Clear() {
    m_raised = false;
    uint64_t count;
    if (m_fd >= 0) {
      [[maybe_unused]] ssize_t n = read(m_fd, &count, sizeof count);
    }
  }

  bool Raised() const { return m_raised.load(); }

  enum class Wait { kReady, kTimedOut, kRaised, kFailed };
  // Waits at most timeoutMs (-1: no bound) for target's events, or only for
  // the signal when target is null. kRaised when the signal is raised,
  // before or during the wait, whatever target did; kReady sets
  // target->revents; kFailed leaves errno as poll left it (EINTR).
  Wait WaitFor(pollfd* target, int timeoutMs) const {
    if (Raised()) return Wait::kRaised;
    // poll passes over an entry whose descriptor is negative.
    pollfd p[2] = {{m_fd, POLLIN, 0}, target ? *target : pollfd{-1, 0, 0}};
    const int r = poll(p, 2, timeoutMs);
    if (r < 0) return Wait::kFailed;
    if (p[0].revents || Raised()) return Wait::kRaised;
    if (r == 0) return Wait::kTimedOut;
    target->revents = p[1].revents;
    return Wait::kReady;
  }

 private:
  const int m_fd;
  std::atomic<bool> m_raised{false};
};

}  // namespace nbase
