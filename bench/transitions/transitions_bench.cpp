// One step of each transition, painted into the user-interface window and
// composed over the video window (headless), at 1920x1080 and 3840x2160,
// beside a plain copy of a frame of the same size in the same run.
//
// Each benchmark's time is the mean step in processor time (compare it with
// the CPU column of the frame copy); the counters give the median
// step, the median first step after a preparation (which must not cost more
// than the median: the preparation preloads the images), their ratio, and
// the share of pictures presented from the window's own pixels without a
// compose pass, and the pixels repainted per step.
// Every step counts, not only the mean: p95_ms and max_ms are the
// 95th-percentile and the slowest step, to be read against the frame copy of
// the same run. On a shared machine the slowest step is as often a stall of
// the machine as a step of the transition, so each transition runs several
// times and worst_ms is the dearest step once each step is taken at its
// median over those runs (worst_step is its number, counted from 0).
// The machine's memory speed also drifts from one second to the next, so
// the frame copy is taken again between the runs of each transition:
// copy_ms is its median there, and worst_per_copy and median_per_copy are
// the steps against it. blend_ms is the median of the least a step that
// reads two pictures and writes the window can cost (two frames averaged
// into a third, streamed), taken beside the copies, and worst_per_blend the
// dearest step against it: a kind that blends two pictures over the whole
// window cannot take less than that on the machine it runs on.
// Run it on one core: taskset -c 3 ./transitions_bench
//
// VESK_BENCH_LOOPS=avx2 (or plain, or avx512: the default) measures the
// kit's pixel loops of that width; where the processor lacks them, the
// bench says so and measures the widest narrower ones it runs. Each
// benchmark's label names the loops measured.
//
// For a closer look: VESK_BENCH_STEPS=1 prints every step's time (F marks a
// first step, END a transition's end); with VESK_BENCH_PERF_CTL and
// VESK_BENCH_PERF_ACK naming the fifos of `perf record -D -1
// --control=fifo:CTL,ACK`, only the steps named by VESK_BENCH_PERF_STEP
// ("first", "end" or a step number) are profiled.

#include <benchmark/benchmark.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "VeskScreenSaver/window/VeskAnimTable.h"
#include "bench/pixel_loops.h"
#include "platform/nbase/clock.h"
#include "platform/nbase/thread.h"
#include "platform/text/textconv.h"
#include "platform/ui/ui.h"
#include "platform/ui_winsys/winsys_host.h"
#include "platform/winsys/winsys.h"
#include "tests/support/test_media.h"
#include "tests/support/test_support.h"

