/*
 * Implements the client end of a Unix-domain SOCK_SEQPACKET pipe, with operations that complete
 * through a CompletionQueue. Connect opens the socket, checks that the peer runs as the same user
 * and wraps it in a Pipe. Associate starts an I/O thread that polls the socket together with a
 * wake pipe, which wake() writes to whenever operations are queued or Close begins. Reads and
 * queued writes are completed in submission order under m_mutex, and each result is posted to the
 * queue with the pipe's key. Close stops the thread first and then hands back the operations that
 * never completed.
 */
#include "platform/pipe/pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/pipe/runtime_dir.h"

namespace npipe {

namespace {

uint32_t connectError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ECONNREFUSED:  // a socket file that nobody listens on any more
      return kErrorFileNotFound;
    case EAGAIN:
      // A non-blocking connect to a server whose backlog is full fails with EAGAIN.
      return kErrorPipeBusy;
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    case ENAMETOOLONG:
      return kErrorFilenameTooLong;
    default:
      return kErrorGenFailure;
  }
}

uint32_t ioError(int error) {
  switch (error) {
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
      return kErrorBrokenPipe;
    case EBADF:
      return kErrorInvalidHandle;
    default:
      return kErrorGenFailure;
  }
}

// EINTR counts as would-block, so the operation stays queued and is tried on the next poll.
bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

// ---------------------------------------------------------------- queue

bool CompletionQueue::Post(const Completion& completion) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // post() ignores this result, so a completion arriving after Close is lost.
    if (m_closed) return false;
    m_queue.push_back(completion);
  }
  m_ready.notify_one();
  return true;
}

bool CompletionQueue::Dequeue(Completion* out, uint32_t* error) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // A closed queue fails every wait, even one that was already waiting.
  m_ready.wait(lock, [this] { return m_closed || !m_queue.empty(); });
  if (m_closed) {
    if (error) *error = kErrorAbandonedWait;
    return false;
  }
  *out = m_queue.front();
  m_queue.pop_front();
  // *error may be null; out->error still carries the operation's error.
  if (error) *error = out->error;
  return true;
}

std::vector<Completion> CompletionQueue::Close() {
  std::vector<Completion> left;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    // The caller receives the completions nobody dequeued.
    left.assign(m_queue.begin(), m_queue.end());
    m_queue.clear();
  }
  m_ready.notify_all();
  return left;
}

// ---------------------------------------------------------------- pipe

std::string PipePath(const std::string& name) {
  const std::string dir = rundir::UserRuntimeDir();
  // An empty result reaches Connect as an empty path, which gives kErrorFileNotFound.
  if (dir.empty()) return {};
  return dir + "/" + name;
}

uint32_t Pipe::Open(const std::string& path, std::unique_ptr<Pipe>* out) {
  return Connect(path, 0, out);
}

uint32_t Pipe::WaitAndOpen(const std::string& path, int timeoutMs, std::unique_ptr<Pipe>* out) {
  // A wait of 0 would be no wait at all; the shortest wait is 1 ms.
  return Connect(path, timeoutMs > 0 ? timeoutMs : 1, out);
}

uint32_t Pipe::Connect(const std::string& path, int timeoutMs, std::unique_ptr<Pipe>* out) {
  if (path.empty()) return kErrorFileNotFound;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The zeroed address keeps its terminating NUL; a path of sizeof(sun_path) bytes or more is
  // refused.
  if (path.size() >= sizeof(addr.sun_path)) return kErrorFilenameTooLong;
  std::memcpy(addr.sun_path, path.data(), path.size());

  // Open (timeout 0) connects without blocking, so a full backlog fails at once with
  // kErrorPipeBusy. Every later send and receive passes MSG_DONTWAIT, so the socket's blocking
  // mode matters only here.
  const int type = SOCK_SEQPACKET | SOCK_CLOEXEC | (timeoutMs == 0 ? SOCK_NONBLOCK : 0);
  const int fd = socket(AF_UNIX, type, 0);
  if (fd < 0) return kErrorGenFailure;
  if (timeoutMs > 0) {
    // A blocking connect to a full queue waits up to the send time-out.
    timeval tv{timeoutMs / 1000, static_cast<suseconds_t>((timeoutMs % 1000) * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    const int error = errno;
    close(fd);
    // With a timeout, EAGAIN or EINTR means the wait ended before room appeared; without one,
    // EAGAIN maps to busy.
    if (timeoutMs > 0 && (error == EAGAIN || error == EINTR)) return kErrorSemTimeout;
    return connectError(error);
  }
  // Only a server of this same user is trusted with the program's messages.
  ucred cred{};
  socklen_t len = sizeof(cred);
  // The peer's uid is compared with the effective uid of this process.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
    close(fd);
    return kErrorAccessDenied;
  }
  out->reset(new Pipe(fd, static_cast<uint32_t>(cred.pid)));
  return kSuccess;
}

Pipe::Pipe(int fd, uint32_t peerPid) : m_fd(fd), m_peerPid(peerPid) {
  // Without a wake pipe both ends stay -1, and Associate refuses this pipe.
  if (pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0) m_wake[0] = m_wake[1] = -1;
}

Pipe::~Pipe() { Close(); }

bool Pipe::Associate(CompletionQueue* queue, uintptr_t key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A pipe is associated at most once; a second call returns false.
  if (m_closed || m_queue || !queue || m_wake[0] < 0) return false;
  m_queue = queue;
  m_key = key;
  try {
    m_io = std::thread(&Pipe::ioLoop, this);
  } catch (const std::system_error&) {
    // Cleared so a later Associate may try again.
    m_queue = nullptr;
    return false;
  }
  return true;
}

uint32_t Pipe::Write(Overlapped* op, const void* data, size_t length) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_closed || m_ioFailed || !m_queue) return kErrorInvalidHandle;
  // A direct send is tried only while no write is queued, so messages leave in submission order.
  if (m_writes.empty()) {
    ssize_t n;
    do {
      n = send(m_fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) {
      // Even an immediate success completes through the queue, so each accepted write yields
      // exactly one completion.
      post(op, static_cast<uint32_t>(n), kSuccess);
      return kSuccess;
    }
    // A hard error returns without queuing, and no completion follows.
    if (!wouldBlock(errno)) return ioError(errno);
  }
  m_writes.push_back({op, const_cast<void*>(data), length});
  wake();
  return kErrorIoPending;
}

