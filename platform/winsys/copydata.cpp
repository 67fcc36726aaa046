// Copy-data between processes. A window that listens gets a Unix stream
// socket "<class>@<pid>-<n>" in "<runtime folder>/vesk-copydata/" (folder
// 0700, socket 0600). A sender connects, writes one request (header, then
// the bytes) and reads one answer. Only peers of the same user are served.
// A sender that runs out of time half-closes its socket and reads the answer
// still: "not delivered" when its message was withdrawn before thread 0 ran
// it, delivered when it had already started. Here: the endpoints, their
// names, and the listener that serves them; the sending side is
// copydata_send.cpp.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>

#include "platform/log/log.h"
#include "platform/pipe/runtime_dir.h"
#include "platform/text/textconv.h"
#include "platform/winsys/copydata.h"
#include "platform/winsys/internal.h"

namespace winsys {

using namespace detail;

namespace {

constexpr int kReadTimeoutMs = 2000;

std::mutex g_checkMutex;
std::function<bool(uid_t)> g_peerCheck;

bool PeerAllowed(uid_t uid) {
  std::function<bool(uid_t)> check;
  {
    std::lock_guard<std::mutex> lock(g_checkMutex);
    check = g_peerCheck;
  }
  return check ? check(uid) : uid == getuid();
}

// A private folder of this user: exists (made 0700 when missing), is a real
// folder, is ours and is closed to everyone else.
bool PrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
  if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

uint64_t Fnv1a(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// One request on its way to thread 0. The sender may give up while it waits
// in the queue (it half-closes its socket); the request is then dropped
// unrun, so that a sender hears "not delivered" only of a message that will
// never arrive.
struct Delivery {
  enum State { kQueued, kRunning, kDone, kCancelled };
  std::atomic<int> state{kQueued};
  bool delivered = false;  // written before kDone
  LRESULT result = 0;
};

// Serves every endpoint and every connection from one poll loop, each
// connection at its own pace: an idle or slow sender holds only itself, and
// is dropped when its request is not in after kReadTimeoutMs.
class Listener {
 public:
  void Add(int fd, HWND hwnd) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_thread.joinable()) {
      if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
      m_stop = false;
      m_thread = std::thread([this] { Run(); });
    }
    m_endpoints[fd] = hwnd;
    PokeLocked();
  }

