// The built screensaver running full screen with nothing new to show, on a
// private X server through the SDL presenter, beside the same run headless
// (the reference: a loop that only waits). Over VESK_IDLE_SECONDS (default
// 30) each reports the process's wake-ups (context switches of all its
// threads, from /proc), CPU seconds per second and resident memory.
// Goal under X: 0 wake-ups, at most 0.001 CPU-s/s, flat memory.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/test_support.h"
#include "tests/support/xvfb.h"

namespace {

struct Sample {
  long long switches = 0;  // voluntary and involuntary, all threads
  double cpuSeconds = 0;
  long rssKb = 0;
};

long long Field(const std::string& status, const char* name) {
  const size_t at = status.find(name);
  return at == std::string::npos ? 0 : std::atoll(status.c_str() + at + std::strlen(name));
}

Sample Take(int pid) {
  Sample s;
  const std::string task = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* dir = opendir(task.c_str())) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      const std::string status = vesk_test::ReadFile(task + "/" + e->d_name + "/status");
      s.switches += Field(status, "\nvoluntary_ctxt_switches:") +
                    Field(status, "nonvoluntary_ctxt_switches:");
    }
    closedir(dir);
  }
  const std::string stat = vesk_test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string f;
  long long utime = 0, stime = 0;
  for (int i = 3; fields >> f; ++i) {
    if (i == 14) utime = std::atoll(f.c_str());
    if (i == 15) {
      stime = std::atoll(f.c_str());
      break;
    }
  }
  s.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  s.rssKb = static_cast<long>(Field(vesk_test::ReadFile("/proc/" + std::to_string(pid) + "/status"),
                                    "VmRSS:"));
  return s;
}

void IdleRun(benchmark::State& state, bool onX) {
  const char* secondsText = std::getenv("VESK_IDLE_SECONDS");
  const int seconds = secondsText ? std::max(1, std::atoi(secondsText)) : 30;
  vesk_test::Xvfb x;
  std::map<std::string, std::string> env = {{"SDL_AUDIODRIVER", "dummy"}};
  if (onX) {
    if (!x.Start(1280, 720)) {
      state.SkipWithError("Xvfb is not available");
      return;
    }
    env["DISPLAY"] = x.display();
    env["VESK_PRESENTER"] = "sdl";
  } else {
    env["VESK_PRESENTER"] = "headless";
  }
  for (auto _ : state) {
    Sample first, last;
    vesk_test::RunScreensaver({}, env, (seconds + 30) * 1000, [&](int pid) {
      std::this_thread::sleep_for(std::chrono::seconds(3));  // past the start-up
      first = Take(pid);
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      last = Take(pid);
      kill(pid, SIGTERM);
    });
    state.counters["wakeups_per_s"] =
        static_cast<double>(last.switches - first.switches) / seconds;
    state.counters["cpu_s_per_s"] = (last.cpuSeconds - first.cpuSeconds) / seconds;
    state.counters["rss_kb"] = static_cast<double>(last.rssKb);
    state.counters["rss_growth_kb"] = static_cast<double>(last.rssKb - first.rssKb);
  }
}

void BM_IdleOnX(benchmark::State& state) { IdleRun(state, true); }
void BM_IdleHeadless(benchmark::State& state) { IdleRun(state, false); }

}  // namespace

BENCHMARK(BM_IdleHeadless)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleOnX)->Iterations(1)->Unit(benchmark::kSecond);
