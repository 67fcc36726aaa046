#pragma once
// The routing of the player library's messages to the controls that listen
// for them: one process-wide observer, fed by the library's message callback.
//
// Threads. Listeners are added and removed on the UI thread while messages
// are dispatched on the player's thread, so the table is guarded. A dispatch
// calls the listeners outside the lock (a listener may add or remove itself,
// or call the library, from inside notify), and it skips a listener that was
// removed since the dispatch began. RemoveListener called on another thread
// than a dispatch under way for that listener waits until that call has
// returned: once RemoveListener returns, the listener is never called again
// and may be deleted. A listener therefore must not wait, from inside notify,
// for the thread that removes it.

#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace qd_comp {

class PlayerListener {
 public:
  virtual ~PlayerListener() = default;
  virtual void notify(void* context, int code, int arg1, int arg2, int extra) = 0;
};

class ObserverBase {
 public:
  virtual ~ObserverBase() = default;
};

class PlayerObserver : public ObserverBase {
 public:
  // Appends the listener to the code's list (again, when it is there already).
  virtual void AddListener(int code, PlayerListener* listener);
  // Removes every occurrence of the listener from the code's list.
  virtual void RemoveListener(int code, PlayerListener* listener);
  // Calls notify on the code's listeners, in registration order.
  virtual void Dispatch(void* context, int code, int arg1, int arg2, int extra);

 protected:
  // Listeners by message code, in registration order; not owned.
  std::map<int, std::list<PlayerListener*>> m_listeners;

 private:
  bool IsListeningLocked(int code, PlayerListener* listener) const;
  bool CalledElsewhereLocked(PlayerListener* listener) const;

  std::mutex m_mutex;
  std::condition_variable m_callDone;
  // The notify calls under way: which listener, on which thread.
  std::vector<std::pair<PlayerListener*, std::thread::id>> m_calling;
};

// The one observer of the process, built on first use, living until exit.
class AdPlayerObserver final : public PlayerObserver {
 public:
  static AdPlayerObserver* GetInstance();

 private:
  AdPlayerObserver() = default;
};

}  // namespace qd_comp