namespace {

const char* const kNames[kTransitionCount] = {
    "Transparent0To255", "OpenDoor",         "GridTransparent", "StraightDown", "HeightToSmall",
    "Mosaic",            "HorizontalWindow", "VerticalWindow",  "SmallToLarge"};

class LayerWindow : public ui::WindowImplBase {
 public:
  std::u16string SkinFolder() override { return u"bench"; }
  std::u16string SkinFile() override { return u"layers.xml"; }
  std::u16string WindowClassName() const override { return u"BenchLayers"; }
  ui::Control* CreateCustomControl(const std::u16string& tag) override {
    return tag == u"AnimControl" ? new qd_comp::AnimControl : nullptr;
  }
};

// The two screensaver windows of one monitor, the wallpapers as JPEG files.
class Scene {
 public:
  Scene(int w, int h) : m_loop(nbase::LoopType::kUI), m_current(&m_loop) {
    nbase::Clock::UseManual(nbase::TimeTicks(1000000));
    nbase::ThreadManager::RegisterThread(0);
    const std::string monitors = std::to_string(w) + "x" + std::to_string(h) + "+0+0";
    setenv("VESK_MONITORS", monitors.c_str(), 1);
    winsys::Startup(&m_loop, winsys::PresenterKind::kHeadless);
    ui::UseWindowSystem();
    const std::string skins = m_dir.path() + "/themes/default/bench";
    std::filesystem::create_directories(skins);
    // The layers as the theme's skins give them (the first fades out).
    vesk_test::WriteFile(skins + "/layers.xml", R"(<Window><Box name="root">
        <AnimControl name="bk_screensaver" fillbk="true" mouse="false" fadeoutduration="300"/>
        <AnimControl name="bk_screensaver2" fillbk="true" visible="false" mouse="false"/>
        <Box name="box_screensaver" mouse="false" mousechild="false"/>
      </Box></Window>)");
    ui::GlobalManager::Startup(m_dir.path(), u"themes\\default", u"lang\\zh_CN");
    ui::GlobalManager::AddColor(u"black", 0xFF000000);
    m_paths[0] = Picture("a.jpg", w, h, 0);
    m_paths[1] = Picture("b.jpg", w, h, 1);

    m_video = winsys::CreateWindowEx(0, u"Video", u"", WS_POPUP | WS_VISIBLE, 0, 0, w, h, nullptr,
                                     nullptr);
    m_window = new LayerWindow;
    m_window->Create(m_video, u"", WS_POPUP, WS_EX_LAYERED, true, RECT{0, 0, w, h});
    winsys::ShowWindow(m_window->GetHWND(), SW_SHOW);
    bg = dynamic_cast<qd_comp::AnimControl*>(m_window->FindControl(u"bk_screensaver"));
    overlay = dynamic_cast<qd_comp::AnimControl*>(m_window->FindControl(u"bk_screensaver2"));
    box = dynamic_cast<ui::Box*>(m_window->FindControl(u"box_screensaver"));
    bg->SetBkImage(u"file='" + m_paths[0] + u"' fade='255'");
    Settle();
  }
  ~Scene() {
    m_anim.reset();
    winsys::DestroyWindow(m_window->GetHWND());
    winsys::DestroyWindow(m_video);
    m_loop.RunUntilIdle();
    ui::GlobalManager::Shutdown();
    ui::SetWindowHostFactory(nullptr);
    winsys::Shutdown();
    nbase::ThreadManager::UnregisterThread();
    nbase::Clock::UseReal();
  }

  // Paints what changed and composes it.
  void Settle() {
    m_loop.RunUntilIdle();
    winsys::ComposeNow();
  }

  // A new transition from the picture shown to the other one, prepared
  // and painted; its first step is next.
  void Begin(int index) {
    m_anim.reset(newTransition(index, bg, overlay, box));
    m_done = false;
    m_anim->SetFinishCallback([this](VeskAnimBase*) { m_done = true; });
    const std::u16string from = m_paths[m_shown];
    m_shown ^= 1;
    m_anim->Start(from, m_paths[m_shown]);
    Advance(20);
    Settle();
  }
  // One step, painted and composed.
  void Step() {
    Advance(m_anim->Interval());
    Settle();
  }
  bool Done() const { return m_done; }

 private:
  std::u16string Picture(const std::string& name, int w, int h, int seed) {
    const std::string path = m_dir.file(name);
    vesk_test::WriteFile(path, vesk_test::EncodeJpeg(w, h, 85, [seed](int x, int y) {
                           return static_cast<uint32_t>(((x * (3 + seed)) & 0xFF) << 16 |
                                                        ((y * 5) & 0xFF) << 8 | ((x + y) & 0xFF));
                         }));
    return text::Utf8ToUtf16(path);
  }
  void Advance(int ms) {
    nbase::Clock::Advance(nbase::TimeDelta(ms));
    m_loop.RunUntilIdle();
  }

  vesk_test::TempDir m_dir;
  nbase::MessageLoop m_loop;
  nbase::ScopedMessageLoop m_current;
  HWND m_video = nullptr;
  LayerWindow* m_window = nullptr;
  qd_comp::AnimControl* bg = nullptr;
  qd_comp::AnimControl* overlay = nullptr;
  ui::Box* box = nullptr;
  std::u16string m_paths[2];
  int m_shown = 0;
  std::unique_ptr<VeskAnimBase> m_anim;
  bool m_done = false;
};

// The process's processor time: the machine is shared, so wall time says
// little; the reference below is read as processor time too.
double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The value below which the share q of v lies (0.5: the median).
double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))];
}
double Median(const std::vector<double>& v) { return Quantile(v, 0.5); }

// Runs the chosen steps under perf's control fifos (see the top).
class PerfControl {
 public:
  PerfControl();
  ~PerfControl();
  // Profiles step number `step` of a transition of `count` steps (count
  // -1 while the first transition has not ended).
  void Before(int step, int count);
  void After();

