// Start and end of the window system, the message pump on the UI loop,
// and the messages posted and sent to windows from any thread.

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/log/log.h"
#include "platform/shell/shell.h"
#include "platform/winsys/internal.h"

namespace winsys {

using namespace detail;

namespace detail {

// Before Startup every thread counts as the UI thread; afterwards only the thread that called
// Startup does.
bool OnUiThread() { return !S().started || std::this_thread::get_id() == S().uiThread; }

// The presenter's wait is where the UI loop sleeps; it is woken under the
// lock, so that a presenter being removed, or a loop that thread 0 ends
// meanwhile, is never touched.
void WakeUi() {
  std::lock_guard<std::mutex> lock(S().mu);
  if (S().presenter) S().presenter->Wakeup();
}

// Holding the shared_ptr keeps the Window object alive for the whole call, even if its handler
// destroys the window.
LRESULT Dispatch(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Window> w = Get(h);
  if (!w) return 0;
  WndProc proc;
  {
    // The procedure is read under the lock but called outside it, so a handler may call functions
    // that take S().mu again, such as PostMessage.
    std::lock_guard<std::mutex> lock(S().mu);
    proc = w->proc;
  }
  LRESULT r = proc ? proc(h, msg, wParam, lParam) : DefWindowProc(h, msg, wParam, lParam);
  if (msg == WM_PAINT) {
    // A handler that forgot EndPaint must not keep the surface locked.
    std::lock_guard<std::mutex> lock(S().mu);
    // A paint lock that is still held is ended here: its rectangle is touched on the surface,
    // unlocked and added to the damage.
    if (w->paintLock.owns_lock()) {
      w->surface->Touch(w->paintRect);
      w->paintLock.unlock();
      AddDamageLocked(w.get(), w->paintRect);
    }
  }
  return r;
}

}  // namespace detail

// ---- Start and end ---------------------------------------------------------

namespace {

class Pump : public nbase::MessagePumpSource {
 public:
  bool DispatchPending() override;
  void OnIdle() override { ComposeIdle(); }
  void Wait(std::optional<nbase::TimeDelta> timeout) override {
    // Without a presenter the wait returns at once.
    Presenter* p = S().presenter.get();
    if (p) p->Wait(timeout);
  }
  // Any thread.
  void Wakeup() override { WakeUi(); }
};

Pump& ThePump() {
  // Created once and never deleted, so the loop's pointer to it stays valid until the process
  // ends.
  static Pump* pump = new Pump();
  return *pump;
}

bool Pump::DispatchPending() {
  bool any = false;
  if (S().presenter) any |= S().presenter->PumpEvents();
  std::deque<QueueItem> batch;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    // The queue is swapped out under the lock and run without it; items posted while the batch
    // runs land in the fresh queue.
    batch.swap(S().queue);
  }
  for (QueueItem& item : batch) {
    any = true;
    if (item.call) {
      item.call();
    } else {
      Dispatch(item.hwnd, item.msg, item.wParam, item.lParam);
    }
  }
  // Then WM_PAINT for each invalid part of each visible window.
  std::vector<std::pair<HWND, std::vector<RECT>>> toPaint;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    // Items arrived during the batch: painting waits until a turn finds the queue empty after its
    // batch.
    if (!S().queue.empty()) return true;
    for (auto& [key, w] : S().windows) {
      if (w->foreign || !w->hasInvalid || !VisibleLocked(w.get())) continue;
      std::vector<RECT> parts = TakeInvalidLocked(w.get());
      if (!parts.empty()) toPaint.emplace_back(w->handle, std::move(parts));
    }
  }
  for (const auto& [h, parts] : toPaint) {
    any = true;
    // Painting runs outside the lock, from the list gathered above.
    PaintParts(h, parts);
  }
  return any;
}

PresenterKind ChooseKind(PresenterKind kind) {
  if (kind != PresenterKind::kAuto) return kind;
  // Any other value of the variable falls through to the display check.
  const char* env = std::getenv("VESK_PRESENTER");
  if (env && std::strcmp(env, "headless") == 0) return PresenterKind::kHeadless;
  if (env && std::strcmp(env, "sdl") == 0) return PresenterKind::kSdl;
  return shell::HasDisplay() ? PresenterKind::kSdl : PresenterKind::kHeadless;
}

}  // namespace

PresenterKind Startup(nbase::MessageLoop* uiLoop, PresenterKind kind) {
  // A second Startup first ends the one before.
  if (S().started) Shutdown();
  kind = ChooseKind(kind);
  std::unique_ptr<Presenter> presenter;
  if (kind == PresenterKind::kSdl) {
    presenter = MakeSdlPresenter();
    if (!presenter) VLOG_WARN("SDL presenter unavailable, running headless");
  }
  if (!presenter) presenter = MakeHeadlessPresenter();
  // The presenter's own kind is returned, so a failed SDL start reports headless.
  kind = presenter->kind();
  {
    std::lock_guard<std::mutex> lock(S().mu);
    S().presenter = std::move(presenter);
    S().loop = uiLoop;
    S().uiThread = std::this_thread::get_id();
    S().started = true;
    // fullDamage makes the first composition draw everything.
    S().fullDamage = true;
  }
  ResetCompositor();
  ResumeSends();
  if (uiLoop) uiLoop->SetPumpSource(&ThePump());
  if (kind == PresenterKind::kHeadless) StartTestPort(uiLoop);
  return kind;
}

