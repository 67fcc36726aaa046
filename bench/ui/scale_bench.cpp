// The kit's bilinear scaler beside cairo's bilinear drawing of the same
// (padded edges) and beside a plain copy of the drawn area, for the two
// shapes the transitions draw: a full-width picture squeezed in height only,
// and one squeezed both ways into the middle (range 1: the percentage); the
// kit's scaler with its widest loops and with the AVX2 ones (range 2: 1),
// the loops that ran in the label (the widest the processor has where it
// lacks those asked for, which the bench says).

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstring>
#include <vector>

#include "bench/pixel_loops.h"
#include "platform/ui/blend_rows.h"
#include "platform/ui/scale_rows.h"

namespace {

constexpr int kW = 3840;
constexpr int kH = 2160;

struct Surfaces {
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kW, kH);
  cairo_surface_t* window = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  Surfaces() {
    auto* p = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(picture));
    for (int i = 0; i < kW * kH; ++i) p[i] = static_cast<uint32_t>(i * 2654435761u);
    cairo_surface_mark_dirty(picture);
  }
  ~Surfaces() {
    cairo_surface_destroy(picture);
    cairo_surface_destroy(window);
  }
};

// range(0): 0 height only, 1 both ways; range(1): the percentage of the size.
RECT Dest(const benchmark::State& state) {
  const int p = static_cast<int>(state.range(1));
  if (state.range(0) == 0) return RECT{0, 0, kW, kH * p / 100};
  const int w = kW * p / 100, h = kH * p / 100;
  return RECT{(kW - w) / 2, (kH - h) / 2, (kW - w) / 2 + w, (kH - h) / 2 + h};
}

void BM_KitBilinear(benchmark::State& state) {
  Surfaces s;
  state.SetLabel(
      vesk_bench::UseLoops(state.range(2) ? ui::PixelLoops::kAvx2 : ui::PixelLoops::kWidest));
  const RECT dest = Dest(state);
  for (auto _ : state) {
    ui::DrawOpaqueBilinear(cairo_image_surface_get_data(s.window),
                           cairo_image_surface_get_stride(s.window), dest, dest,
                           cairo_image_surface_get_data(s.picture),
                           cairo_image_surface_get_stride(s.picture), SIZE{kW, kH},
                           RECT{0, 0, kW, kH});
    benchmark::ClobberMemory();
  }
  ui::UsePixelLoops(ui::PixelLoops::kWidest);
}

void BM_CairoBilinear(benchmark::State& state) {
  Surfaces s;
  const RECT dest = Dest(state);
  cairo_t* cr = cairo_create(s.window);
  for (auto _ : state) {
    cairo_save(cr);
    cairo_rectangle(cr, dest.left, dest.top, dest.width(), dest.height());
    cairo_clip(cr);
    cairo_translate(cr, dest.left, dest.top);
    cairo_scale(cr, static_cast<double>(dest.width()) / kW, static_cast<double>(dest.height()) / kH);
    cairo_set_source_surface(cr, s.picture, 0, 0);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_flush(s.window);
  }
  cairo_destroy(cr);
}

// The reference: the drawn area copied row by row from the picture.
void BM_AreaCopy(benchmark::State& state) {
  Surfaces s;
  const RECT dest = Dest(state);
  const int stride = cairo_image_surface_get_stride(s.window);
  for (auto _ : state) {
    for (int y = dest.top; y < dest.bottom; ++y) {
      std::memcpy(cairo_image_surface_get_data(s.window) + static_cast<size_t>(y) * stride + dest.left * 4,
                  cairo_image_surface_get_data(s.picture) + static_cast<size_t>(y) * stride + dest.left * 4,
                  static_cast<size_t>(dest.width()) * 4);
    }
    benchmark::ClobberMemory();
  }
}

void Shapes(benchmark::internal::Benchmark* b) {
  for (int p : {98, 50, 10}) b->Args({0, p});
  for (int p : {94, 70, 40, 20}) b->Args({1, p});
}

}  // namespace

BENCHMARK(BM_AreaCopy)->Apply(Shapes)->Unit(benchmark::kMillisecond);
static void LoopShapes(benchmark::internal::Benchmark* b) {
  for (int loops : {0, 1}) {
    for (int p : {98, 50, 10}) b->Args({0, p, loops});
    for (int p : {94, 70, 40, 20}) b->Args({1, p, loops});
  }
}

BENCHMARK(BM_KitBilinear)->Apply(LoopShapes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CairoBilinear)->Apply(Shapes)->Unit(benchmark::kMillisecond);