  void Remove(int fd) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_endpoints.erase(fd)) m_closing.push_back(fd);
    PokeLocked();
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_thread.joinable()) return;
      m_stop = true;
      PokeLocked();
    }
    m_thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [fd, h] : m_endpoints) close(fd);
    for (int fd : m_closing) close(fd);
    m_endpoints.clear();
    m_closing.clear();
    close(m_wake[0]);
    close(m_wake[1]);
    m_wake[0] = m_wake[1] = -1;
  }

  // Any thread: a delivery finished.
  void Poke() {
    std::lock_guard<std::mutex> lock(m_mutex);
    PokeLocked();
  }

 private:
  static constexpr size_t kMaxConnections = 64;
  // Out of descriptors, a waiting connection keeps its endpoint readable and
  // accept fails at once: the endpoints rest this long before another try.
  static constexpr auto kAcceptRest = std::chrono::milliseconds(100);

  struct Connection {
    int fd = -1;
    HWND hwnd = nullptr;
    Clock::time_point deadline;
    Request req{};
    size_t got = 0;  // bytes of header and data read so far
    std::shared_ptr<std::vector<uint8_t>> data;
    std::shared_ptr<Delivery> delivery;  // set once handed to thread 0
  };

  void PokeLocked() {
    if (m_wake[1] >= 0) {
      char c = 1;
      [[maybe_unused]] ssize_t n = write(m_wake[1], &c, 1);
    }
  }

  void Run() {
    std::vector<Connection> conns;
    Clock::time_point restUntil{};  // the endpoints rest until then
    bool starved = false;  // said once until a connection is taken again
    for (;;) {
      std::vector<pollfd> fds;
      std::vector<std::pair<int, HWND>> endpoints;
      const bool resting = Clock::now() < restUntil;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop) break;
        for (int fd : m_closing) close(fd);
        m_closing.clear();
        fds.push_back(pollfd{m_wake[0], POLLIN, 0});
        // At the connection limit, or resting, the endpoints wait in their
        // backlog.
        if (conns.size() < kMaxConnections && !resting) {
          for (auto& [fd, h] : m_endpoints) {
            fds.push_back(pollfd{fd, POLLIN, 0});
            endpoints.emplace_back(fd, h);
          }
        }
      }
      int timeout = resting ? std::max(1, RemainingMs(restUntil)) : -1;
      for (const Connection& c : conns) {
        fds.push_back(pollfd{c.fd, POLLIN, 0});
        if (!c.delivery) {
          const int left = RemainingMs(c.deadline);
          timeout = timeout < 0 ? left : std::min(timeout, left);
        }
      }
      if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
      if (fds[0].revents) {
        char buf[64];
        while (read(m_wake[0], buf, sizeof buf) > 0) {
        }
      }
      // The connections first (their entries follow the endpoints').
      const size_t firstConn = 1 + endpoints.size();
      std::vector<Connection> next;
      for (size_t i = 0; i < conns.size(); ++i) {
        Connection& c = conns[i];
        if (Step(c, fds[firstConn + i].revents)) {
          next.push_back(std::move(c));
        } else {
          close(c.fd);
        }
      }
      conns.swap(next);
      for (size_t i = 0; i < endpoints.size(); ++i) {
        if (!(fds[1 + i].revents & POLLIN) || conns.size() >= kMaxConnections) continue;
        bool outOfResources = false;
        if (std::optional<Connection> c =
                Accept(endpoints[i].first, endpoints[i].second, &outOfResources)) {
          conns.push_back(std::move(*c));
          starved = false;
        } else if (outOfResources) {
          if (!starved) VLOG_WARN("copy-data connection not taken yet: %s", strerror(errno));
          starved = true;
          restUntil = Clock::now() + kAcceptRest;
          break;
        }
      }
    }
    for (Connection& c : conns) close(c.fd);
  }

  static std::optional<Connection> Accept(int endpoint, HWND hwnd, bool* outOfResources) {
    int fd = accept4(endpoint, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      *outOfResources = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
      return std::nullopt;
    }
    uid_t uid = 0;
    if (!PeerUid(fd, &uid) || !PeerAllowed(uid)) {
      VLOG_WARN("copy-data from another user refused, uid = %u", static_cast<unsigned>(uid));
      close(fd);
      return std::nullopt;
    }
    Connection c;
    c.fd = fd;
    c.hwnd = hwnd;
    c.deadline = Clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
    return c;
  }

  // Moves a connection on; false when it is finished (closed by the caller).
  bool Step(Connection& c, short revents) {
    if (c.delivery) return Await(c, revents);
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
      if (!ReadSome(c)) return false;
    }
    if (c.got == sizeof c.req + (c.data ? c.data->size() : 0) && c.data) return Deliver(c);
    if (Clock::now() >= c.deadline) {
      VLOG_WARN("copy-data request not complete in time");
      return false;
    }
    return true;
  }

  // Reads what is there; false when the request is malformed or cut short.
  static bool ReadSome(Connection& c) {
    for (;;) {
      uint8_t* at;
      size_t want;
      if (c.got < sizeof c.req) {
        at = reinterpret_cast<uint8_t*>(&c.req) + c.got;
        want = sizeof c.req - c.got;
      } else {
        const size_t done = c.got - sizeof c.req;
        if (done == c.data->size()) return true;
        at = c.data->data() + done;
        want = c.data->size() - done;
      }
      ssize_t n = recv(c.fd, at, want, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n <= 0) {
        VLOG_WARN("copy-data request cut short");
        return false;
      }
      c.got += static_cast<size_t>(n);
      if (c.got == sizeof c.req && !c.data) {
        if (c.req.magic != kRequestMagic) {
          VLOG_WARN("copy-data request malformed");
          return false;
        }
        if (c.req.cbData > kMaxData) {
          VLOG_WARN("copy-data of %u bytes refused", c.req.cbData);
          return false;
        }
        c.data = std::make_shared<std::vector<uint8_t>>(c.req.cbData);
      }
    }
  }

  // The request is in: hand it to thread 0, which runs it with a record that
  // it owns, so a run after the sender has gone still reads valid bytes.
  bool Deliver(Connection& c) {
    auto delivery = std::make_shared<Delivery>();
    const HWND hwnd = c.hwnd;
    const UINT_PTR dwData = static_cast<UINT_PTR>(c.req.dwData);
    const WPARAM wParam = static_cast<WPARAM>(c.req.wParam);
    std::shared_ptr<std::vector<uint8_t>> data = c.data;
    {
      std::lock_guard<std::mutex> lock(S().mu);
      if (!S().started || !FindLocked(hwnd)) return Answer(c.fd, false, 0);
      S().queue.push_back(QueueItem{hwnd, WM_COPYDATA, wParam, 0, [=]() {
                                      int queued = Delivery::kQueued;
                                      if (!delivery->state.compare_exchange_strong(
                                              queued, Delivery::kRunning)) {
                                        return;  // the sender gave up first
                                      }
                                      COPYDATASTRUCT cds;
                                      cds.dwData = dwData;
                                      cds.cbData = static_cast<DWORD>(data->size());
                                      cds.lpData = data->empty() ? nullptr : data->data();
                                      LRESULT r = 0;
                                      delivery->delivered =
                                          SendMessageTimeout(hwnd, WM_COPYDATA, wParam,
                                                             reinterpret_cast<LPARAM>(&cds), 0, 0,
                                                             &r) != FALSE;
                                      delivery->result = r;
                                      delivery->state = Delivery::kDone;
                                      TheListenerPoke();
                                    }});
    }
    WakeUi();
    c.delivery = delivery;
    return true;
  }

  // Waiting for thread 0. A sender that gives up half-closes its socket:
  // still queued, the message is dropped and the answer says so; already
  // running, it counts as delivered.
  static bool Await(Connection& c, short revents) {
    Delivery& d = *c.delivery;
    if (d.state == Delivery::kDone) return Answer(c.fd, d.delivered, d.result);
    if (!(revents & (POLLIN | POLLHUP | POLLERR))) return true;
    char buf[64];
    ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) return true;
    int queued = Delivery::kQueued;
    if (d.state.compare_exchange_strong(queued, Delivery::kCancelled)) {
      return Answer(c.fd, false, 0);
    }
    const bool done = d.state == Delivery::kDone;
    return Answer(c.fd, true, done ? d.result : 0);
  }

  // Sends the answer; always false (the connection is finished).
  static bool Answer(int fd, bool delivered, LRESULT result) {
    Reply reply{kReplyMagic, delivered ? 1u : 0u, static_cast<int64_t>(result)};
    [[maybe_unused]] ssize_t n = send(fd, &reply, sizeof reply, MSG_DONTWAIT | MSG_NOSIGNAL);
    return false;
  }

  static void TheListenerPoke();

  std::mutex m_mutex;
  std::thread m_thread;
  int m_wake[2] = {-1, -1};
  bool m_stop = false;
  std::map<int, HWND> m_endpoints;
  std::vector<int> m_closing;
};

