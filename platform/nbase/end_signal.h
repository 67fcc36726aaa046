#pragma once
// A signal that the process is ending, for waits that must then give up at
// once: a flag to read before waiting and a descriptor to poll beside what is
// waited for (readable from Raise until Clear).
//
// Rules: any thread may raise, clear or read it. An EndSignal lives for the
// whole process (make it once, never destroy it), so a wait on another thread
// never polls a closed descriptor. Fd() is -1 when the descriptor could not
// be made; the flag still tells, read before each wait.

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
  int Fd() const { return m_fd; }

 private:
  const int m_fd;
  std::atomic<bool> m_raised{false};
};

}  // namespace nbase
