/*
 * Runs a Unix seqpacket listener on its own thread, which accepts connections, records each
 * received record and hands it to an optional callback. Test threads meanwhile wait on that state,
 * inspect it and send through it. All shared fields sit under m_mutex, and m_changed is notified
 * on each accept, receive and close so the Wait calls can block on counts. The serving thread
 * sleeps in poll, and a self-pipe lets Stop and SetAccepting wake it so it rebuilds its poll set.
 * Stop can run repeatedly and also runs from the destructor.
 */
#include "tests/peers/fake_service/fake_service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "ipc/ServiceMessage.h"

namespace fake_service {

// A failed packet check returns framed and hasType both false. The type is decoded only from the
// payload that follows the fixed pipe header.
Message Decode(const std::string& raw) {
  Message m;
  const auto* data = reinterpret_cast<const uint8_t*>(raw.data());
  if (CheckPipePacket(data, raw.size(), &m.header) != PacketProblem::kNone) return m;
  m.framed = true;
  m.hasType = DecodeServiceMessage(data + kPipeHeaderSize, m.header.payloadLength, &m.type, &m.text);
  return m;
}

// Packs type and text as a service message, then wraps it in a pipe packet stamped with pid and
// the current pipe time.
std::string ReplyPacket(int32_t type, const std::u16string& text, uint32_t pid) {
  const auto bytes = EncodeServiceMessage(MakeServiceMessage(type, text.c_str()));
  return EncodePipePacket(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                          pid, PipeTimeNow());
}

FakeService::FakeService(std::string path, int backlog) : m_path(std::move(path)), m_backlog(backlog) {}

FakeService::~FakeService() { Stop(); }

bool FakeService::Start() {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must keep a terminating zero, so a path exactly its size is refused. addr was zeroed,
  // which supplies that byte.
  if (m_path.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, m_path.data(), m_path.size());
  // bind fails on an existing path, so a socket file left by an earlier run is removed first.
  unlink(m_path.c_str());
  m_listen = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (m_listen < 0) return false;
  if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(m_listen, m_backlog) != 0 || pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    close(m_listen);
    m_listen = -1;
    return false;
  }
  // The thread starts only once the wake pipe exists, because serve polls m_wake[0] from its first
  // pass.
  m_thread = std::thread(&FakeService::serve, this);
  return true;
}

void FakeService::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  // Without the wake byte, the thread could stay in poll indefinitely when no client sends
  // anything.
  wake();
  if (m_thread.joinable()) m_thread.join();
  std::lock_guard<std::mutex> lock(m_mutex);
  // Clients are closed only after the join, when the serving thread can no longer use them.
  for (int fd : m_clients) close(fd);
  m_clients.clear();
  if (m_listen >= 0) {
    close(m_listen);
    m_listen = -1;
    unlink(m_path.c_str());
  }
  for (int& fd : m_wake) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

void FakeService::SetAccepting(bool accepting) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_accepting = accepting;
  }
  // Waking makes serve rebuild its poll set, which adds or drops POLLIN on the listener.
  wake();
}

void FakeService::SetOnReceive(std::function<void(const std::string&)> onReceive) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_onReceive = std::move(onReceive);
}

bool FakeService::WaitForClient(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return m_accepted >= count; });
}

bool FakeService::WaitForReceived(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return m_received.size() >= count; });
}

std::vector<std::string> FakeService::Received() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_received;
}

pid_t FakeService::ClientPid() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_clients.empty()) return 0;
  ucred cred{};
  socklen_t len = sizeof(cred);
  // SO_PEERCRED reports the process that made the latest connection.
  if (getsockopt(m_clients.back(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return 0;
  return cred.pid;
}

bool FakeService::Send(const std::string& raw) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_clients.empty()) return false;
  // With SOCK_SEQPACKET, raw goes out as one record. MSG_NOSIGNAL turns a closed peer into a false
  // return instead of a SIGPIPE.
  return send(m_clients.back(), raw.data(), raw.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(raw.size());
}

void FakeService::HangUp() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Shut down here, so the client sees it at once; the serving thread closes
  // the sockets when it reads their end.
  for (int fd : m_clients) shutdown(fd, SHUT_RDWR);
}

void FakeService::wake() {
  if (m_wake[1] < 0) return;
  const char c = 1;
  [[maybe_unused]] ssize_t n = write(m_wake[1], &c, 1);
}

void FakeService::serve() {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}};
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_stop) return;
      // With accepting off, the listener is polled for no events, so pending connections stay
      // queued in the backlog.
      fds.push_back({m_listen, static_cast<short>(m_accepting ? POLLIN : 0), 0});
      for (int fd : m_clients) fds.push_back({fd, POLLIN, 0});
    }
    // A failed poll, such as one interrupted by a signal, simply starts a new pass.
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    char drain[64];
    // The pipe is non-blocking, so this loop drains every queued wake byte and then stops.
    while (read(m_wake[0], drain, sizeof(drain)) > 0) {
    }
    if (fds[1].revents & POLLIN) {
      const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_clients.push_back(fd);
        ++m_accepted;
        m_changed.notify_all();
      }
    }
    // Index 0 is the wake pipe and index 1 is the listener; the entries after them are the clients
    // as they were when this pass began.
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      // A result of 0 means the peer ended the connection, which also happens after HangUp's
      // shutdown. That case and real errors both close the socket below.
      const ssize_t n = recv(fds[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      std::function<void(const std::string&)> onReceive;
      std::string message;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (n <= 0) {
          close(fds[i].fd);
          m_clients.erase(std::remove(m_clients.begin(), m_clients.end(), fds[i].fd),
                          m_clients.end());
        } else {
          message.assign(buffer.data(), n);
          m_received.push_back(message);
          onReceive = m_onReceive;
        }
        m_changed.notify_all();
      }
      // The callback runs outside the lock, so it may call Send or Received without deadlocking.
      if (onReceive) onReceive(message);
    }
  }
}

}  // namespace fake_service
