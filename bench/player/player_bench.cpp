// CPU cost of playing a 1920x1080 30 fps H.264 clip into a window-sized sink
// for ten seconds, beside FFmpeg's own decode of the same clip paced to real
// time, in the same run. Reported as CPU seconds per second of video.

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ultoplayer/ultoplayer.h"
#include "platform/ultoplayer/video_sink.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kSeconds = 10;
HWND const kWindow = reinterpret_cast<HWND>(0x1080);

extern "C" char** environ;

double cpuSeconds(const rusage& r) {
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Runs a program to its end; the CPU time it used in *cpu.
bool run(const std::vector<std::string>& args, double* cpu) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  rusage usage = {};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  if (cpu) *cpu = cpuSeconds(usage);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What a window does with a frame: copy it into its surface.
class SurfaceSink : public ultoplayer::VideoSink {
 public:
  SurfaceSink() : m_surface(size_t(kWidth) * kHeight * 4) {}
  ultoplayer::FrameSize TargetSize() override { return {kWidth, kHeight}; }
  void OnFrame(const uint8_t* pixels, int width, int height, int stride) override {
    for (int y = 0; y < height; ++y) {
      memcpy(&m_surface[size_t(y) * width * 4], pixels + size_t(y) * stride, size_t(width) * 4);
    }
    ++m_frames;
  }
  std::atomic<int> m_frames{0};

 private:
  std::vector<uint8_t> m_surface;
};

std::mutex g_mutex;
std::condition_variable g_cv;
bool g_started = false;

void notify(void*, void*, int code, int arg1, int) {
  if (code == MSG_PREPARED) {
    UltoSimplerPlayerStartStop(true);
    UltoSimplerPlayerSetVolume(0);
    UltoSimplerPlayerSetParam(SET_CMD_PERFORMANCE, 1);
  }
  if (code == MSG_INFO && arg1 == INFO_VIDEO_RENDERING_START) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_started = true;
    g_cv.notify_all();
  }
}

// The player's end-of-playback line (frames shown, dropped) goes with the figures.
void report(void*, void* text, int type, int, int) {
  if (type == REPORT_END) fprintf(stderr, "player: %s\n", static_cast<const char*>(text));
}

void BM_Play1080p(benchmark::State& state) {
  char dirTemplate[] = "/tmp/vesk-player-bench-XXXXXX";
  const char* dir = mkdtemp(dirTemplate);
  if (!dir) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string clip = std::string(dir) + "/clip.mp4";
  // Camera-like detail (moving pattern with grain) at a common 1080p rate.
  if (!run({"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
            "testsrc2=size=1920x1080:rate=30:duration=" + std::to_string(kSeconds + 1) +
                ",noise=alls=12:allf=t",
            "-c:v", "libx264", "-preset", "faster", "-b:v", "8M", "-maxrate", "10M", "-bufsize",
            "16M", "-pix_fmt", "yuv420p", clip},
           nullptr)) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  auto sink = std::make_shared<SurfaceSink>();
  ultoplayer::SetVideoSinkResolver([sink](HWND) { return sink; });
  UltoGlobalInit();

  double playerCpu = 0, ffmpegCpu = 0, videoSeconds = 0;
  int frames = 0;
  for (auto _ : state) {
    g_started = false;
    sink->m_frames = 0;
    UltoSimplerPlayerCreate(kWindow, &notify, &report, 3);
    // As the program sets it up.
    UltoSimplerPlayerSetParam(SET_CMD_RESERVED_29, 0);
    UltoSimplerPlayerSetParam(SET_CMD_DECODE_THREADS, 2);
    UltoSimplerPlayerSetPlayUrl(("file://" + clip).c_str());
    {
      std::unique_lock<std::mutex> lock(g_mutex);
      g_cv.wait_for(lock, std::chrono::seconds(60), [] { return g_started; });
    }
    rusage before = {}, after = {};
    getrusage(RUSAGE_SELF, &before);
    auto start = std::chrono::steady_clock::now();
    int framesBefore = sink->m_frames;
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    getrusage(RUSAGE_SELF, &after);
    videoSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    frames = sink->m_frames - framesBefore;
    UltoSimplerPlayerDestroy();
    playerCpu = cpuSeconds(after) - cpuSeconds(before);

    if (!run({"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-re", "-i", clip, "-t",
              std::to_string(kSeconds), "-f", "null", "-"},
             &ffmpegCpu)) {
      state.SkipWithError("ffmpeg could not decode the clip");
    }
  }
  UltoGlobalUnInit();
  ultoplayer::SetVideoSinkResolver(nullptr);
  std::remove(clip.c_str());
  rmdir(dir);

  double player = videoSeconds > 0 ? playerCpu / videoSeconds : 0;
  double ffmpeg = ffmpegCpu / kSeconds;
  state.counters["frames_shown"] = frames;
  state.counters["player_cpu_s_per_video_s"] = player;
  state.counters["ffmpeg_paced_cpu_s_per_video_s"] = ffmpeg;
  state.counters["ratio"] = ffmpeg > 0 ? player / ffmpeg : 0;
}

BENCHMARK(BM_Play1080p)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
