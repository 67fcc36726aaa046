// Copy-data between processes. A window that listens gets a Unix stream
// socket "<class>@<pid>-<n>" in "<runtime folder>/vesk-copydata/" (folder
// 0700, socket 0600). A sender connects, writes one request (header, then
// the bytes) and reads one answer. Only peers of the same user are served.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

#include "platform/log/log.h"
#include "platform/pipe/runtime_dir.h"
#include "platform/text/textconv.h"
#include "platform/winsys/internal.h"

namespace winsys {

using namespace detail;

namespace {

constexpr uint32_t kRequestMagic = 0x44434B56;  // "VKCD"
constexpr uint32_t kReplyMagic = 0x52434B56;    // "VKCR"
constexpr uint32_t kMaxData = 1u << 20;
constexpr int kReadTimeoutMs = 2000;

struct Request {
  uint32_t magic;
  uint32_t cbData;
  uint64_t dwData;
  uint64_t wParam;
};
struct Reply {
  uint32_t magic;
  uint32_t delivered;
  int64_t result;
};

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool WaitFd(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, RemainingMs(deadline));
    if (r > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool ReadAll(int fd, void* buffer, size_t size, Clock::time_point deadline) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    if (!WaitFd(fd, POLLIN, deadline)) return false;
    ssize_t n = recv(fd, p, size, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const void* buffer, size_t size, Clock::time_point deadline) {
  auto* p = static_cast<const uint8_t*>(buffer);
  while (size > 0) {
    if (!WaitFd(fd, POLLOUT, deadline)) return false;
    ssize_t n = send(fd, p, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool PeerUid(int fd, uid_t* uid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  *uid = cred.uid;
  return true;
}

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

std::string EndpointFolder() {
  std::string runtime = rundir::UserRuntimeDir();
  if (runtime.empty()) return {};
  std::string folder = runtime + "/vesk-copydata";
  return PrivateFolder(folder) ? folder : std::string();
}

uint64_t Fnv1a(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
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

std::u16string ClassFromPart(const std::string& part) {
  if (!part.empty() && part[0] == '#') return {};
  std::string utf8;
  for (size_t i = 0; i < part.size(); ++i) {
    if (part[i] == '%' && i + 2 < part.size()) {
      utf8 += static_cast<char>(std::strtol(part.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      utf8 += part[i];
    }
  }
  return text::Utf8ToUtf16(utf8);
}

bool FillAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size());
  return true;
}

// ---- The listening side -----------------------------------------------------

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
    Poke();
  }

  void Remove(int fd) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_endpoints.erase(fd)) m_closing.push_back(fd);
    Poke();
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_thread.joinable()) return;
      m_stop = true;
      Poke();
    }
    m_thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [fd, h] : m_endpoints) close(fd);
    for (int fd : m_closing) close(fd);
    m_endpoints.clear();
    m_closing.clear();
    close(m_wake[0]);
    close(m_wake[1]);
  }

 private:
  void Poke() {
    if (m_thread.joinable()) {
      char c = 1;
      [[maybe_unused]] ssize_t n = write(m_wake[1], &c, 1);
    }
  }