 private:
  void Command(const char* line);
  FILE* m_ctl = nullptr;
  FILE* m_ack = nullptr;
  std::string m_which;
  bool m_on = false;
};

PerfControl::PerfControl() {
  const char* ctl = getenv("VESK_BENCH_PERF_CTL");
  const char* ack = getenv("VESK_BENCH_PERF_ACK");
  const char* which = getenv("VESK_BENCH_PERF_STEP");
  if (!ctl || !ack || !which) return;
  m_ctl = fopen(ctl, "w");
  m_ack = fopen(ack, "r");
  m_which = which;
}
PerfControl::~PerfControl() {
  if (m_ctl) fclose(m_ctl);
  if (m_ack) fclose(m_ack);
}
void PerfControl::Before(int step, int count) {
  if (!m_ctl || !m_ack) return;
  m_on = m_which == "first"  ? step == 0
         : m_which == "end"  ? count > 0 && step == count - 1
                             : step == atoi(m_which.c_str());
  if (m_on) Command("enable\n");
}
void PerfControl::After() {
  if (m_on) Command("disable\n");
  m_on = false;
}
void PerfControl::Command(const char* line) {
  fputs(line, m_ctl);
  fflush(m_ctl);
  char reply[16];
  if (!fgets(reply, sizeof reply, m_ack)) m_on = false;
}

// A plain copy of a frame: the reference.
class FrameCopy {
 public:
  FrameCopy(int w, int h) : m_from(static_cast<size_t>(w) * h * 4, 1), m_to(m_from.size(), 2) {}
  void Run() {
    std::memcpy(m_to.data(), m_from.data(), m_from.size());
    benchmark::DoNotOptimize(m_to.data());
    benchmark::ClobberMemory();
  }

 private:
  std::vector<uint8_t> m_from, m_to;
};

// The least a step that reads two pictures of the window's size and writes
// the window can cost (a fade, the bands, the grid while their pieces
// cover it): two frames averaged into a third, the result streamed past
// the caches, with AVX2 where the processor has it.
class FrameBlend {
 public:
  FrameBlend(int w, int h)
      : m_a(static_cast<size_t>(w) * h * 4, 1), m_b(m_a.size(), 3), m_to(m_a.size(), 2) {}
  void Run() {
#if defined(__x86_64__)
    if (ui::HasAvx2()) {
      RunAvx2();
    } else
#endif
    {
      for (size_t i = 0; i < m_to.size(); ++i) m_to[i] = static_cast<uint8_t>((m_a[i] + m_b[i] + 1) / 2);
    }
    benchmark::DoNotOptimize(m_to.data());
    benchmark::ClobberMemory();
  }

 private:
#if defined(__x86_64__)
  __attribute__((target("avx2"))) void RunAvx2() {
    // The vectors' buffers are 32-byte aligned by glibc's allocator only by
    // chance: the first bytes up to an alignment go one by one.
    size_t i = 0;
    while (i < m_to.size() && (reinterpret_cast<uintptr_t>(m_to.data() + i) & 31) != 0) {
      m_to[i] = static_cast<uint8_t>((m_a[i] + m_b[i] + 1) / 2);
      ++i;
    }
    for (; i + 32 <= m_to.size(); i += 32) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m_a.data() + i));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m_b.data() + i));
      _mm256_stream_si256(reinterpret_cast<__m256i*>(m_to.data() + i), _mm256_avg_epu8(a, b));
    }
    for (; i < m_to.size(); ++i) m_to[i] = static_cast<uint8_t>((m_a[i] + m_b[i] + 1) / 2);
    _mm_sfence();
  }
#endif
  std::vector<uint8_t> m_a, m_b, m_to;
};