void Shutdown() {
  if (!S().started) return;
  StopTestPort();
  std::vector<HWND> tops;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    // Top-level windows in z-order plus the children of foreign windows, copied under the lock and
    // destroyed from the last entry back after it is released.
    tops = S().zorder;
    for (auto& [key, w] : S().windows) {
      if (w->foreign) tops.insert(tops.end(), w->children.begin(), w->children.end());
    }
  }
  for (auto it = tops.rbegin(); it != tops.rend(); ++it) DestroyWindow(*it);
  StopCopyData();
  nbase::MessageLoop* loop;
  std::unique_ptr<Presenter> presenter;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    loop = S().loop;
    S().loop = nullptr;
    S().queue.clear();
    S().damage.clear();
    S().windows.clear();  // foreign records and anything left
    S().zorder.clear();
    S().active = S().focus = S().foreground = nullptr;
  }
  // The loop stops calling the pump before the compositor is reset.
  if (loop) loop->SetPumpSource(nullptr);
  ResetCompositor();
  {
    std::lock_guard<std::mutex> lock(S().mu);
    // Taken out under the lock, so WakeUi sees no presenter from then on; it is destroyed after
    // the lock is released.
    presenter = std::move(S().presenter);
    S().started = false;
  }
  presenter.reset();
}

bool IsStarted() { return S().started; }

// ---- Messages --------------------------------------------------------------

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Window* w = FindLocked(hwnd);
    if (!w || w->foreign || !S().started) return FALSE;
    S().queue.push_back(QueueItem{hwnd, msg, wParam, lParam, nullptr});
  }
  // WakeUi takes S().mu itself, so it runs after the lock is released.
  WakeUi();
  return TRUE;
}

namespace {

// A send from another thread. A sender that times out withdraws the message
// if thread 0 has not started it (its lParam may point into the sender's
// stack); once started, the sender waits for the end.
struct SendWait {
  // Thread 0 moves kPending to kRunning to kDone; a sender's timeout moves kPending to kWithdrawn,
  // and a withdrawn item stays queued but does nothing.
  enum Stage { kPending, kRunning, kDone, kWithdrawn };
  std::mutex mu;
  std::condition_variable cv;
  Stage stage = kPending;
  LRESULT result = 0;
};

}  // namespace

LRESULT SendMessageTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT,
                           UINT timeoutMs, LRESULT* result) {
  LRESULT dummy;
  if (!result) result = &dummy;
  *result = 0;
  if (IsRemoteHandle(hwnd)) {
    // Remote windows take only WM_COPYDATA with data.
    if (msg != WM_COPYDATA || !lParam) return FALSE;
    return RemoteSend(hwnd, wParam, reinterpret_cast<const COPYDATASTRUCT*>(lParam), timeoutMs,
                      result)
               ? TRUE
               : FALSE;
  }
  if (!Get(hwnd)) return FALSE;
  // On the UI thread the message runs at once, since queuing it would wait on the very thread that
  // has to run it.
  if (OnUiThread()) {
    *result = Dispatch(hwnd, msg, wParam, lParam);
    return TRUE;
  }
  // The callback holds its own copy of the shared_ptr, so SendWait outlives a sender that has
  // already returned.
  auto wait = std::make_shared<SendWait>();
  {
    std::lock_guard<std::mutex> lock(S().mu);
    // A send before Startup or after Shutdown fails.
    if (!S().started) return FALSE;
    S().queue.push_back(QueueItem{hwnd, msg, wParam, lParam, [=]() {
                                    {
                                      std::lock_guard<std::mutex> l(wait->mu);
                                      if (wait->stage == SendWait::kWithdrawn) return;
                                      wait->stage = SendWait::kRunning;
                                    }
                                    LRESULT r = Dispatch(hwnd, msg, wParam, lParam);
                                    std::lock_guard<std::mutex> l(wait->mu);
                                    wait->result = r;
                                    wait->stage = SendWait::kDone;
                                    wait->cv.notify_all();
                                  }});
  }
  WakeUi();
  std::unique_lock<std::mutex> lock(wait->mu);
  if (!wait->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [&] { return wait->stage == SendWait::kDone; })) {
    // Still pending: the message is withdrawn and never runs, so lParam is not read after the
    // sender returns.
    if (wait->stage == SendWait::kPending) {
      wait->stage = SendWait::kWithdrawn;
      return FALSE;
    }
    // Already running: the sender waits however long it takes, as Dispatch may be reading lParam.
    wait->cv.wait(lock, [&] { return wait->stage == SendWait::kDone; });
  }
  *result = wait->result;
  return TRUE;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // UINT(-1) / 2 ms is 2147483647 ms, about 24.8 days, for local sends.
  const UINT timeout = IsRemoteHandle(hwnd) ? kCopyDataTimeoutMs : UINT(-1) / 2;
  SendMessageTimeout(hwnd, msg, wParam, lParam, SMTO_NORMAL, timeout, &result);
  // 0 when the send fails.
  return result;
}

}  // namespace winsys