Listener& TheListener() {
  static Listener* l = new Listener();
  return *l;
}

void Listener::TheListenerPoke() { TheListener().Poke(); }

std::atomic<uint64_t> g_endpointSerial{0};

}  // namespace

namespace detail {

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool PeerUid(int fd, uid_t* uid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  *uid = cred.uid;
  return true;
}

std::string EndpointFolder() {
  std::string runtime = rundir::UserRuntimeDir();
  if (runtime.empty()) return {};
  std::string folder = runtime + "/vesk-copydata";
  return PrivateFolder(folder) ? folder : std::string();
}

// The file-name part that stands for a class: its UTF-8 text with '/', '%'
// and '@' escaped, or a hash when the socket's path would not fit an
// address (both sides work it out from the same folder).
std::string ClassPart(const std::u16string& className, const std::string& folder) {
  const std::string utf8 = text::Utf16ToUtf8(className);
  std::string out;
  for (unsigned char c : utf8) {
    if (c == '/' || c == '%' || c == '@' || c < 0x20) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  constexpr size_t kPidAndSerial = 24;  // "@<pid>-<serial>"
  if (folder.size() + 1 + out.size() + kPidAndSerial >= sizeof(sockaddr_un{}.sun_path)) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "#%016llx", static_cast<unsigned long long>(Fnv1a(utf8)));
    out = buf;
  }
  return out;
}

bool FillAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size());
  return true;
}

}  // namespace detail

void SetPeerCheckForTesting(std::function<bool(uid_t)> check) {
  std::lock_guard<std::mutex> lock(g_checkMutex);
  g_peerCheck = std::move(check);
}

BOOL ListenCopyData(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindLocked(hwnd);
  if (!w || w->foreign || w->parent) return FALSE;
  if (w->copyDataFd >= 0) return TRUE;
  return OpenEndpoint(w) ? TRUE : FALSE;
}

namespace detail {

bool OpenEndpoint(Window* w) {
  const std::string folder = EndpointFolder();
  if (folder.empty()) return false;
  const std::string path = folder + "/" + ClassPart(w->className, folder) + "@" +
                           std::to_string(getpid()) + "-" +
                           std::to_string(g_endpointSerial.fetch_add(1));
  sockaddr_un addr;
  if (!FillAddress(path, &addr)) {
    VLOG_ERROR("copy-data socket path too long, path = %s", path.c_str());
    return false;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      chmod(path.c_str(), 0600) != 0 || listen(fd, 8) != 0) {
    VLOG_ERROR("copy-data socket failed, path = %s, errno = %d", path.c_str(), errno);
    close(fd);
    unlink(path.c_str());
    return false;
  }
  w->copyDataFd = fd;
  w->copyDataPath = path;
  TheListener().Add(fd, w->handle);
  return true;
}

void CloseEndpoint(int fd, const std::string& path) {
  unlink(path.c_str());
  TheListener().Remove(fd);
}

void StopCopyData() { TheListener().Stop(); }

}  // namespace detail

}  // namespace winsys
