#include "platform/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/nbase/end_signal.h"

extern char** environ;

namespace process {
namespace {

// posix_spawn with the argument vector as given; quiet sends the child's
// standard output and error to /dev/null.
int Start(const std::string& program, const std::vector<std::string>& args, bool quiet,
          pid_t* child) {
  if (program.empty()) return ENOENT;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The program blocks its termination signals for a watcher thread; the
  // child must not inherit that.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

  const int rc = posix_spawn(child, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

// Raised once the runs are abandoned (AbandonRuns), until they resume.
nbase::EndSignal& Abandoned() {
  static nbase::EndSignal& signal = *new nbase::EndSignal;
  return signal;
}

int Reap(pid_t child, int options) {
  int status = 0;
  pid_t r;
  while ((r = waitpid(child, &status, options)) < 0 && errno == EINTR) {
  }
  if (r <= 0) return -2;  // still running (WNOHANG) or not ours
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int Spawn(const std::string& program, const std::vector<std::string>& args, int* pid) {
  pid_t child = -1;
  const int rc = Start(program, args, false, &child);
  if (rc != 0) return rc;
  if (pid) *pid = child;
  std::thread([child] { Reap(child, 0); }).detach();
  return 0;
}

int Run(const std::string& program, const std::vector<std::string>& args, int timeoutMs) {
  if (Abandoned().Raised()) return -1;
  pid_t child = -1;
  if (Start(program, args, true, &child) != 0) return -1;
  // The child's pid file descriptor becomes readable when it ends: one
  // blocking wait with the bound (or until the runs are abandoned), no
  // polling.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    nbase::EndSignal::Wait w;
    while ((w = Abandoned().WaitFor(&p, timeoutMs)) == nbase::EndSignal::Wait::kFailed &&
           errno == EINTR) {
    }
    close(pidfd);
    if (w == nbase::EndSignal::Wait::kReady) return Reap(child, 0);
  } else {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline && !Abandoned().Raised()) {
      const int status = Reap(child, WNOHANG);
      if (status != -2) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  kill(child, SIGKILL);
  Reap(child, 0);
  return -1;
}

void AbandonRuns() { Abandoned().Raise(); }

void ResumeRuns() { Abandoned().Clear(); }

std::string FindInPath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return "";
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = folders.substr(start, end - start);
    start = end + 1;
    if (folder.empty() || folder[0] != '/') continue;  // relative entries are not trusted
    const std::string candidate = folder + "/" + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return "";
}

int SpawnFromSignalHandler(const char* program, char* const argv[]) {
  // The library's fork runs the at-fork handlers, which take locks; the
  // system call itself does not.
  const long child = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
  if (child != 0) return child > 0 ? static_cast<int>(child) : -1;
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0) {
    for (int fd = 3; fd < 1024; ++fd) close(fd);
  }
  execve(program, argv, environ);
  _exit(127);
}

}  // namespace process
