#pragma once
// The embedded-browser component's process-wide state: the number of live
// browsers, which holds back the end of the UI loop; the component's two
// switches; the drop target shared by the browsers of one host window; and a
// dispatcher that can run the browser library's work from the UI pump.

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/nbase/weak_callback.h"
#include "platform/wintypes/wintypes.h"

namespace client {
class DropTargetWin;
}

namespace qd_comp {

// One message as the UI pump hands it out.
struct PumpMessage {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// What a dispatcher needs of the pump and of the browser library.
struct PumpHooks {
  // Translates and delivers the message to its window.
  std::function<void(const PumpMessage&)> deliver;
  // Whether another message waits in the queue (it stays there).
  std::function<bool()> messageWaiting;
  // One step of the browser library's message-loop work.
  std::function<void()> browserWork;
};

class MessageDispatcher {
 public:
  virtual ~MessageDispatcher() = default;
  // False stops the loop.
  virtual bool Dispatch(const PumpMessage& msg) = 0;
};

// Runs browser work only once the queue has drained, and not for a burst of
// paint and mouse-move messages unless something else came since the last
// work step.
class CefMessageLoopDispatcher : public MessageDispatcher {
 public:
  CefMessageLoopDispatcher() = default;
  explicit CefMessageLoopDispatcher(PumpHooks hooks) : m_hooks(std::move(hooks)) {}
  // Always true.
  bool Dispatch(const PumpMessage& msg) override;

 private:
  PumpHooks m_hooks;
};

class CefManager : public nbase::SupportWeakCallback {
 public:
  static CefManager* GetInstance();

  // Ends the UI loop with exitCode once no browser is alive, asking again
  // every 500 ms while one is; never synchronously.
  void PostQuitMessage(int exitCode);

  void IncrementBrowserCount() { ++m_browserCount; }
  void DecrementBrowserCount() { --m_browserCount; }
  int BrowserCount() const { return m_browserCount; }

  // Off-screen browser controls in place of windowed ones: the setting
  // VESK_BROWSER_OFFSCREEN=1, read once; off by default.
  bool IsEnableOffScreenRender() const { return m_offScreenRender; }
  // Before the first browser control is made.
  void SetEnableOffScreenRender(bool enable) { m_offScreenRender = enable; }
  bool IsStopped() const { return m_stopped; }

  // The drop target of a host window, shared by its browsers; empty when
  // none can be made.
  std::shared_ptr<client::DropTargetWin> GetDropTarget(HWND hwnd);

  // Tests only: what ending the UI loop does (null: end thread 0's loop).
  static void SetQuitForTesting(std::function<void(int exitCode)> quit);

 private:
  CefManager();

  CefMessageLoopDispatcher m_dispatcher;
  // Touched only on the UI thread.
  int m_browserCount = 0;
  bool m_offScreenRender = false;
  bool m_stopped = false;
  // The browser library's threads fetch drop targets; any thread may drop
  // the last reference.
  std::mutex m_dropLock;
  std::map<HWND, std::weak_ptr<client::DropTargetWin>> m_dropTargets;
};

}  // namespace qd_comp