void BM_TransitionStep(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  const int w = static_cast<int>(state.range(1));
  const int h = static_cast<int>(state.range(2));
  const bool print = getenv("VESK_BENCH_STEPS") != nullptr;
  const std::string loops = vesk_bench::UseLoops(vesk_bench::LoopsAskedFor(getenv("VESK_BENCH_LOOPS")));
  Scene scene(w, h);
  PerfControl perf;
  FrameCopy copy(w, h);
  FrameBlend blend(w, h);
  std::vector<double> copies, blends;
  // The references between two runs, a few of each every time.
  auto takeCopies = [&] {
    copy.Run();
    blend.Run();
    for (int i = 0; i < 3; ++i) {
      double t0 = CpuSeconds();
      copy.Run();
      copies.push_back(CpuSeconds() - t0);
      t0 = CpuSeconds();
      blend.Run();
      blends.push_back(CpuSeconds() - t0);
    }
  };
  takeCopies();
  std::vector<double> steps, firsts, firstPixels;
  std::vector<std::vector<double>> byStep;  // each step's times over the runs
  int step = 0, count = -1;
  scene.Begin(index);
  const winsys::ComposeStats before = winsys::GetComposeStats();
  for (auto _ : state) {
    const uint64_t px0 = winsys::GetComposeStats().composedPixels;
    perf.Before(step, count);
    const double t0 = CpuSeconds();
    scene.Step();
    const double s = CpuSeconds() - t0;
    perf.After();
    state.SetIterationTime(s);
    steps.push_back(s);
    if (byStep.size() <= static_cast<size_t>(step)) byStep.resize(step + 1);
    byStep[step].push_back(s);
    if (print) fprintf(stderr, "%d %s%.3f\n", index, step == 0 ? "F" : "", s * 1e3);
    if (step == 0) {
      firsts.push_back(s);
      firstPixels.push_back(static_cast<double>(winsys::GetComposeStats().composedPixels - px0));
    }
    ++step;
    if (scene.Done()) {
      if (print) fprintf(stderr, "%d END\n", index);
      takeCopies();
      scene.Begin(index);
      count = step;
      step = 0;
    }
  }
  const winsys::ComposeStats after = winsys::GetComposeStats();
  // The share of pictures presented straight from the window's pixels.
  state.counters["direct_share"] =
      after.presents > before.presents
          ? static_cast<double>(after.direct - before.direct) / (after.presents - before.presents)
          : 0;
  state.counters["first_px"] = Median(firstPixels);
  state.counters["px_per_step"] =
      static_cast<double>(after.composedPixels - before.composedPixels) / steps.size();
  const double median = Median(steps);
  state.counters["median_ms"] = median * 1e3;
  state.counters["first_ms"] = Median(firsts) * 1e3;
  state.counters["first_per_median"] = median > 0 ? Median(firsts) / median : 0;
  state.counters["max_ms"] = *std::max_element(steps.begin(), steps.end()) * 1e3;
  state.counters["p95_ms"] = Quantile(steps, 0.95) * 1e3;
  // Steps past a whole run's end (the run cut short by the time limit) are
  // left out when fewer than three runs reached them.
  double worst = 0;
  int worstStep = -1;
  for (size_t i = 0; i < byStep.size(); ++i) {
    if (byStep[i].size() < 3 && byStep[i].size() < byStep[0].size()) continue;
    const double m = Median(byStep[i]);
    if (m > worst) worst = m, worstStep = static_cast<int>(i);
  }
  state.counters["worst_ms"] = worst * 1e3;
  state.counters["worst_step"] = worstStep;
  const double copyMedian = Median(copies);
  state.counters["copy_ms"] = copyMedian * 1e3;
  state.counters["worst_per_copy"] = copyMedian > 0 ? worst / copyMedian : 0;
  state.counters["median_per_copy"] = copyMedian > 0 ? median / copyMedian : 0;
  const double blendMedian = Median(blends);
  state.counters["blend_ms"] = blendMedian * 1e3;
  state.counters["worst_per_blend"] = blendMedian > 0 ? worst / blendMedian : 0;
  state.SetLabel(std::string(kNames[index]) + ", " + loops);
  ui::UsePixelLoops(ui::PixelLoops::kWidest);
}

// The references: one plain copy of a frame of the same size, and two
// frames blended into a third.
void BM_FrameCopy(benchmark::State& state) {
  FrameCopy copy(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) copy.Run();
}
void BM_FrameBlend(benchmark::State& state) {
  FrameBlend blend(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) blend.Run();
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (auto [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
    for (int i = 0; i < kTransitionCount; ++i) b->Args({i, w, h});
  }
}

}  // namespace

BENCHMARK(BM_FrameCopy)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameBlend)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransitionStep)
    ->Apply(Sizes)
    ->UseManualTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);
