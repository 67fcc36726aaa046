#pragma once
// The client end of a message pipe to a local service, with overlapped reads
// and writes that complete through a completion queue.
//
// A pipe is a Unix-domain SOCK_SEQPACKET socket, which keeps message
// boundaries. Results are the system error numbers the program logs: 0 for
// success, kErrorIoPending for an operation that completes later, and the
// other k... values below.

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace npipe {

constexpr uint32_t kSuccess = 0;
constexpr uint32_t kErrorFileNotFound = 2;  // nobody serves that name
constexpr uint32_t kErrorAccessDenied = 5;  // the server runs as another user
constexpr uint32_t kErrorInvalidHandle = 6;  // the pipe is closed
constexpr uint32_t kErrorGenFailure = 31;  // any other failure of the system
constexpr uint32_t kErrorBrokenPipe = 109;  // the other end has closed
constexpr uint32_t kErrorSemTimeout = 121;  // a wait ran out of time
constexpr uint32_t kErrorFilenameTooLong = 206;
constexpr uint32_t kErrorPipeBusy = 231;  // the server takes no connection now
constexpr uint32_t kErrorMoreData = 234;  // the message did not fit; its rest is gone
constexpr uint32_t kErrorAbandonedWait = 735;  // the completion queue was closed
constexpr uint32_t kErrorIoPending = 997;  // started; completes through the queue

// The caller's record of one overlapped operation; callers derive their own
// operation block from it and get it back with the completion.
struct Overlapped {};

struct Completion {
  uintptr_t key = 0;
  Overlapped* overlapped = nullptr;
  uint32_t bytes = 0;  // bytes transferred
  uint32_t error = 0;  // kSuccess or the operation's error
};

// A queue of completions served by any number of worker threads.
class CompletionQueue {
 public:
  CompletionQueue() = default;
  CompletionQueue(const CompletionQueue&) = delete;
  CompletionQueue& operator=(const CompletionQueue&) = delete;

  // False, dropping it, once the queue is closed.
  bool Post(const Completion& completion);
  // Waits without limit for the next completion. False with
  // kErrorAbandonedWait in *error once the queue is closed.
  bool Dequeue(Completion* out, uint32_t* error);
  // Wakes every waiting worker; later calls of Dequeue fail at once. Returns
  // the completions that nobody has taken.
  std::vector<Completion> Close();

 private:
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<Completion> m_queue;
  bool m_closed = false;
};

// The path of the pipe called name: the user's runtime folder and the name;
// "" when the user has no runtime folder.
std::string PipePath(const std::string& name);

class Pipe {
 public:
  // Connects to the server at path without waiting. kSuccess and *out, or
  // kErrorFileNotFound, kErrorPipeBusy (its queue of new connections is
  // full), kErrorAccessDenied (the server runs as another user) and others.
  static uint32_t Open(const std::string& path, std::unique_ptr<Pipe>* out);
  // The busy wait and the next attempt in one step (a socket cannot be asked
  // whether it would take a connection without connecting): waits up to
  // timeoutMs for room in the server's queue and connects. kErrorSemTimeout
  // when it stays busy; else as Open.
  static uint32_t WaitAndOpen(const std::string& path, int timeoutMs, std::unique_ptr<Pipe>* out);

  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  // The server's process id, as the system reported it at connection.
  uint32_t PeerProcessId() const { return m_peerPid; }

  // From now on every operation completes through queue with key; starts the
  // pipe's I/O thread. False when that thread cannot be started.
  bool Associate(CompletionQueue* queue, uintptr_t key);

  // Both operations need the pipe associated with a queue first (else
  // kErrorInvalidHandle). The buffer must stay valid until the completion.
  //
  // Sends data as one message. kSuccess (done) or kErrorIoPending (the pipe
  // was full; it goes out later); either way one completion follows. Any
  // other result: nothing was sent and no completion follows.
  uint32_t Write(Overlapped* op, const void* data, size_t length);
  // Receives the next message into buffer. kErrorIoPending and one
  // completion later, or an error and none. A message longer than capacity
  // completes with kErrorMoreData and capacity bytes; its rest is discarded.
  uint32_t Read(Overlapped* op, void* buffer, size_t capacity);

  // Closes the socket; later operations fail with kErrorInvalidHandle.
  // Operations still pending complete never: they are handed back.
  std::vector<Overlapped*> Close();

 private:
  struct Pending {
    Overlapped* op;
    void* buffer;
    size_t length;
  };

  Pipe(int fd, uint32_t peerPid);
  static uint32_t Connect(const std::string& path, int timeoutMs, std::unique_ptr<Pipe>* out);
  void ioLoop();
  void wake();
  // With m_mutex held.
  void completeReads();
  void completeWrites();
  void post(Overlapped* op, uint32_t bytes, uint32_t error);

  int m_fd;
  int m_wake[2] = {-1, -1};
  const uint32_t m_peerPid;
  std::mutex m_mutex;
  bool m_closed = false;
  bool m_ioFailed = false;  // the I/O thread has ended on a system failure
  CompletionQueue* m_queue = nullptr;
  uintptr_t m_key = 0;
  std::deque<Pending> m_reads;
  std::deque<Pending> m_writes;
  std::thread m_io;
};

}  // namespace npipe
