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
// Run it on one core: taskset -c 3 ./transitions_bench

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "VeskScreenSaver/window/VeskAnimTable.h"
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
    vesk_test::WriteFile(skins + "/layers.xml", R"(<Window><Box name="root">
        <AnimControl name="bk_screensaver" fillbk="true" mouse="false"/>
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

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_TransitionStep(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  const int w = static_cast<int>(state.range(1));
  const int h = static_cast<int>(state.range(2));
  Scene scene(w, h);
  std::vector<double> steps, firsts, firstPixels;
  bool first = true;
  scene.Begin(index);
  const winsys::ComposeStats before = winsys::GetComposeStats();
  for (auto _ : state) {
    const uint64_t px0 = winsys::GetComposeStats().composedPixels;
    const double t0 = CpuSeconds();
    scene.Step();
    const double s = CpuSeconds() - t0;
    state.SetIterationTime(s);
    steps.push_back(s);
    if (first) {
      firsts.push_back(s);
      firstPixels.push_back(static_cast<double>(winsys::GetComposeStats().composedPixels - px0));
    }
    first = false;
    if (scene.Done()) {
      scene.Begin(index);
      first = true;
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
  state.SetLabel(kNames[index]);
}

// The reference: one plain copy of a frame of the same size.
void BM_FrameCopy(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0)) * state.range(1) * 4;
  std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (auto [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
    for (int i = 0; i < kTransitionCount; ++i) b->Args({i, w, h});
  }
}

}  // namespace

BENCHMARK(BM_FrameCopy)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransitionStep)
    ->Apply(Sizes)
    ->UseManualTime()
    ->MinTime(1.0)
    ->Unit(benchmark::kMillisecond);