uint32_t Pipe::Read(Overlapped* op, void* buffer, size_t capacity) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_closed || m_ioFailed || !m_queue) return kErrorInvalidHandle;
  // Reads always go through the I/O thread, even when a message is already waiting.
  m_reads.push_back({op, buffer, capacity});
  wake();
  return kErrorIoPending;
}

std::vector<Overlapped*> Pipe::Close() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second Close returns an empty list.
    if (m_closed) return {};
    m_closed = true;
  }
  // The wake lets poll return so the thread sees m_closed; the join comes before the descriptors
  // are closed, so the thread never polls a closed one.
  wake();
  if (m_io.joinable()) m_io.join();

  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<Overlapped*> pending;
  // Reads come first, then writes, each in submission order.
  for (const Pending& p : m_reads) pending.push_back(p.op);
  for (const Pending& p : m_writes) pending.push_back(p.op);
  m_reads.clear();
  m_writes.clear();
  close(m_fd);
  m_fd = -1;
  for (int& fd : m_wake) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  return pending;
}

void Pipe::wake() {
  if (m_wake[1] < 0) return;
  const char c = 1;
  // A full wake pipe already holds a wake-up.
  [[maybe_unused]] ssize_t n = write(m_wake[1], &c, 1);
}

void Pipe::post(Overlapped* op, uint32_t bytes, uint32_t error) {
  m_queue->Post({m_key, op, bytes, error});
}

void Pipe::ioLoop() {
  for (;;) {
    short events = 0;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_closed) return;
      if (!m_reads.empty()) events |= POLLIN;
      if (!m_writes.empty()) events |= POLLOUT;
    }
    // The socket is watched only while something waits on it, so that a
    // closed peer does not wake the loop again and again.
    pollfd fds[2] = {{m_wake[0], POLLIN, 0}, {m_fd, events, 0}};
    // A poll failure fails every pending operation and sets m_ioFailed, so later Read and Write
    // return kErrorInvalidHandle; m_io stays joinable for Close.
    if (poll(fds, events ? 2 : 1, -1) < 0 && errno != EINTR) {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (const Pending& p : m_reads) post(p.op, 0, kErrorGenFailure);
      for (const Pending& p : m_writes) post(p.op, 0, kErrorGenFailure);
      m_reads.clear();
      m_writes.clear();
      m_ioFailed = true;
      return;
    }
    char drain[64];
    // The read end is non-blocking, so this loop empties the wake pipe and stops.
    while (read(m_wake[0], drain, sizeof(drain)) > 0) {
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed) return;
    // The events were snapshotted before poll; an operation queued since then has written to the
    // wake pipe, so the next turn polls for it.
    if (fds[1].revents) {
      completeReads();
      completeWrites();
    }
  }
}

void Pipe::completeReads() {
  while (!m_reads.empty()) {
    // Copied because the entry is popped before its completion is posted.
    const Pending r = m_reads.front();
    iovec iov{r.buffer, r.length};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    const ssize_t n = recvmsg(m_fd, &msg, MSG_DONTWAIT);
    const int error = errno;
    // With nothing to receive, the read stays at the front until the next poll.
    if (n < 0 && wouldBlock(error)) return;
    m_reads.pop_front();
    if (n < 0) {
      post(r.op, 0, ioError(error));
    } else if (n == 0) {
      // The server has closed (an empty message would carry nothing either).
      post(r.op, 0, kErrorBrokenPipe);
    } else {
      // A longer message was cut by the system, which discards its rest.
      post(r.op, static_cast<uint32_t>(n), (msg.msg_flags & MSG_TRUNC) ? kErrorMoreData : kSuccess);
    }
  }
}

void Pipe::completeWrites() {
  while (!m_writes.empty()) {
    const Pending w = m_writes.front();
    const ssize_t n = send(m_fd, w.buffer, w.length, MSG_DONTWAIT | MSG_NOSIGNAL);
    const int error = errno;
    if (n < 0 && wouldBlock(error)) return;
    m_writes.pop_front();
    // A failed send completes with 0 bytes and the mapped error.
    post(w.op, n < 0 ? 0 : static_cast<uint32_t>(n), n < 0 ? ioError(error) : kSuccess);
  }
}

}  // namespace npipe
