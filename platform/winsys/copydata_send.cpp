// Copy-data: the sending side. Other processes' endpoints are found in
// the endpoint folder and named by handles of their own; a send connects,
// writes its request and reads the answer, within its time-out.

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/log/log.h"
#include "platform/nbase/end_signal.h"
#include "platform/text/textconv.h"
#include "platform/winsys/copydata.h"
#include "platform/winsys/internal.h"

namespace winsys {

using namespace detail;

namespace {

// The part of a send's time kept for hearing, once the answer is late,
// whether the message was withdrawn; the listener answers that at once
// unless its process is stuck. At most this, and a quarter of the send's
// time: a send never takes longer than its time-out.
constexpr UINT kVerdictMs = 250;
// While the receiver's queue of connections is full, the connect is tried
// again this often until the send's time is up.
constexpr int kConnectRetryMs = 10;

// Raised once the sends are abandoned (AbandonSends), until they resume:
// every wait of a send watches it.
nbase::EndSignal& Abandoned() {
  static nbase::EndSignal& signal = *new nbase::EndSignal;
  return signal;
}

bool WaitFd(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    switch (Abandoned().WaitFor(&p, RemainingMs(deadline))) {
      case nbase::EndSignal::Wait::kReady:
        return (p.revents & (events | POLLHUP | POLLERR)) != 0;
      case nbase::EndSignal::Wait::kFailed:
        if (errno == EINTR) continue;
        return false;
      default:
        return false;
    }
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

// A socket connected to addr before the deadline, else -1. A full queue
// of connections (the receiver busy with others) makes a non-blocking
// connect fail with EAGAIN and leaves the socket unconnected: a new one is
// tried until the deadline.
int ConnectBefore(const sockaddr_un& addr, Clock::time_point deadline) {
  for (;;) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (errno == EINPROGRESS) {
      int err = 0;
      socklen_t len = sizeof err;
      if (WaitFd(fd, POLLOUT, deadline) &&
          getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
        return fd;
      }
      close(fd);
      return -1;
    }
    const bool full = errno == EAGAIN;
    close(fd);
    if (!full || RemainingMs(deadline) <= kConnectRetryMs) return -1;
    if (Abandoned().WaitFor(nullptr, kConnectRetryMs) == nbase::EndSignal::Wait::kRaised) {
      return -1;
    }
  }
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

namespace detail {

void ResumeSends() { Abandoned().Clear(); }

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
  if (Abandoned().Raised()) {
    VLOG_INFO("copy-data not sent: the process is ending, path = %s", path.c_str());
    return false;
  }
  if (cds->cbData > kMaxData || (cds->cbData && !cds->lpData)) {
    VLOG_ERROR("copy-data of %u bytes not sent", static_cast<unsigned>(cds->cbData));
    return false;
  }
  sockaddr_un addr;
  if (!FillAddress(path, &addr)) return false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const auto answerBy = deadline - std::chrono::milliseconds(std::min(kVerdictMs, timeoutMs / 4));
  const int fd = ConnectBefore(addr, deadline);
  if (fd < 0) {
    VLOG_WARN("copy-data not delivered (no connection), path = %s", path.c_str());
    return false;
  }
  bool ok = false;
  do {
    uid_t uid;
    if (!PeerUid(fd, &uid) || uid != getuid()) {
      VLOG_WARN("copy-data endpoint of another user, path = %s", path.c_str());
      break;
    }
    Request req{kRequestMagic, cds->cbData, cds->dwData, wParam};
    if (!WriteAll(fd, &req, sizeof req, deadline)) break;
    if (cds->cbData && !WriteAll(fd, cds->lpData, cds->cbData, deadline)) break;
    Reply reply{};
    if (!ReadAll(fd, &reply, sizeof reply, answerBy)) {
      // Out of time: say so (half-close) and hear whether the message was
      // withdrawn unrun or is already being handled.
      shutdown(fd, SHUT_WR);
      if (!ReadAll(fd, &reply, sizeof reply, deadline)) break;
    }
    if (reply.magic != kReplyMagic) break;
    if (!reply.delivered) break;
    *result = static_cast<LRESULT>(reply.result);
    ok = true;
  } while (false);
  close(fd);
  if (!ok) VLOG_WARN("copy-data not delivered, path = %s", path.c_str());
  return ok;
}

}  // namespace detail

void AbandonSends() { Abandoned().Raise(); }

}  // namespace winsys
