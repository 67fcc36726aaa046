/*
 * Keeps the listener table and calls listeners without holding its lock. Dispatch records each
 * call under way in m_calling along with its thread. RemoveListener waits on m_callDone until no
 * other thread is still inside a call to the listener it removed.
 */
#include "ui_components/player_control/AdPlayerObserver.h"

#include <algorithm>

namespace qd_comp {

void PlayerObserver::AddListener(int code, PlayerListener* listener) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_listeners[code].push_back(listener);
}

void PlayerObserver::RemoveListener(int code, PlayerListener* listener) {
  // A unique_lock, because the wait below releases it and takes it again.
  std::unique_lock<std::mutex> lock(m_mutex);
  auto it = m_listeners.find(code);
  if (it != m_listeners.end()) {
    it->second.remove(listener);
    // An emptied code is erased, so Dispatch returns at the map lookup for it.
    if (it->second.empty()) m_listeners.erase(it);
  }
  // A call under way on the player's thread may still be using the listener.
  m_callDone.wait(lock, [&] { return !CalledElsewhereLocked(listener); });
}

void PlayerObserver::Dispatch(void* context, int code, int arg1, int arg2, int extra) {
  std::vector<PlayerListener*> copy;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_listeners.find(code);
    if (it == m_listeners.end()) return;
    // The copy lets notify add or remove listeners without breaking this loop. A listener
    // registered twice appears twice and is called twice.
    copy.assign(it->second.begin(), it->second.end());
  }
  const std::thread::id self = std::this_thread::get_id();
  for (PlayerListener* listener : copy) {
    if (!listener) continue;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Removed by an earlier listener of this dispatch, or by another thread.
      if (!IsListeningLocked(code, listener)) continue;
      m_calling.emplace_back(listener, self);
    }
    listener->notify(context, code, arg1, arg2, extra);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto call = std::find(m_calling.begin(), m_calling.end(), std::make_pair(listener, self));
      // find takes the first match; entries for the same listener and thread are identical, so
      // removing any one of them is enough.
      m_calling.erase(call);
    }
    // Runs outside the lock and after the entry is gone, so a woken RemoveListener sees the call
    // as finished.
    m_callDone.notify_all();
  }
}

bool PlayerObserver::IsListeningLocked(int code, PlayerListener* listener) const {
  auto it = m_listeners.find(code);
  return it != m_listeners.end() &&
         std::find(it->second.begin(), it->second.end(), listener) != it->second.end();
}

bool PlayerObserver::CalledElsewhereLocked(PlayerListener* listener) const {
  const std::thread::id self = std::this_thread::get_id();
  return std::any_of(m_calling.begin(), m_calling.end(), [&](const auto& call) {
    // Calls on the caller's own thread are ignored; otherwise a listener removing itself from
    // inside notify would wait for its own return forever.
    return call.first == listener && call.second != self;
  });
}

AdPlayerObserver* AdPlayerObserver::GetInstance() {
  static AdPlayerObserver instance;
  return &instance;
}

}  // namespace qd_comp
