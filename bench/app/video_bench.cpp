// A video wallpaper playing full screen under an X server, through the SDL
// presenter: the CPU time of the screensaver and of the X server together
// per second of wall time, beside FFmpeg decoding the same clip paced to
// real time (ffmpeg -re) in the same run, and the frames the player dropped
// (from its end-of-playback line in the log). Beside them: the X server's
// part of that CPU time, FFmpeg decoding the clip into BGRA paced the same
// way, and floor_ratio, what those two come to against `ffmpeg -re`: a
// player that shows the frames on this X server converts them and the
// server copies them, so a ratio gets below it only by as much as its
// conversion beats FFmpeg's scaler.
//  - BM_Video1080p, BM_Video4K: H.264 with sound at 30 fps on one monitor
//    of the clip's size (Xvfb);
//  - BM_VideoMirror: a 1080p clip on one monitor, then on two side by side
//    (the second showing the mirror), on the X server that the program
//    named by VESK_MULTIHEAD_X starts ("DISPLAY WxH [WxH ...]", printing
//    its pid first); skipped without it. Counter per_further_monitor.
// VESK_VIDEO_SECONDS sets the measured span (default 30). Pin the bench
// (taskset) to measure on reserved processors: the programs it starts
// inherit it.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/process.h"
#include "platform/profile/profile.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb.h"

