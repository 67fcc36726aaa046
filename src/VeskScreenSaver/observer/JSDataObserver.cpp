/*
 * Keeps listeners per event type under a recursive mutex and delivers events later. notify moves
 * the type and data into a task on the calling thread's queue, and notifyTask runs there with the
 * lock held. Because the mutex is recursive, OnNotify can call attach, detach or notify on the
 * same thread. Each task captures this.
 */
#include "VeskScreenSaver/observer/JSDataObserver.h"

#include <algorithm>
#include <vector>

#include "VeskScreenSaver/LogManager.h"
#include "platform/nbase/thread.h"

void JSDataObserver::attach(std::string type, Listener* listener) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // operator[] creates the list on first use, and duplicates are not checked.
  m_listeners[type].push_back(listener);
}

void JSDataObserver::detach(std::string type, Listener* listener) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  auto it = m_listeners.find(type);
  if (it == m_listeners.end()) return;
  it->second.remove(listener);
  // Erasing the emptied entry means notifyTask finds nothing for that type.
  if (it->second.empty()) m_listeners.erase(it);
}

void JSDataObserver::notify(std::string type, std::string data) {
  LOG_DEBUG("enter, type = %s", type.c_str());
  const int thread = nbase::ThreadManager::CurrentThreadId();
  // The strings are moved into the task, so the caller's copies may go at once.
  nbase::ThreadManager::PostTask(thread, [this, type = std::move(type), data = std::move(data)] {
    notifyTask(type, data);
  });
}

void JSDataObserver::notifyTask(const std::string& type, const std::string& data) {
  LOG_DEBUG("enter1, type = %s", type.c_str());
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  auto it = m_listeners.find(type);
  if (it != m_listeners.end()) {
    // A listener may attach or detach while it is called: walk a copy, and
    // skip an entry that has been detached since the walk began.
    const std::vector<Listener*> snapshot(it->second.begin(), it->second.end());
    for (Listener* listener : snapshot) {
      auto live = m_listeners.find(type);
      // If every listener detaches mid-walk, the map entry is erased and the walk ends.
      if (live == m_listeners.end()) break;
      if (std::find(live->second.begin(), live->second.end(), listener) == live->second.end()) {
        continue;
      }
      LOG_DEBUG("notify start, type = %s", type.c_str());
      listener->OnNotify(type, data);
      LOG_DEBUG("notify end, type = %s", type.c_str());
    }
  }
  LOG_DEBUG("leave, type = %s", type.c_str());
}
