#pragma once
// The event hub between the windows: named events, each delivered later on
// the notifying thread's own task queue to every subscriber in attach order.

#include <list>
#include <map>
#include <mutex>
#include <string>

class Listener {
 public:
  virtual void OnNotify(std::string type, std::string data) = 0;

 protected:
  ~Listener() = default;
};

class Observer {
 public:
  virtual void attach(std::string type, Listener* listener) = 0;
  virtual void detach(std::string type, Listener* listener) = 0;
  virtual void notify(std::string type, std::string data) = 0;

 protected:
  ~Observer() = default;
};

class JSDataObserver : public Observer {
 public:
  JSDataObserver() = default;
  ~JSDataObserver() = default;
  JSDataObserver(const JSDataObserver&) = delete;
  JSDataObserver& operator=(const JSDataObserver&) = delete;

  // Appends the listener to the type's list (a second attach means a second
  // call per event).
  void attach(std::string type, Listener* listener) override;
  // Removes every occurrence of the listener from the type's list.
  void detach(std::string type, Listener* listener) override;
  // Posts the delivery to the calling thread's queue and returns at once.
  void notify(std::string type, std::string data) override;

  // The delivery task: calls every listener of the type with the lock held.
  void notifyTask(const std::string& type, const std::string& data);

 private:
  std::map<std::string, std::list<Listener*>> m_listeners;
  std::recursive_mutex m_lock;
};
