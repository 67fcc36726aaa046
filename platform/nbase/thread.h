#pragma once
// Framework threads and the thread manager that addresses them by id.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/nbase/message_loop.h"
#include "platform/nbase/weak_callback.h"

namespace nbase {

// A thread that runs a message loop, either on a new thread or on the calling
// thread, with Init before and Cleanup after the loop.
class FrameworkThread : public virtual SupportWeakCallback {
 public:
  explicit FrameworkThread(const char* name);
  ~FrameworkThread() override;
  FrameworkThread(const FrameworkThread&) = delete;
  FrameworkThread& operator=(const FrameworkThread&) = delete;

  // Starts a new thread with the default loop and waits until its loop runs
  // (Init done). False, without waiting, when the thread cannot be created.
  bool Start();
  bool StartWithLoop(LoopType type);
  // Runs Init, the loop and Cleanup on the calling thread; returns when the
  // loop has quit and Cleanup has run.
  void RunOnCurrentThreadWithLoop(LoopType type);
  // Tells the loop to quit (tasks queued before still run) and waits for the
  // thread to end. Nothing to do when the thread is not running.
  void Stop();

  bool IsRunning() const { return m_running.load(); }
  const std::string& thread_name() const { return m_name; }
  // The loop while it runs, else null. The loop is shared: it lives as long
  // as the thread runs it or someone holds it.
  std::shared_ptr<MessageLoop> message_loop() const;

 protected:
  virtual void Init() {}
  virtual void Cleanup() {}

 private:
  void RunLoop(LoopType type, std::function<void()> onStarted);

  const std::string m_name;
  std::thread m_thread;
  mutable std::mutex m_loopMutex;
  std::shared_ptr<MessageLoop> m_loop;  // under m_loopMutex
  std::atomic<bool> m_running{false};
};

// The registry of framework threads by numeric id.
class ThreadManager {
 public:
  // Registers the calling thread, whose loop must be current, under id. False
  // when the id is taken or the thread has no loop.
  static bool RegisterThread(int self_id);
  // Unregisters the calling thread; tasks for its id are dropped afterwards.
  static bool UnregisterThread();
  // False (the task is dropped) when no thread holds the id.
  static bool PostTask(int id, Closure task);
  static bool PostDelayedTask(int id, Closure task, TimeDelta delay);
  // Delayed tasks of the program always run on thread 0.
  static bool PostDelayedTask(Closure task, TimeDelta delay) {
    return PostDelayedTask(0, std::move(task), delay);
  }
  // Ends the loop of that thread once what is queued before has run.
  static bool PostQuit(int id);
  // As PostQuit; when no thread holds the id yet, the request is kept and
  // ends the loop of the next thread that registers under it (a signal that
  // comes before the loop exists). Any thread.
  static void RequestQuit(int id);
  // The calling thread's id; a thread that is not registered counts as 0.
  static int CurrentThreadId();
  // The calling thread's id, or -1 when it is not registered.
  static int QueryThreadId();
  static bool IsRegistered(int id);
};

}  // namespace nbase
