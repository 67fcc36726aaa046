// Painting a 4K window: the first paint with a 4K JPEG background (decode
// included), one label's new text, and a label set to the text it has.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ui/headless_host.h"
#include "platform/ui/ui.h"
#include "tests/support/test_media.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kW = 3840;
constexpr int kH = 2160;

// A photo-like 4K JPEG.
bool WriteJpeg(const std::string& path) {
  const std::string bytes = vesk_test::EncodeJpeg(kW, kH, 90, vesk_test::PhotoLike());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

class Win : public ui::WindowImplBase {
 public:
  std::u16string SkinFolder() override { return u"bench"; }
  std::u16string SkinFile() override { return u"bench.xml"; }
  std::u16string WindowClassName() const override { return u"BenchWindow"; }
};

struct Theme {
  vesk_test::TempDir dir;
  Theme() {
    std::string folder = dir.path() + "/themes/default/bench";
    std::filesystem::create_directories(folder);
    WriteJpeg(folder + "/defaultBk.jpg");
    vesk_test::WriteFile(folder + "/bench.xml",
                         "<Window><Box name='root' bkimage=\"file='defaultBk.jpg' fade='255'\">"
                         "<Label name='lab_time' width='600' height='200' margin='200,200,0,0' "
                         "font='WenQuanYi Micro Hei 120px' textcolor='#FFFFFFFF' text='12:00'/>"
                         "</Box></Window>");
    ui::GlobalManager::Startup(dir.path(), u"themes/default", u"lang/zh_CN");
    ui::HeadlessHost::Install(kW, kH);
  }
};

Theme& theme() {
  static Theme t;
  return t;
}

void BM_FirstPaint4kJpegBackground(benchmark::State& state) {
  theme();
  for (auto _ : state) {
    ui::GlobalImageCache::GetInstance()->Clear();  // decode every time
    auto* w = new Win;
    w->Create(nullptr, u"bench", 0, 0);
    ui::HeadlessHost::ForWindow(w)->PaintPending();
    state.PauseTiming();
    ui::HeadlessHost::ForWindow(w)->Destroy();
    ui::HeadlessHost::Install(kW, kH);  // frees the surfaces of the hosts so far
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstPaint4kJpegBackground)->Unit(benchmark::kMillisecond);

// The same with the window's surface already made by the window system, so
// only the kit's part is timed: skin, decode, layout and paint.
void BM_FirstPaint4kJpegBackgroundExistingSurface(benchmark::State& state) {
  theme();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  std::memset(cairo_image_surface_get_data(surface), 0x20,
              static_cast<size_t>(cairo_image_surface_get_stride(surface)) * kH);
  cairo_surface_mark_dirty(surface);
  ui::HeadlessHost::InstallShared(surface);
  for (auto _ : state) {
    ui::GlobalImageCache::GetInstance()->Clear();
    auto* w = new Win;
    w->Create(nullptr, u"bench", 0, 0);
    ui::HeadlessHost::ForWindow(w)->PaintPending();
    state.PauseTiming();
    ui::HeadlessHost::ForWindow(w)->Destroy();
    state.ResumeTiming();
  }
  ui::HeadlessHost::Install(kW, kH);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_FirstPaint4kJpegBackgroundExistingSurface)->Unit(benchmark::kMillisecond);

// Sets the clock label's text once per iteration and paints what that
// invalidated; painted_px is the area repainted per iteration.
void RunLabelBench(benchmark::State& state, const std::function<std::u16string(int)>& textAt) {
  theme();
  auto* w = new Win;
  w->Create(nullptr, u"bench", 0, 0);
  auto* host = ui::HeadlessHost::ForWindow(w);
  host->PaintPending();
  auto* label = ui::ControlCast<ui::Label>(w->FindControl(u"lab_time"));
  int i = 0;
  int64_t pixels = 0;
  for (auto _ : state) {
    label->SetText(textAt(i++));
    RECT r = host->PaintPending();
    pixels += static_cast<int64_t>(r.width()) * r.height();
  }
  state.counters["painted_px"] =
      benchmark::Counter(static_cast<double>(pixels), benchmark::Counter::kAvgIterations);
  host->Destroy();
}

void BM_LabelTextChange4k(benchmark::State& state) {
  RunLabelBench(state, [](int i) { return i % 2 ? u"12:01" : u"12:02"; });
}
BENCHMARK(BM_LabelTextChange4k)->Unit(benchmark::kMicrosecond);

void BM_LabelSameText4k(benchmark::State& state) {
  RunLabelBench(state, [](int) { return u"12:00"; });
}
BENCHMARK(BM_LabelSameText4k)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {
void BM_DecodeOnly4kJpeg(benchmark::State& state) {
  theme();
  std::string path = ui::GlobalManager::GetResourcePath() + "bench/defaultBk.jpg";
  for (auto _ : state) {
    auto img = ui::ImageFileLoader::Load(path, false, nullptr, false);
    benchmark::DoNotOptimize(img);
  }
}
BENCHMARK(BM_DecodeOnly4kJpeg)->Unit(benchmark::kMillisecond);
}  // namespace
