// The image extensions' costs, each beside its reference in the same run:
// - the radius-255 blur at 1080p and 4K, on one core and on all the cores
//   the run may use (one thread each), beside a plain three-pass box blur
//   (same box radius, a column at a time);
// - decode plus fill of a 4K and a 6000x4000 JPEG to a 4K monitor, beside
//   decoding the same file alone;
// - an animated 1080p WebP, decoded whole, per frame, beside libwebp's
//   animation decoder alone on the same file.

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <webp/demux.h>

#include "platform/ui/image.h"
#include "platform/ui/image_effects.h"
#include "platform/ui/monitor.h"
#include "platform/ui/webp_anim.h"
#include "tests/support/test_media.h"
#include "tests/support/test_support.h"

namespace {

cairo_surface_t* PhotoSurface(int w, int h) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  auto pixel = vesk_test::PhotoLike();
  uint8_t* px = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(px + static_cast<size_t>(y) * stride);
    for (int x = 0; x < w; ++x) row[x] = 0xFF000000u | pixel(x, y);
  }
  cairo_surface_mark_dirty(s);
  return s;
}

// The reference: three box passes each way with the blur's box radius, one
// channel sum per pass written straight back, columns walked top to bottom
// one after the other.
void NaiveBoxBlur(cairo_surface_t* s, int radius) {
  const int r = std::max(1, radius / 3);
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  uint8_t* px = cairo_image_surface_get_data(s);
  const int n = std::max(w, h);
  std::vector<uint8_t> line(static_cast<size_t>(n) * 4);
  auto pass = [&](uint8_t* base, size_t step, int len) {
    for (int i = 0; i < len; ++i) std::memcpy(&line[i * 4], base + i * step, 4);
    for (int c = 0; c < 4; ++c) {
      int sum = 0;
      for (int i = -r; i <= r; ++i) sum += line[std::clamp(i, 0, len - 1) * 4 + c];
      for (int i = 0; i < len; ++i) {
        base[i * step + c] = static_cast<uint8_t>(sum / (2 * r + 1));
        sum += line[std::min(i + r + 1, len - 1) * 4 + c] - line[std::max(i - r, 0) * 4 + c];
      }
    }
  };
  for (int k = 0; k < 3; ++k) {
    for (int y = 0; y < h; ++y) pass(px + static_cast<size_t>(y) * stride, 4, w);
  }
  for (int k = 0; k < 3; ++k) {
    for (int x = 0; x < w; ++x) pass(px + x * 4, static_cast<size_t>(stride), h);
  }
  cairo_surface_mark_dirty(s);
}

void RunBlur(benchmark::State& state, bool naive) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const int threads = static_cast<int>(state.range(2));
  cairo_surface_t* src = PhotoSurface(w, h);
  cairo_surface_t* work = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  const size_t bytes = static_cast<size_t>(cairo_image_surface_get_stride(src)) * h;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(cairo_image_surface_get_data(work), cairo_image_surface_get_data(src), bytes);
    cairo_surface_mark_dirty(work);
    state.ResumeTiming();
    if (naive) {
      NaiveBoxBlur(work, ui::kBlurRadius);
    } else {
      ui::BlurSurface(work, ui::kBlurRadius, threads);
    }
    benchmark::ClobberMemory();
  }
  cairo_surface_destroy(work);
  cairo_surface_destroy(src);
}

void BM_Blur(benchmark::State& state) { RunBlur(state, false); }
void BM_NaiveBoxBlur(benchmark::State& state) { RunBlur(state, true); }

// The cores this run may use (taskset narrows them), so that the spread
// figure is one thread a core.
int CoresOfThisRun() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}
const int kAllCores = CoresOfThisRun();