namespace {

int Seconds() { return vesk_bench::EnvSeconds("VESK_VIDEO_SECONDS", 30); }

using vesk_bench::Spawn;
using vesk_bench::Stop;

// An X server: Xvfb of one screen, or the multi-monitor program.
struct Xserver {
  vesk_test::Xvfb xvfb;
  pid_t multiheadPid = -1;  // the multi-monitor server, stopped here (Xvfb stops itself)
  pid_t pid = -1;
  std::string display;
  bool Start(const std::vector<std::string>& monitors, bool multihead) {
    if (!multihead) {
      int width = 0, height = 0;
      if (sscanf(monitors[0].c_str(), "%dx%d", &width, &height) != 2 || !xvfb.Start(width, height)) {
        return false;
      }
      pid = xvfb.pid();
      display = xvfb.display();
      return true;
    }
    const char* tool = std::getenv("VESK_MULTIHEAD_X");
    if (!tool) return false;
    int fds[2];
    if (pipe(fds) != 0) return false;
    display = ":" + std::to_string(200 + getpid() % 50);
    std::vector<std::string> args = {tool, display};
    args.insert(args.end(), monitors.begin(), monitors.end());
    const pid_t starter = Spawn(args, {}, fds[1]);
    close(fds[1]);
    std::string out;
    char buf[64];
    ssize_t n;
    // Its first line; the server it leaves running holds the pipe open.
    while (out.find('\n') == std::string::npos && (n = read(fds[0], buf, sizeof buf)) > 0) {
      out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    waitpid(starter, nullptr, 0);
    multiheadPid = pid = std::atoi(out.c_str());
    return pid > 0;
  }
  ~Xserver() { Stop(multiheadPid); }
};

// Made once and kept under /tmp for the next runs (a 4K clip takes minutes
// to encode on two processors).
struct Clip {
  std::string path;
  explicit Clip(const std::string& size) {
    const int seconds = Seconds() + 15;
    const std::string dir = "/tmp/vesk-video-bench";
    std::filesystem::create_directories(dir);
    path = dir + "/" + size + "-" + std::to_string(seconds) + "s.mp4";
    if (std::filesystem::exists(path)) return;
    const std::string part = path + ".part.mp4";
    const bool big = size == "3840x2160";
    vesk_bench::RunToEnd(
        {"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
         "testsrc2=size=" + size + ":rate=30:duration=" + std::to_string(seconds) +
             ",noise=alls=12:allf=t",
         "-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds), "-c:v",
         "libx264", "-preset", "faster", "-b:v", big ? "32M" : "8M", "-maxrate", big ? "40M" : "10M",
         "-bufsize", big ? "64M" : "16M", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", part},
        nullptr);
    std::filesystem::rename(part, path);
  }
};

struct Run {
  double cpuPerS = 0;
  double xCpuPerS = 0;  // the X server's part
  long long shown = -1, dropped = -1;
};

// The screensaver with the clip as its remembered wallpaper.
Run Screensaver(const Clip& clip, const std::vector<std::string>& monitors, bool multihead) {
  Run result;
  Xserver x;
  if (!x.Start(monitors, multihead)) return result;
  vesk_test::TempDir home;
  const std::string data = home.file("data");
  const std::string ini = data + "/砚舟壁纸/VOROZUZ/config/vesk.ini";
  std::filesystem::create_directories(std::filesystem::path(ini).parent_path());
  profile::WriteStrings("lockscreen", {{"ssPath", clip.path}, {"ssId", "1"}, {"ssUrl", "u"}, {"ssVoiced", "1"}},
                        ini);
  const pid_t pid = Spawn({vesk_test::ScreensaverExe()},
                          {"DISPLAY=" + x.display, "XDG_DATA_HOME=" + data,
                           "XDG_CONFIG_HOME=" + home.file("config"),
                           "XDG_RUNTIME_DIR=" + home.file("run"), "HOME=" + home.file("home"),
                           "VESK_PRESENTER=sdl", "SDL_AUDIODRIVER=dummy",
                           "VESK_HOSTS=stat=127.0.0.1:9,wallpaper=127.0.0.1:9,image=127.0.0.1:9,"
                           "info=127.0.0.1:9"});
  // Settle: start-up, the first frames, the first monitor check.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const std::vector<double> each = vesk_bench::CpuPerSecondEach({pid, x.pid}, Seconds());
  Stop(pid);
  result.cpuPerS = each[0] + each[1];
  result.xCpuPerS = each[1];
  const std::string log = vesk_test::ReadFile(data + "/砚舟壁纸/VOROZUZ/logs/screen.dat");
  const size_t at = log.rfind("end_msg:");
  if (at != std::string::npos) {
    sscanf(log.c_str() + at, "end_msg:shown=%lld dropped=%lld", &result.shown, &result.dropped);
  }
  return result;
}

void Video(benchmark::State& state, const std::string& size) {
  Clip clip(size);
  for (auto _ : state) {
    const Run run = Screensaver(clip, {size}, false);
    double ffmpegCpu = 0;
    const bool ran = vesk_bench::RunToEnd({"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-re", "-i",
                                           clip.path, "-t", std::to_string(Seconds()), "-f", "null", "-"},
                                          &ffmpegCpu);
    const double ffmpeg = ran ? ffmpegCpu / Seconds() : -1;
    // FFmpeg decoding the clip into the screen's pixels (its scaler), the
    // least any player pays before the X server copies the frames onto its
    // screen, paced the same way.
    double bgraCpu = 0;
    const bool bgraRan = vesk_bench::RunToEnd(
        {"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-re", "-i", clip.path, "-t",
         std::to_string(Seconds()), "-pix_fmt", "bgra", "-f", "null", "-"},
        &bgraCpu);
    const double bgra = bgraRan ? bgraCpu / Seconds() : -1;
    state.counters["cpu_s_per_s"] = run.cpuPerS;
    state.counters["x_cpu_s_per_s"] = run.xCpuPerS;
    state.counters["ffmpeg_cpu_s_per_s"] = ffmpeg;
    state.counters["ffmpeg_bgra_cpu_s_per_s"] = bgra;
    state.counters["ratio"] = ffmpeg > 0 ? run.cpuPerS / ffmpeg : 0;
    // The ratio that FFmpeg's decoding into BGRA and the X server's copies
    // alone come to.
    state.counters["floor_ratio"] = ffmpeg > 0 && bgra > 0 ? (bgra + run.xCpuPerS) / ffmpeg : 0;
    state.counters["frames_shown"] = double(run.shown);
    state.counters["frames_dropped"] = double(run.dropped);
  }
}

void BM_Video1080p(benchmark::State& state) { Video(state, "1920x1080"); }
BENCHMARK(BM_Video1080p)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_Video4K(benchmark::State& state) { Video(state, "3840x2160"); }
BENCHMARK(BM_Video4K)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_VideoMirror(benchmark::State& state) {
  if (!std::getenv("VESK_MULTIHEAD_X")) {
    state.SkipWithError("VESK_MULTIHEAD_X names no multi-monitor X server");
    return;
  }
  Clip clip("1920x1080");
  for (auto _ : state) {
    const Run one = Screensaver(clip, {"1920x1080"}, true);
    const Run two = Screensaver(clip, {"1920x1080", "1920x1080"}, true);
    state.counters["one_monitor_cpu_s_per_s"] = one.cpuPerS;
    state.counters["two_monitors_cpu_s_per_s"] = two.cpuPerS;
    state.counters["per_further_monitor"] = two.cpuPerS - one.cpuPerS;
    state.counters["frames_dropped"] = double(two.dropped);
  }
}
BENCHMARK(BM_VideoMirror)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
