// The presenter without a display: pictures stay in the compositor (read
// them with CaptureMonitor), input comes only from InjectMouse/InjectKey.

#include <condition_variable>
#include <mutex>

#include "platform/winsys/presenter.h"

namespace winsys::detail {

namespace {

class HeadlessPresenter : public Presenter {
 public:
  PresenterKind kind() const override { return PresenterKind::kHeadless; }
  // With no display there are never events to pump.
  bool PumpEvents() override { return false; }
  // Sleeps until Wakeup or until the timeout. The flag is cleared either way, so a Wakeup that
  // came before Wait makes it return at once, and several Wakeups before one Wait count as one.
  void Wait(std::optional<nbase::TimeDelta> timeout) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto woken = [this] { return m_wake; };
    if (timeout) {
      m_cond.wait_for(lock, *timeout, woken);
    } else {
      m_cond.wait(lock, woken);
    }
    m_wake = false;
  }
  void Wakeup() override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_wake = true;
    }
    // Notifies after the flag is set under the mutex, so a waiter cannot check the flag and miss
    // the wake.
    m_cond.notify_all();
  }
  void SetTargets(const std::vector<TargetView>&) override {}
  void Present(size_t, int, int, const std::vector<PresentPart>&) override {}

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_wake = false;
};

}  // namespace

std::unique_ptr<Presenter> MakeHeadlessPresenter() { return std::make_unique<HeadlessPresenter>(); }

}  // namespace winsys::detail