BENCHMARK(BM_NaiveBoxBlur)->Args({1920, 1080, 1})->Args({3840, 2160, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Blur)
    ->Args({1920, 1080, 1})->Args({3840, 2160, 1})
    ->Args({1920, 1080, kAllCores})->Args({3840, 2160, kAllCores})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- decode and fill ----

struct Files {
  vesk_test::TempDir dir;
  std::string jpeg4k = dir.path() + "/4k.jpg";
  std::string jpeg6k = dir.path() + "/6000x4000.jpg";
  std::string webp = dir.path() + "/anim.webp";
  Files() {
    vesk_test::WriteFile(jpeg4k, vesk_test::EncodeJpeg(3840, 2160, 90, vesk_test::PhotoLike()));
    vesk_test::WriteFile(jpeg6k, vesk_test::EncodeJpeg(6000, 4000, 90, vesk_test::PhotoLike()));
    // Ten 1080p frames: the photo with a square that moves across it.
    auto photo = vesk_test::PhotoLike();
    std::vector<uint32_t> base(1920u * 1080u);
    for (int y = 0; y < 1080; ++y) {
      for (int x = 0; x < 1920; ++x) base[y * 1920u + x] = 0xFF000000u | photo(x, y);
    }
    std::vector<int> starts;
    for (int i = 0; i < 10; ++i) starts.push_back(i * 100);
    vesk_test::WriteFile(webp, vesk_test::EncodeWebp(1920, 1080, starts, 1000, false,
                                                     [&](int f, int x, int y) {
                                                       const bool square = x >= 100 + f * 150 &&
                                                                           x < 400 + f * 150 &&
                                                                           y >= 300 && y < 600;
                                                       return square ? 0xFFFFFFFFu
                                                                     : base[y * 1920u + x];
                                                     }));
    ui::SetMonitorQuery([](HWND) { return SIZE{3840, 2160}; });
  }
};

Files& files() {
  static Files f;
  return f;
}

void RunLoad(benchmark::State& state, const std::string& path, bool fill) {
  for (auto _ : state) {
    auto img = ui::ImageFileLoader::Load(path, fill, nullptr, false);
    if (!img) state.SkipWithError("not decoded");
    benchmark::DoNotOptimize(img);
  }
}

void BM_Decode4kJpeg(benchmark::State& state) { RunLoad(state, files().jpeg4k, false); }
void BM_DecodeFill4kJpegTo4k(benchmark::State& state) { RunLoad(state, files().jpeg4k, true); }
void BM_Decode6000x4000Jpeg(benchmark::State& state) { RunLoad(state, files().jpeg6k, false); }
void BM_DecodeFill6000x4000JpegTo4k(benchmark::State& state) {
  RunLoad(state, files().jpeg6k, true);
}
BENCHMARK(BM_Decode4kJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFill4kJpegTo4k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode6000x4000Jpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFill6000x4000JpegTo4k)->Unit(benchmark::kMillisecond);

// ---- animated WebP ----

// Seconds per frame: each iteration decodes every frame.
void CountFrames(benchmark::State& state, uint32_t frames) {
  state.counters["s_per_frame"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * frames,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_AnimatedWebp1080pPerFrame(benchmark::State& state) {
  const std::string bytes = vesk_test::ReadFile(files().webp);
  uint32_t frames = 0;
  for (auto _ : state) {
    ui::WebpAnimation anim;
    if (!ui::DecodeWebpAnimation(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                 &anim)) {
      state.SkipWithError("not decoded");
    }
    frames = anim.frameCount;
  }
  CountFrames(state, frames);
}
BENCHMARK(BM_AnimatedWebp1080pPerFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: libwebp's animation decoder alone on the same file, every
// frame fetched and left in its own canvas.
void BM_WebpAnimDecoderAlonePerFrame(benchmark::State& state) {
  const std::string bytes = vesk_test::ReadFile(files().webp);
  const WebPData data{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
  uint32_t frames = 0;
  for (auto _ : state) {
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_bgrA;
    options.use_threads = 0;
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    if (!decoder) {
      state.SkipWithError("not decoded");
      break;
    }
    frames = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder)) {
      uint8_t* canvas = nullptr;
      int timestamp = 0;
      if (!WebPAnimDecoderGetNext(decoder, &canvas, &timestamp)) break;
      benchmark::DoNotOptimize(canvas);
      ++frames;
    }
    WebPAnimDecoderDelete(decoder);
  }
  CountFrames(state, frames);
}
BENCHMARK(BM_WebpAnimDecoderAlonePerFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
