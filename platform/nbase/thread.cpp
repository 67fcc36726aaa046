/*
 * Keeps a process-wide registry that maps numeric ids to message loops, and runs the loops of
 * FrameworkThread objects. A FrameworkThread builds its loop on the thread that runs it, publishes
 * it under m_loopMutex, then calls Init, Run and Cleanup, and finally removes any registry entry
 * still naming that loop. Every ThreadManager lookup, post and quit holds the registry mutex, so
 * an entry cannot leave the map while a post to its loop is under way. A thread-local id ties the
 * calling thread to its entry, and quit requests for ids not yet registered wait in quitRequested
 * until registration.
 */
#include "platform/nbase/thread.h"

#include <pthread.h>

#include <future>
#include <map>
#include <set>
#include <system_error>

namespace nbase {

namespace {

struct Registry {
  std::mutex mutex;
  // Raw pointers: an entry must be erased before its loop is destroyed, which RunLoop's tail does
  // under this mutex.
  std::map<int, MessageLoop*> loops;
  std::set<int> quitRequested;  // RequestQuit before the id was registered
};

Registry& TheRegistry() {
  // Built on first use with thread-safe static initialisation, so it exists before any thread
  // registers.
  static Registry r;
  return r;
}

// Per thread; -1 means the thread is not registered under any id.
thread_local int t_threadId = -1;

// Quits the loop registered under id; without one, keeps the request for
// the next registration when asked to.
bool QuitThread(int id, bool keepWhenAbsent) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // The lookup and the Quit both happen under the registry lock, so the loop cannot be removed
  // between them.
  auto it = r.loops.find(id);
  if (it == r.loops.end()) {
    // Only RequestQuit asks to keep the request; repeated requests for one id collapse into a
    // single set entry.
    if (keepWhenAbsent) r.quitRequested.insert(id);
    return false;
  }
  it->second->Quit();
  return true;
}

void NameCurrentThread(const std::string& name) {
  // The kernel keeps 15 bytes of a thread's name.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace

// A null name becomes the empty string.
FrameworkThread::FrameworkThread(const char* name) : m_name(name ? name : "") {}

FrameworkThread::~FrameworkThread() { Stop(); }

bool FrameworkThread::Start() { return StartWithLoop(LoopType::kDefault); }

bool FrameworkThread::StartWithLoop(LoopType type) {
  // Refuses while a loop runs, and also while an earlier thread has not yet been joined or
  // detached by Stop().
  if (m_running.load() || m_thread.joinable()) return false;
  // Held by a shared_ptr because std::promise cannot be copied, while the std::function passed to
  // RunLoop needs a copyable callable.
  auto started = std::make_shared<std::promise<void>>();
  std::future<void> ready = started->get_future();
  try {
    m_thread = std::thread([this, type, started] {
      NameCurrentThread(m_name);
      RunLoop(type, [started] { started->set_value(); });
    });
  } catch (const std::system_error&) {
    // Fails before waiting, so the caller never blocks on a promise that nobody would set.
    return false;
  }
  // Returns once Init has run; an Init that never returns keeps Start waiting.
  ready.wait();
  return true;
}

void FrameworkThread::RunOnCurrentThreadWithLoop(LoopType type) {
  // No start signal: the caller's own thread is the loop's thread.
  RunLoop(type, nullptr);
}

void FrameworkThread::RunLoop(LoopType type, std::function<void()> onStarted) {
  // Shared with Stop() and message_loop(): a thread that quits the loop from
  // outside holds it until its call is done, whenever this thread ends.
  auto shared = std::make_shared<MessageLoop>(type);
  MessageLoop& loop = *shared;
  {
    // Makes the loop Current() here, so Init can call ThreadManager::RegisterThread.
    ScopedMessageLoop current(&loop);
    {
      std::lock_guard<std::mutex> lock(m_loopMutex);
      // Published before Init, so once Start has returned Stop() can reach the loop and quit it.
      m_loop = shared;
    }
    m_running.store(true);
    Init();
    if (onStarted) onStarted();
    loop.Run();
    // Cleanup still runs with the loop current, before the registry check below.
    Cleanup();
    // A Cleanup that did not unregister (or ran from a base destructor) must
    // not leave the registry pointing at this loop.
    if (t_threadId >= 0) {
      Registry& r = TheRegistry();
      std::lock_guard<std::mutex> lock(r.mutex);
      auto it = r.loops.find(t_threadId);
      // The entry is removed only when it still names this loop.
      if (it != r.loops.end() && it->second == &loop) {
        r.loops.erase(it);
        t_threadId = -1;
      }
    }
    m_running.store(false);
    std::lock_guard<std::mutex> lock(m_loopMutex);
    // Later calls of message_loop() return null; a caller holding an earlier copy keeps the loop
    // alive until its Quit() returns.
    m_loop.reset();
  }
}

std::shared_ptr<MessageLoop> FrameworkThread::message_loop() const {
  std::lock_guard<std::mutex> lock(m_loopMutex);
  return m_loop;
}

void FrameworkThread::Stop() {
  // Not joinable: never started, or already joined or detached.
  if (!m_thread.joinable()) return;
  // Null when the loop has already ended; join then only waits for the thread's exit.
  if (std::shared_ptr<MessageLoop> loop = message_loop()) loop->Quit();
  // A Stop from the loop's own thread (a task, or the destructor running there) cannot join
  // itself, so the thread is detached and ends after the current task returns.
  if (m_thread.get_id() == std::this_thread::get_id()) {
    m_thread.detach();
    return;
  }
  m_thread.join();
}

bool ThreadManager::RegisterThread(int self_id) {
  MessageLoop* loop = MessageLoop::Current();
  if (!loop || self_id < 0) return false;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // A taken id fails and leaves the existing entry unchanged.
  if (r.loops.count(self_id)) return false;
  r.loops[self_id] = loop;
  t_threadId = self_id;
  // A parked RequestQuit is consumed here and turns into a Quit of the new loop.
  if (r.quitRequested.erase(self_id)) loop->Quit();
  return true;
}

bool ThreadManager::UnregisterThread() {
  if (t_threadId < 0) return false;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Tasks posted to this id afterwards return false and are dropped.
  r.loops.erase(t_threadId);
  t_threadId = -1;
  return true;
}

bool ThreadManager::PostTask(int id, Closure task) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.loops.find(id);
  if (it == r.loops.end()) return false;
  // Posting under the registry lock keeps the loop in the map until the task is queued.
  it->second->PostTask(std::move(task));
  return true;
}

bool ThreadManager::PostDelayedTask(int id, Closure task, TimeDelta delay) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.loops.find(id);
  if (it == r.loops.end()) return false;
  it->second->PostDelayedTask(std::move(task), delay);
  return true;
}

bool ThreadManager::PostQuit(int id) { return QuitThread(id, false); }

void ThreadManager::RequestQuit(int id) { QuitThread(id, true); }

// Unregistered threads report 0, the same id as thread 0; QueryThreadId tells the two apart.
int ThreadManager::CurrentThreadId() { return t_threadId < 0 ? 0 : t_threadId; }

int ThreadManager::QueryThreadId() { return t_threadId < 0 ? -1 : t_threadId; }

bool ThreadManager::IsRegistered(int id) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.loops.count(id) != 0;
}

}  // namespace nbase
