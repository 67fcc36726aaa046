// Playing H.264 clips into a window-sized sink, beside FFmpeg's own decode of
// the same clip paced to real time (ffmpeg -re), in the same run:
//  - 1920x1080 30 fps for ten seconds: CPU seconds per second of video;
//  - 3840x2160 30 fps for twenty seconds: frames dropped (FFmpeg drops none)
//    and the time to the first frame beside FFmpeg's time to decode one, and
//    the CPU as above.
// VESK_PLAYER_SECONDS sets both spans.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

#include "bench/support/process.h"
#include "platform/ultoplayer/ultoplayer.h"
#include "platform/ultoplayer/video_sink.h"

namespace {

HWND const kWindow = reinterpret_cast<HWND>(0x1080);

using vesk_bench::CpuSeconds;
using vesk_bench::RunToEnd;

// What a window does with a frame: it has it written into the memory it is
// presented from (a copy into it when it cannot).
class SurfaceSink : public ultoplayer::VideoSink {
 public:
  SurfaceSink(int width, int height)
      : m_width(width), m_height(height), m_surface(size_t(width) * height * 4) {}
  ultoplayer::FrameSize TargetSize() override { return {m_width, m_height}; }
  bool BeginFrame(FrameMemory* memory) override {
    *memory = {m_surface.data(), m_width, m_height, m_width * 4};
    return true;
  }
  void EndFrame(bool commit) override {
    if (commit) ++m_frames;
  }
  void OnFrame(const uint8_t* pixels, int width, int height, int stride) override {
    for (int y = 0; y < height; ++y) {
      memcpy(&m_surface[size_t(y) * width * 4], pixels + size_t(y) * stride, size_t(width) * 4);
    }
    ++m_frames;
  }
  std::atomic<int> m_frames{0};

 private:
  const int m_width;
  const int m_height;
  std::vector<uint8_t> m_surface;
};

std::mutex g_mutex;
std::condition_variable g_cv;
bool g_started = false;
std::chrono::steady_clock::time_point g_prepared, g_firstFrame;
long long g_shown = -1, g_dropped = -1;

void notify(void*, void*, int code, int arg1, int) {
  if (code == MSG_PREPARED) {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_prepared = std::chrono::steady_clock::now();
    }
    UltoSimplerPlayerStartStop(true);
    UltoSimplerPlayerSetVolume(0);
    UltoSimplerPlayerSetParam(SET_CMD_PERFORMANCE, 1);
  }
  if (code == MSG_INFO && arg1 == INFO_VIDEO_RENDERING_START) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_started = true;
    g_firstFrame = std::chrono::steady_clock::now();
    g_cv.notify_all();
  }
}

// The player's end-of-playback line (frames shown, dropped) goes with the figures.
void report(void*, void* text, int type, int, int) {
  if (type != REPORT_END) return;
  fprintf(stderr, "player: %s\n", static_cast<const char*>(text));
  std::lock_guard<std::mutex> lock(g_mutex);
  sscanf(static_cast<const char*>(text), "shown=%lld dropped=%lld", &g_shown, &g_dropped);
}

struct ClipSpec {
  int width;
  int height;
  int seconds;
  // As a camera would record it.
  const char* bitrate;
  const char* maxrate;
  const char* bufsize;
};

