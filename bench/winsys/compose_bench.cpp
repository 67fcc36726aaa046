// Composition costs on 3840x2160 monitors, headless.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/nbase/message_loop.h"
#include "platform/winsys/winsys.h"

using namespace winsys;

namespace {

constexpr int kW = 3840;
constexpr int kH = 2160;

void Fill(HWND h, uint32_t color, RECT r) {
  SurfaceLock s(h);
  auto* px = reinterpret_cast<uint32_t*>(s.pixels());
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) px[y * s.width() + x] = color;
  }
  s.Changed(r);
}

// A user-interface layer: mostly transparent, a band of half-transparent
// panels and some opaque controls.
void PaintUi(HWND ui) {
  SurfaceLock s(ui);
  auto* px = reinterpret_cast<uint32_t*>(s.pixels());
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      uint32_t v = 0;
      if (y > kH - 400) v = 0x80202020u;
      if (y > 100 && y < 300 && x > 100 && x < 1000) v = 0xFFFFFFFFu;
      px[y * kW + x] = v;
    }
  }
  s.Changed(RECT{0, 0, kW, kH});
}

long ResidentKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

struct Session {
  explicit Session(const char* monitors) : loop(nbase::LoopType::kUI), current(&loop) {
    setenv("VESK_MONITORS", monitors, 1);
    Startup(&loop, PresenterKind::kHeadless);
  }
  ~Session() { Shutdown(); }
  nbase::MessageLoop loop;
  nbase::ScopedMessageLoop current;
};

// A full-screen window with a layered user interface over it, composed once.
struct TwoLayers : Session {
  TwoLayers() : Session("3840x2160+0+0") {
    video = CreateWindowEx(0, u"Video", u"", WS_POPUP | WS_VISIBLE, 0, 0, kW, kH, nullptr, nullptr);
    ui = CreateWindowEx(WS_EX_LAYERED, u"Ui", u"", WS_POPUP | WS_VISIBLE, 0, 0, kW, kH, video, nullptr);
    Fill(video, 0xFF336699u, RECT{0, 0, kW, kH});
    PaintUi(ui);
    loop.RunUntilIdle();
  }
  static void Changed(HWND h, RECT r) {
    SurfaceLock s(h);
    s.Changed(r);
  }
  HWND video = nullptr;
  HWND ui = nullptr;
};

// The full-screen window beneath changes every frame (a playing video)
// while the layered user interface above stays as it is.
void BM_ComposeLayeredOverChangingWindow(benchmark::State& state) {
  TwoLayers s;
  for (auto _ : state) {
    TwoLayers::Changed(s.video, RECT{0, 0, kW, kH});
    ComposeNow();
  }
}
BENCHMARK(BM_ComposeLayeredOverChangingWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both windows changed everywhere: nothing known about the layered one.
void BM_ComposeLayeredOverFullScreenAllChanged(benchmark::State& state) {
  TwoLayers s;
  for (auto _ : state) {
    TwoLayers::Changed(s.video, RECT{0, 0, kW, kH});
    TwoLayers::Changed(s.ui, RECT{0, 0, kW, kH});
    ComposeNow();
  }
}
BENCHMARK(BM_ComposeLayeredOverFullScreenAllChanged)->Unit(benchmark::kMillisecond)->UseRealTime();

// A clock label of the layered window changes.
void BM_ComposePartialChange(benchmark::State& state) {
  TwoLayers s;
  const ComposeStats before = GetComposeStats();
  for (auto _ : state) {
    TwoLayers::Changed(s.ui, RECT{200, 200, 328, 264});
    ComposeNow();
  }
  const ComposeStats after = GetComposeStats();
  state.counters["pixels_per_frame"] =
      static_cast<double>(after.composedPixels - before.composedPixels) / state.iterations();
}
BENCHMARK(BM_ComposePartialChange)->Unit(benchmark::kMicrosecond);

// A loop turn in which nothing changed.
void BM_IdleTurn(benchmark::State& state) {
  TwoLayers s;
  const ComposeStats before = GetComposeStats();
  for (auto _ : state) s.loop.RunUntilIdle();
  const ComposeStats after = GetComposeStats();
  state.counters["composes"] = static_cast<double>(after.composes - before.composes);
  state.counters["presents"] = static_cast<double>(after.presents - before.presents);
}
BENCHMARK(BM_IdleTurn)->Unit(benchmark::kMicrosecond);

// The player's side: a 1920x1080 frame put into a full-screen 4K window.
void BM_SetVideoFrame(benchmark::State& state) {
  Session session("3840x2160+0+0");
  HWND video = CreateWindowEx(0, u"Video", u"", WS_POPUP | WS_VISIBLE, 0, 0, kW, kH, nullptr, nullptr);
  std::vector<uint32_t> frame(1920 * 1080, 0xFF808080u);
  for (auto _ : state) {
    SetVideoFrame(video, reinterpret_cast<const uint8_t*>(frame.data()), 1920, 1080, 1920 * 4);
  }
}
BENCHMARK(BM_SetVideoFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The machine's reference: copying one 3840x2160 picture (memory bound,
// as composition is).
void BM_CopyPictureReference(benchmark::State& state) {
  std::vector<uint32_t> a(static_cast<size_t>(kW) * kH, 1), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size() * 4);
    benchmark::DoNotOptimize(b.data());
  }
}
BENCHMARK(BM_CopyPictureReference)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TwoMonitorsResident(benchmark::State& state) {
  const long startKb = ResidentKb();
  Session session("3840x2160+0+0,3840x2160+3840+0");
  HWND a = CreateWindowEx(0, u"A", u"", WS_POPUP | WS_VISIBLE, 0, 0, kW, kH, nullptr, nullptr);
  HWND b = CreateWindowEx(0, u"B", u"", WS_POPUP | WS_VISIBLE, kW, 0, kW, kH, nullptr, nullptr);
  Fill(a, 0xFF112233u, RECT{0, 0, kW, kH});
  Fill(b, 0xFF445566u, RECT{0, 0, kW, kH});
  for (auto _ : state) {
    { SurfaceLock s(a); s.Changed(RECT{0, 0, kW, kH}); }
    { SurfaceLock s(b); s.Changed(RECT{0, 0, kW, kH}); }
    session.loop.RunUntilIdle();
  }
  state.counters["resident_MB"] = ResidentKb() / 1024.0;
  state.counters["start_MB"] = startKb / 1024.0;
}
BENCHMARK(BM_TwoMonitorsResident)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
