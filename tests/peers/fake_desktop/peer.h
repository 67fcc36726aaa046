#pragma once
// The stand-in of the desktop program's (or the pendant's) window, started
// in a process of its own from a test; FAKE_DESKTOP names the program.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace vesk_test {

class DesktopPeer {
 public:
  // mode "answer" (records into file) or "silent"; peerClass "" for the
  // desktop program, "pendant" for the pendant.
  DesktopPeer(const std::string& mode, const std::string& file,
              const std::string& peerClass = "") {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = FAKE_DESKTOP;
    std::string fileArg = file.empty() ? "-" : file;
    std::vector<char*> argv{program.data(), const_cast<char*>(mode.c_str()), fileArg.data()};
    if (!peerClass.empty()) argv.push_back(const_cast<char*>(peerClass.c_str()));
    argv.push_back(nullptr);
    posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    m_stdin = in[1];
    char buf[16] = {};
    m_ready = read(out[0], buf, 5) == 5 && std::string(buf, 5) == "ready";
    close(out[0]);
  }
  ~DesktopPeer() {
    if (m_stdin >= 0) close(m_stdin);
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  DesktopPeer(const DesktopPeer&) = delete;
  DesktopPeer& operator=(const DesktopPeer&) = delete;
  bool ready() const { return m_ready; }

 private:
  pid_t m_pid = -1;
  int m_stdin = -1;
  bool m_ready = false;
};

}  // namespace vesk_test
