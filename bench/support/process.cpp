/*
 * Starts, measures and stops a benchmark's companion processes on Linux. Spawn adds the caller's
 * extra variables to the inherited environment and sends standard error, and standard output
 * unless outFd is given, to /dev/null. CPU time comes from /proc/<pid>/stat for a running process,
 * or from the rusage that wait4 returns once RunToEnd reaps it. CpuPerSecondEach reads each
 * process before and after a sleep and divides by the wall time actually measured. A long-running
 * child started with Spawn is ended and reaped with Stop.
 */
#include "bench/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

extern char** environ;

namespace vesk_bench {

double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may itself contain spaces or ')', so the last ')' is taken;
  // skipping ") " lands on field 3.
  const size_t close = all.rfind(')');
  // A process that is gone leaves the file unreadable and the string empty, which gives 0.
  if (close == std::string::npos) return 0;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  // Fields 14 and 15 are utime and stime in clock ticks; reading ends after 15 or when the line
  // runs out.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoul(field);
    if (i == 15) stime = std::stoul(field);
  }
  // For example, 250 ticks at 100 ticks a second give 2.5 CPU seconds.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double CpuSeconds(const rusage& usage) {
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int outFd) {
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> merged;
  for (char** e = environ; *e; ++e) merged.push_back(*e);
  merged.insert(merged.end(), env.begin(), env.end());
  for (auto& e : merged) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (outFd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, outFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

bool RunToEnd(const std::vector<std::string>& args, double* cpu) {
  const pid_t pid = Spawn(args, {});
  if (pid <= 0) return false;
  int status = 0;
  rusage usage{};
  // wait4 blocks until the child exits and reaps it, filling usage with that child's own CPU time.
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  if (cpu) *cpu = CpuSeconds(usage);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // The wait has no timeout, so it returns only once the child has exited.
  waitpid(pid, nullptr, 0);
}

std::vector<double> CpuPerSecondEach(const std::vector<pid_t>& pids, int seconds) {
  std::vector<double> cpu0;
  for (pid_t pid : pids) cpu0.push_back(CpuSeconds(pid));
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  std::vector<double> each;
  for (size_t i = 0; i < pids.size(); ++i) each.push_back(CpuSeconds(pids[i]) - cpu0[i]);
  // Wall time is measured rather than taken as `seconds`, because the sleep and the reads may
  // overrun it.
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // For example, 0.6 CPU seconds over 60.0 wall seconds gives 0.01.
  for (double& s : each) s /= wall;
  return each;
}

double CpuPerSecond(const std::vector<pid_t>& pids, int seconds) {
  double sum = 0;
  for (double s : CpuPerSecondEach(pids, seconds)) sum += s;
  return sum;
}

int EnvSeconds(const char* name, int fallback) {
  const char* s = std::getenv(name);
  return s ? std::max(1, std::atoi(s)) : fallback;
}

}  // namespace vesk_bench
