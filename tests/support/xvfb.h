#pragma once
// A private X server for the tests and benchmarks that need a display.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace vesk_test {

// The display that an X server started with "-displayfd" writes to fd once
// it takes connections (":" and its number); "" when none comes within
// timeoutMs.
inline std::string ReadDisplay(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  char c;
  std::string number;
  while (poll(&p, 1, timeoutMs) > 0 && read(fd, &c, 1) == 1 && c != '\n') number += c;
  return number.empty() ? "" : ":" + number;
}

// An Xvfb on a display it picks itself; stopped with the object.
class Xvfb {
 public:
  // False when Xvfb is missing or did not come up.
  bool Start(int width = 640, int height = 360) {
    const char* path = "/usr/bin/Xvfb";
    if (access(path, X_OK) != 0) return false;
    int fds[2];
    if (pipe(fds) != 0) return false;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const char* argv[] = {path, "-displayfd", "3", "-screen", "0", screen.c_str(),
                          "-nolisten", "tcp", nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    if (posix_spawn(&m_pid, path, &fa, nullptr, const_cast<char**>(argv), environ) != 0) {
      m_pid = -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (m_pid > 0) m_display = ReadDisplay(fds[0], 20000);
    close(fds[0]);
    return !m_display.empty();
  }
  ~Xvfb() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
  }
  const std::string& display() const { return m_display; }
  pid_t pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  std::string m_display;
};

}  // namespace vesk_test
