/*
 * Implements the shared test helpers: a self-removing temporary folder, a thread-0 fixture that
 * runs its message loop on a manual clock, file and FIFO helpers, and child-process runners.
 * UiThreadFixture sets up the manual clock and the thread registration in its constructor and
 * undoes them in reverse order in its destructor, so tasks run only when Drain or Advance pumps
 * the loop. RunProgram is the core runner: it spawns the program with pipes on standard output and
 * error, polls both until they close or a deadline passes, then reaps the child. RunScreensaver
 * wraps RunProgram with private user folders and empty display variables.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "platform/nbase/clock.h"
#include "platform/nbase/thread.h"
#include "platform/process/process.h"

extern char** environ;

namespace vesk_test {

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "vesk-test-XXXXXX").string();
  char* made = mkdtemp(templ.data());
  // mkdtemp fills the Xs in place; if it fails, m_path keeps the template, which names no folder
  // that was made.
  m_path = made ? made : templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed or missing removal from throwing out of a destructor.
  std::filesystem::remove_all(m_path, ec);
}

UiThreadFixture::UiThreadFixture() : m_loop(nbase::LoopType::kUI), m_current(&m_loop) {
  // Every fixture starts from the same manual time, so delays in tests never depend on the wall
  // clock.
  nbase::Clock::UseManual(nbase::TimeTicks(1000000));
  nbase::ThreadManager::RegisterThread(0);
}

UiThreadFixture::~UiThreadFixture() {
  // Queued tasks still run under the manual clock and the registration, before both are undone.
  m_loop.RunUntilIdle();
  nbase::ThreadManager::UnregisterThread();
  nbase::Clock::UseReal();
}

void UiThreadFixture::Drain() { m_loop.RunUntilIdle(); }

void UiThreadFixture::Advance(int ms) {
  // Ready tasks run first, so timers they post count toward this advance.
  m_loop.RunUntilIdle();
  const nbase::TimeTicks target = nbase::Clock::Now() + nbase::TimeDelta(ms);
  // Step from one due time to the next, so each tick sees its own time.
  for (;;) {
    // Example: at now 0 with timers due at 10 and 30, Advance(25) moves to 10 and runs, then sees
    // 30 > 25 and stops; the clock is then set to 25. An overdue timer runs without moving the
    // clock back.
    std::optional<nbase::TimeTicks> due = m_loop.NextDelayedDue();
    if (!due || *due > target) break;
    if (*due > nbase::Clock::Now()) nbase::Clock::Advance(*due - nbase::Clock::Now());
    m_loop.RunUntilIdle();
  }
  if (target > nbase::Clock::Now()) nbase::Clock::Advance(target - nbase::Clock::Now());
  m_loop.RunUntilIdle();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool WriteFile(const std::string& path, const std::string& data) {
  // This overload throws if the folders cannot be made.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  return static_cast<bool>(out);
}

int EndedProcessId() {
  const pid_t child = fork();
  // The child ends at once, and waitpid reaps it, so the returned id no longer names a live
  // process; -1 when fork fails.
  if (child == 0) _exit(0);
  if (child > 0) waitpid(child, nullptr, 0);
  return child;
}

bool ReturnsWithoutBlockingOnFifo(const std::string& path, const std::function<void()>& body,
                                  int timeoutMs) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // Fails when anything already exists at path.
  if (mkfifo(path.c_str(), 0600) != 0) return false;
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  // Captures done and body by reference; the join below keeps both alive until the thread ends.
  std::thread runner([&] {
    body();
    done.set_value();
  });
  const bool inTime =
      finished.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready;
  // A reader held in open() comes free, and reads the end at once.
  while (finished.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) close(fd);
    finished.wait_for(std::chrono::milliseconds(20));
  }
  runner.join();
  return inTime;
}

bool WriteScreensaverSkin(const std::string& resourceRoot, const std::string& name,
                          const std::string& body) {
  const std::string dir = resourceRoot + "/themes/default/screensaver";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return WriteFile(dir + "/" + name,
                   "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Window>" + body + "</Window>\n");
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, int timeoutMs,
                     std::function<void(int pid)> onStarted) {
  RunResult result;
  int outPipe[2], errPipe[2];
  // Close-on-exec keeps these ends out of the child; the dup2 actions give it inheritable copies
  // as 1 and 2. On failure exitCode stays -1.
  if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
  if (pipe2(errPipe, O_CLOEXEC) != 0) return result;

  std::map<std::string, std::string> fullEnv;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string::npos) fullEnv[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Extra entries replace inherited ones of the same name.
  for (const auto& [k, v] : env) fullEnv[k] = v;
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : fullEnv) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // The pointers point into envStrings, which must outlive the spawn.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  // Standard input is /dev/null, so the child never waits for input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write ends, so reads see end of file once the child side closes them.
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return result;
  }

  std::thread notifier;
  // onStarted runs beside the read loop, so it can wait on the child without stalling the output
  // pipes.
  if (onStarted) notifier = std::thread([onStarted, pid] { onStarted(pid); });

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  bool killed = false;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    // Past the deadline the child is killed and the pipes are not drained further; exitCode and
    // termSignal keep their defaults.
    if (left <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    // A timeout or interruption goes back round to recompute the time left.
    if (poll(fds, 2, static_cast<int>(left)) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR are read too, so a closed pipe yields 0 and is dropped.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof(buf));
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? result.out : result.err).append(buf, n);
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  // Joined before waitpid: the unreaped child keeps its pid reserved while onStarted may still use
  // it.
  if (notifier.joinable()) notifier.join();
  int status = 0;
  waitpid(pid, &status, 0);
  if (!killed && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (!killed && WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
  // A sanitizer's report in the child's output goes on to this process's
  // own, where a sanitizer build's test fails on it (tests/CMakeLists.txt).
  for (const char* marker : {"runtime error:", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer"}) {
    if (result.err.find(marker) != std::string::npos) {
      std::fprintf(stderr, "---- standard error of %s\n%s\n----\n", program.c_str(),
                   result.err.c_str());
      break;
    }
  }
  return result;
}

void ForbidCoreFiles() {
  // Not dumpable, and a core size limit of zero.
  prctl(PR_SET_DUMPABLE, 0);
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : m_name(name) {
  // The old value is copied, since setenv may invalidate getenv's pointer; m_name is kept as a
  // pointer, so name must outlive the object.
  const char* old = std::getenv(name);
  m_had = old != nullptr;
  if (old) m_old = old;
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (m_had) {
    setenv(m_name, m_old.c_str(), 1);
  } else {
    unsetenv(m_name);
  }
}

std::string DesktopBackgroundSetting(const std::string& key) {
  const std::string tool = process::FindInPath("gsettings");
  if (tool.empty()) return "";
  // The exit code is not checked; a failing tool gives whatever it printed on standard output.
  return RunProgram(tool, {"get", "org.gnome.desktop.background", key}, {}).out;
}

std::string TestPortCommand(const std::string& socketPath, const std::string& line) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The zeroed addr and the size minus one keep sun_path terminated; a longer path is cut short.
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof(addr.sun_path) - 1);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
    const std::string out = line + "\n";
    if (write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size())) {
      char c;
      while (read(fd, &c, 1) == 1 && c != '\n') reply += c;
    }
  }
  close(fd);
  return reply;
}

std::string ScreensaverExe() { return std::string(VESK_TEST_EXE_DIR) + "/veskscreensaver.exe"; }

RunResult RunScreensaver(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, int timeoutMs,
                         std::function<void(int pid)> onStarted, const std::string& program) {
  // The folder lives until RunProgram returns and is then removed with everything inside.
  TempDir home;
  std::map<std::string, std::string> full = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "HOME"}) {
    const std::string folder = home.file(name);
    std::filesystem::create_directory(folder);
    // Owner-only (0700), the mode the XDG base directory rules require for the runtime folder.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    full[name] = folder;
  }
  // Entries from env win over the private folders and the empty display variables.
  for (const auto& [k, v] : env) full[k] = v;
  return RunProgram(program, args, full, timeoutMs, std::move(onStarted));
}

}  // namespace vesk_test