void Play(benchmark::State& state, const ClipSpec& spec) {
  char dirTemplate[] = "/tmp/vesk-player-bench-XXXXXX";
  const char* dir = mkdtemp(dirTemplate);
  if (!dir) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string clip = std::string(dir) + "/clip.mp4";
  const std::string size = std::to_string(spec.width) + "x" + std::to_string(spec.height);
  // Camera-like detail (moving pattern with grain) at a common rate.
  if (!RunToEnd({"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
            "testsrc2=size=" + size + ":rate=30:duration=" + std::to_string(spec.seconds + 1) +
                ",noise=alls=12:allf=t",
            "-c:v", "libx264", "-preset", "faster", "-b:v", spec.bitrate, "-maxrate", spec.maxrate,
            "-bufsize", spec.bufsize, "-pix_fmt", "yuv420p", clip},
           nullptr)) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  auto sink = std::make_shared<SurfaceSink>(spec.width, spec.height);
  ultoplayer::SetVideoSinkResolver([sink](HWND) { return sink; });
  UltoGlobalInit();

  double playerCpu = 0, ffmpegCpu = 0, videoSeconds = 0, firstFrameMs = 0, ffmpegFirstMs = 0,
         preparedMs = 0, ffmpegLateS = 0;
  int frames = 0;
  long long shown = -1, dropped = -1;
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_started = false;
      g_shown = g_dropped = -1;
    }
    sink->m_frames = 0;
    UltoSimplerPlayerCreate(kWindow, &notify, &report, 3);
    // As the program sets it up.
    UltoSimplerPlayerSetParam(SET_CMD_RESERVED_29, 0);
    UltoSimplerPlayerSetParam(SET_CMD_DECODE_THREADS, 2);
    const auto opened = std::chrono::steady_clock::now();
    UltoSimplerPlayerSetPlayUrl(("file://" + clip).c_str());
    {
      std::unique_lock<std::mutex> lock(g_mutex);
      g_cv.wait_for(lock, std::chrono::seconds(60), [] { return g_started; });
      firstFrameMs = std::chrono::duration<double, std::milli>(g_firstFrame - opened).count();
      preparedMs = std::chrono::duration<double, std::milli>(g_prepared - opened).count();
    }
    rusage before = {}, after = {};
    getrusage(RUSAGE_SELF, &before);
    auto start = std::chrono::steady_clock::now();
    int framesBefore = sink->m_frames;
    std::this_thread::sleep_for(std::chrono::seconds(spec.seconds));
    getrusage(RUSAGE_SELF, &after);
    videoSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    frames = sink->m_frames - framesBefore;
    UltoSimplerPlayerDestroy();
    playerCpu = CpuSeconds(after) - CpuSeconds(before);
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      shown = g_shown;
      dropped = g_dropped;
    }

    const auto pacedStart = std::chrono::steady_clock::now();
    if (!RunToEnd({"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-re", "-i", clip, "-t",
              std::to_string(spec.seconds), "-f", "null", "-"},
             &ffmpegCpu)) {
      state.SkipWithError("ffmpeg could not decode the clip");
    }
    // Paced to real time, FFmpeg is late by whatever it took beyond the
    // clip's length: on a machine too busy for the clip, it falls behind too.
    ffmpegLateS = std::max(
        0.0, std::chrono::duration<double>(std::chrono::steady_clock::now() - pacedStart).count() -
                 spec.seconds);
    const auto ffmpegStart = std::chrono::steady_clock::now();
    RunToEnd({"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-i", clip, "-frames:v", "1", "-f", "null",
         "-"},
        nullptr);
    ffmpegFirstMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - ffmpegStart)
            .count();
  }
  UltoGlobalUnInit();
  ultoplayer::SetVideoSinkResolver(nullptr);
  std::remove(clip.c_str());
  rmdir(dir);

  double player = videoSeconds > 0 ? playerCpu / videoSeconds : 0;
  double ffmpeg = ffmpegCpu / spec.seconds;
  state.counters["frames_shown"] = frames;
  state.counters["frames_dropped"] = double(dropped);
  state.counters["frames_shown_all"] = double(shown);
  state.counters["ffmpeg_paced_late_s"] = ffmpegLateS;
  state.counters["first_frame_ms"] = firstFrameMs;
  state.counters["prepared_ms"] = preparedMs;
  state.counters["ffmpeg_first_frame_ms"] = ffmpegFirstMs;
  state.counters["first_frame_ratio"] = ffmpegFirstMs > 0 ? firstFrameMs / ffmpegFirstMs : 0;
  state.counters["player_cpu_s_per_video_s"] = player;
  state.counters["ffmpeg_paced_cpu_s_per_video_s"] = ffmpeg;
  state.counters["ratio"] = ffmpeg > 0 ? player / ffmpeg : 0;
}

void BM_Play1080p(benchmark::State& state) {
  Play(state, {1920, 1080, vesk_bench::EnvSeconds("VESK_PLAYER_SECONDS", 10), "8M", "10M", "16M"});
}
void BM_Play4K(benchmark::State& state) {
  Play(state, {3840, 2160, vesk_bench::EnvSeconds("VESK_PLAYER_SECONDS", 20), "32M", "40M", "64M"});
}

BENCHMARK(BM_Play1080p)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Play4K)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