  void Run() {
    for (;;) {
      std::vector<pollfd> fds;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop) return;
        for (int fd : m_closing) close(fd);
        m_closing.clear();
        fds.push_back(pollfd{m_wake[0], POLLIN, 0});
        for (auto& [fd, h] : m_endpoints) fds.push_back(pollfd{fd, POLLIN, 0});
      }
      if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
      if (fds[0].revents) {
        char buf[64];
        while (read(m_wake[0], buf, sizeof buf) > 0) {
        }
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        HWND hwnd;
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          auto it = m_endpoints.find(fds[i].fd);
          if (it == m_endpoints.end()) continue;
          hwnd = it->second;
        }
        int client = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        Serve(client, hwnd);
        close(client);
      }
    }
  }

  static void Serve(int client, HWND hwnd) {
    uid_t uid = 0;
    if (!PeerUid(client, &uid) || !PeerAllowed(uid)) {
      VLOG_WARN("copy-data from another user refused, uid = %u", static_cast<unsigned>(uid));
      return;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
    Request req{};
    if (!ReadAll(client, &req, sizeof req, deadline) || req.magic != kRequestMagic) {
      VLOG_WARN("copy-data request malformed");
      return;
    }
    if (req.cbData > kMaxData) {
      VLOG_WARN("copy-data of %u bytes refused", req.cbData);
      return;
    }
    auto data = std::make_shared<std::vector<uint8_t>>(req.cbData);
    if (req.cbData && !ReadAll(client, data->data(), req.cbData, deadline)) {
      VLOG_WARN("copy-data request cut short");
      return;
    }
    Reply reply{kReplyMagic, 0, 0};
    reply.delivered = DeliverOnUi(hwnd, req, data, &reply.result) ? 1 : 0;
    WriteAll(client, &reply, sizeof reply, Clock::now() + std::chrono::milliseconds(kReadTimeoutMs));
  }

  // The message runs on thread 0 with a record that it owns, so a late run
  // after a time-out still reads valid bytes.
  static bool DeliverOnUi(HWND hwnd, const Request& req,
                          std::shared_ptr<std::vector<uint8_t>> data, int64_t* result) {
    struct Pending {
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
      LRESULT result = 0;
    };
    auto pending = std::make_shared<Pending>();
    const UINT_PTR dwData = static_cast<UINT_PTR>(req.dwData);
    const WPARAM wParam = static_cast<WPARAM>(req.wParam);
    {
      std::lock_guard<std::mutex> lock(S().mu);
      if (!S().started || !FindLocked(hwnd)) return false;
      S().queue.push_back(QueueItem{hwnd, WM_COPYDATA, wParam, 0, [=]() {
                                      COPYDATASTRUCT cds;
                                      cds.dwData = dwData;
                                      cds.cbData = static_cast<DWORD>(data->size());
                                      cds.lpData = data->empty() ? nullptr : data->data();
                                      LRESULT r = 0;
                                      SendMessageTimeout(hwnd, WM_COPYDATA, wParam,
                                                         reinterpret_cast<LPARAM>(&cds), 0, 0, &r);
                                      std::lock_guard<std::mutex> l(pending->mu);
                                      pending->result = r;
                                      pending->done = true;
                                      pending->cv.notify_all();
                                    }});
    }
    WakeUi();
    std::unique_lock<std::mutex> lock(pending->mu);
    if (!pending->cv.wait_for(lock, std::chrono::milliseconds(kCopyDataTimeoutMs),
                              [&] { return pending->done; })) {
      return false;
    }
    *result = pending->result;
    return true;
  }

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

std::atomic<uint64_t> g_endpointSerial{0};

// ---- The sending side ---------------------------------------------------------

struct Remote {
  std::string path;
  std::u16string className;
  pid_t pid = 0;
};

std::mutex g_remoteMutex;
std::map<std::string, HWND> g_remoteByPath;
std::map<HWND, Remote> g_remotes;
std::atomic<uintptr_t> g_nextRemote{1};

bool PidAlive(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

bool IsOurSocket(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == getuid();
}

}  // namespace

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

std::vector<HWND> RemoteEndpoints(const char16_t* className) {
  std::vector<HWND> out;
  const std::string folder = EndpointFolder();
  if (folder.empty()) return out;
  const std::string prefix = className ? ClassPart(className, folder) + "@" : std::string();
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir)) names.push_back(e->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  const std::string self = "@" + std::to_string(getpid()) + "-";
  for (const std::string& name : names) {
    const size_t at = name.rfind('@');
    if (at == std::string::npos || at == 0) continue;
    if (!prefix.empty() && name.compare(0, prefix.size(), prefix) != 0) continue;
    if (name.find(self) == at) continue;  // our own windows are listed as ours
    const pid_t pid = static_cast<pid_t>(std::atol(name.c_str() + at + 1));
    const std::string path = folder + "/" + name;
    if (!PidAlive(pid) || !IsOurSocket(path)) continue;
    std::lock_guard<std::mutex> lock(g_remoteMutex);
    HWND& h = g_remoteByPath[path];
    if (!h) {
      h = reinterpret_cast<HWND>(kRemoteBit | g_nextRemote.fetch_add(1));
      Remote r;
      r.path = path;
      r.pid = pid;
      r.className = className ? std::u16string(className) : ClassFromPart(name.substr(0, at));
      g_remotes[h] = r;
    }
    out.push_back(h);
  }
  return out;
}

bool RemoteAlive(HWND h) {
  Remote r;
  {
    std::lock_guard<std::mutex> lock(g_remoteMutex);
    auto it = g_remotes.find(h);
    if (it == g_remotes.end()) return false;
    r = it->second;
  }
  return PidAlive(r.pid) && IsOurSocket(r.path);
}

std::u16string RemoteClassName(HWND h) {
  std::lock_guard<std::mutex> lock(g_remoteMutex);
  auto it = g_remotes.find(h);
  return it == g_remotes.end() ? std::u16string() : it->second.className;
}

bool RemoteSend(HWND h, WPARAM wParam, const COPYDATASTRUCT* cds, UINT timeoutMs,
                LRESULT* result) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(g_remoteMutex);
    auto it = g_remotes.find(h);
    if (it == g_remotes.end()) return false;
    path = it->second.path;
  }
  if (cds->cbData > kMaxData || (cds->cbData && !cds->lpData)) {
    VLOG_ERROR("copy-data of %u bytes not sent", static_cast<unsigned>(cds->cbData));
    return false;
  }
  sockaddr_un addr;
  if (!FillAddress(path, &addr)) return false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool ok = false;
  do {
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      if (errno != EINPROGRESS && errno != EAGAIN) break;
      if (!WaitFd(fd, POLLOUT, deadline)) break;
      int err = 0;
      socklen_t len = sizeof err;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) break;
    }
    uid_t uid;
    if (!PeerUid(fd, &uid) || uid != getuid()) {
      VLOG_WARN("copy-data endpoint of another user, path = %s", path.c_str());
      break;
    }
    Request req{kRequestMagic, cds->cbData, cds->dwData, wParam};
    if (!WriteAll(fd, &req, sizeof req, deadline)) break;
    if (cds->cbData && !WriteAll(fd, cds->lpData, cds->cbData, deadline)) break;
    Reply reply{};
    if (!ReadAll(fd, &reply, sizeof reply, deadline) || reply.magic != kReplyMagic) break;
    if (!reply.delivered) break;
    *result = static_cast<LRESULT>(reply.result);
    ok = true;
  } while (false);
  close(fd);
  if (!ok) VLOG_WARN("copy-data not delivered, path = %s", path.c_str());
  return ok;
}

}  // namespace detail

}  // namespace winsys
