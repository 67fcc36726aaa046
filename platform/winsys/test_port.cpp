// The headless test port: without a display, tests and demos drive a running
// program through a Unix socket named by VESK_HEADLESS_CONTROL. One line a
// connection, one line back ("ok ..." or "fail"):
//   capture <monitor> <png path>   the monitor's composed picture, saved
//   click <x> <y>                  a left click at a screen point
//   key <virtual key>              a key press and release
//   monitors <WxH+X+Y,...>         the monitor layout changes to this one
//   stats                          "ok <composes> <presents>"
//   presented                      "ok" once a first picture is presented
//                                  (at once when one was)
// The socket is 0600 and takes only peers of the same user.

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/display/display.h"
#include "platform/log/log.h"
#include "platform/winsys/internal.h"
#include "platform/winsys/winsys.h"

namespace winsys::detail {

namespace {

constexpr int kReplyWaitMs = 5000;
constexpr size_t kMaxLine = 4096;

struct Port {
  int fd = -1;
  std::string path;
  std::thread thread;
  nbase::MessageLoop* loop = nullptr;
  std::mutex mu;
  std::condition_variable cond;
  bool stopping = false;
  bool layoutSet = false;  // a "monitors" command replaced the layout
};

Port& P() {
  static Port port;
  return port;
}

std::string RunCommand(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "capture") {
    int index = -1;
    std::string path;
    in >> index >> path;
    ComposeNow();
    Image image;
    return !path.empty() && CaptureMonitor(index, &image) && SavePng(image, path) ? "ok" : "fail";
  }
  if (verb == "click") {
    POINT pt{};
    if (!(in >> pt.x >> pt.y)) return "fail";
    InjectMouse(WM_LBUTTONDOWN, pt, MK_LBUTTON);
    InjectMouse(WM_LBUTTONUP, pt);
    return "ok";
  }
  if (verb == "key") {
    unsigned key = 0;
    if (!(in >> key)) return "fail";
    InjectKey(WM_KEYDOWN, key);
    InjectKey(WM_KEYUP, key);
    return "ok";
  }
  if (verb == "monitors") {
    std::string layout;
    in >> layout;
    std::vector<display::Monitor> monitors = display::ParseLayout(layout);
    if (monitors.empty()) return "fail";
    display::SetProvider([monitors] { return monitors; });
    P().layoutSet = true;
    {
      std::lock_guard<std::mutex> lock(S().mu);
      S().fullDamage = true;
    }
    return "ok";
  }
  if (verb == "stats") {
    const ComposeStats stats = GetComposeStats();
    return "ok " + std::to_string(stats.composes) + " " + std::to_string(stats.presents);
  }
  return "fail";
}

// Waits for the first presented picture (or the port's end). Answered on the
// port's thread: asked while the program starts, it costs thread 0 nothing.
std::string WaitForFirstPresent() {
  auto presented = std::make_shared<bool>(false);
  AfterFirstPresent([presented] {
    std::lock_guard<std::mutex> lock(P().mu);
    *presented = true;
    P().cond.notify_all();
  });
  Port& port = P();
  std::unique_lock<std::mutex> lock(port.mu);
  port.cond.wait_for(lock, std::chrono::milliseconds(kReplyWaitMs),
                     [&] { return *presented || port.stopping; });
  return *presented ? "ok" : "fail";
}

// Runs the line on thread 0 and waits for its answer (or the port's end).
std::string OnUiThread(const std::string& line) {
  struct Answer {
    std::string text;
    bool done = false;
  };
  auto answer = std::make_shared<Answer>();
  Port& port = P();
  port.loop->PostTask([answer, line] {
    std::string text = RunCommand(line);
    std::lock_guard<std::mutex> lock(P().mu);
    answer->text = std::move(text);
    answer->done = true;
    P().cond.notify_all();
  });
  std::unique_lock<std::mutex> lock(port.mu);
  port.cond.wait_for(lock, std::chrono::milliseconds(kReplyWaitMs),
                     [&] { return answer->done || port.stopping; });
  return answer->done ? answer->text : "fail";
}

bool SameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

void Serve(int listener) {
  for (;;) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // shut down
    }
    std::string line;
    if (SameUser(fd)) {
      timeval timeout{2, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
      char c;
      while (line.size() < kMaxLine && read(fd, &c, 1) == 1 && c != '\n') line += c;
    }
    const std::string reply = line.empty()          ? "fail"
                              : line == "presented" ? WaitForFirstPresent()
                                                    : OnUiThread(line);
    const std::string out = reply + "\n";
    [[maybe_unused]] ssize_t n = write(fd, out.data(), out.size());
    close(fd);
    std::lock_guard<std::mutex> lock(P().mu);
    if (P().stopping) return;
  }
}

}  // namespace

void StartTestPort(nbase::MessageLoop* loop) {
  const char* path = std::getenv("VESK_HEADLESS_CONTROL");
  if (!path || !*path || !loop) return;
  Port& port = P();
  if (port.fd >= 0) return;
  sockaddr_un addr{};
  if (std::strlen(path) >= sizeof(addr.sun_path)) {
    VLOG_WARN("headless control path too long");
    return;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path);
  unlink(path);
  const mode_t old = umask(0177);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  umask(old);
  if (!bound || listen(fd, 4) != 0) {
    VLOG_WARN("headless control socket %s unavailable", path);
    close(fd);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(port.mu);
    port.stopping = false;
  }
  port.fd = fd;
  port.path = path;
  port.loop = loop;
  port.thread = std::thread(Serve, fd);
  VLOG_INFO("headless control on %s", path);
}

void StopTestPort() {
  Port& port = P();
  if (port.fd < 0) return;
  {
    std::lock_guard<std::mutex> lock(port.mu);
    port.stopping = true;
  }
  port.cond.notify_all();
  shutdown(port.fd, SHUT_RDWR);
  if (port.thread.joinable()) port.thread.join();
  close(port.fd);
  unlink(port.path.c_str());
  if (port.layoutSet) display::SetProvider(nullptr);
  port.layoutSet = false;
  port.fd = -1;
  port.loop = nullptr;
}

}  // namespace winsys::detail
