// Converting a decoded 4:2:0 picture to the window's BGRA at its own size:
// the player's own rows (BM_YuvRows, the AVX2 loop where the processor has
// it, else the plain one) beside FFmpeg's scaler on the same planes
// (BM_Scaler), each into one of four frames in turn, as the window's spare
// buffers are; and each with the copy the X server then makes of the frame
// (a memcpy), which is where the rows written past the caches pay off.
// Args: width, height, with copy (0 or 1).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "platform/ultoplayer/yuv_rows.h"

namespace {

struct Frames {
  std::vector<uint8_t> planes[3];
  ultoplayer::YuvPicture picture;
  std::vector<uint8_t*> out;
  std::vector<uint8_t> copy;
  int stride;
  Frames(int w, int h) : stride(w * 4) {
    std::mt19937 rng(1);
    const int sizes[3] = {w * h, (w / 2) * (h / 2), (w / 2) * (h / 2)};
    for (int i = 0; i < 3; ++i) {
      planes[i].resize(size_t(sizes[i]));
      for (uint8_t& v : planes[i]) v = static_cast<uint8_t>(rng());
      picture.planes[i] = planes[i].data();
      picture.strides[i] = i == 0 ? w : w / 2;
    }
    picture.width = w;
    picture.height = h;
    picture.bt709 = true;
    for (int i = 0; i < 4; ++i) {
      out.push_back(static_cast<uint8_t*>(std::aligned_alloc(64, size_t(stride) * h)));
      memset(out.back(), 0, size_t(stride) * h);
    }
    copy.resize(size_t(stride) * h);
  }
  ~Frames() {
    for (uint8_t* p : out) std::free(p);
  }
};

void BM_YuvRows(benchmark::State& state) {
  Frames f(int(state.range(0)), int(state.range(1)));
  const auto loops = ultoplayer::YuvAvx2Runs() ? ultoplayer::YuvLoops::kAvx2 : ultoplayer::YuvLoops::kPlain;
  state.SetLabel(loops == ultoplayer::YuvLoops::kAvx2 ? "AVX2 loop" : "plain loop");
  size_t i = 0;
  for (auto _ : state) {
    uint8_t* dst = f.out[i++ % f.out.size()];
    ultoplayer::YuvToBgra(f.picture, dst, f.stride, loops);
    if (state.range(2)) memcpy(f.copy.data(), dst, f.copy.size());
    benchmark::ClobberMemory();
  }
}

void BM_Scaler(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  Frames f(w, h);
  SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGRA, SWS_BILINEAR,
                                   nullptr, nullptr, nullptr);
  sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_ITU709), 0, sws_getCoefficients(SWS_CS_DEFAULT),
                           1, 0, 1 << 16, 1 << 16);
  const uint8_t* src[4] = {f.picture.planes[0], f.picture.planes[1], f.picture.planes[2], nullptr};
  int srcStride[4] = {f.picture.strides[0], f.picture.strides[1], f.picture.strides[2], 0};
  size_t i = 0;
  for (auto _ : state) {
    uint8_t* dst[4] = {f.out[i++ % f.out.size()], nullptr, nullptr, nullptr};
    int dstStride[4] = {f.stride, 0, 0, 0};
    sws_scale(sws, src, srcStride, 0, h, dst, dstStride);
    if (state.range(2)) memcpy(f.copy.data(), dst[0], f.copy.size());
    benchmark::ClobberMemory();
  }
  sws_freeContext(sws);
}

#define SIZES ->Args({1920, 1080, 0})->Args({1920, 1080, 1})->Args({3840, 2160, 0})->Args({3840, 2160, 1})
BENCHMARK(BM_YuvRows) SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scaler) SIZES->Unit(benchmark::kMillisecond);

}  // namespace

