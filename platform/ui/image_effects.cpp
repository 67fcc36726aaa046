#include "platform/ui/image_effects.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/pixmem/pixmem.h"

namespace ui {

// ---- blur ----

namespace {

// One box pass of radius r along a line of n pixels (4 bytes each) read with
// the given pixel step; edge pixels repeat. The result goes to out, packed.
// Sums stay below 2^32: 255 x (2 x 255 + 1) per channel at most.
void BoxLine(const uint8_t* in, size_t step, int n, int r, uint8_t* out) {
  const uint32_t width = static_cast<uint32_t>(2 * r + 1);
  // Rounded division by the window width through a 32.32 reciprocal.
  const uint64_t inv = ((uint64_t{1} << 32) + width - 1) / width;
  auto at = [&](int i) { return in + static_cast<size_t>(std::clamp(i, 0, n - 1)) * step; };
  uint32_t s[4] = {0, 0, 0, 0};
  for (int i = -r; i <= r; ++i) {
    const uint8_t* p = at(i);
    for (int c = 0; c < 4; ++c) s[c] += p[c];
  }
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < 4; ++c) {
      out[static_cast<size_t>(i) * 4 + c] =
          static_cast<uint8_t>(((s[c] + width / 2) * inv) >> 32);
    }
    const uint8_t* add = at(i + r + 1);
    const uint8_t* sub = at(i - r);
    for (int c = 0; c < 4; ++c) s[c] += add[c] - sub[c];
  }
}

// Horizontal passes over rows [y0, y1): three boxes, row by row in a
// scratch line pair.
void BlurRows(uint8_t* px, int stride, int w, int y0, int y1, int r) {
  std::vector<uint8_t> a(static_cast<size_t>(w) * 4), b(a.size());
  for (int y = y0; y < y1; ++y) {
    uint8_t* row = px + static_cast<size_t>(y) * stride;
    BoxLine(row, 4, w, r, a.data());
    BoxLine(a.data(), 4, w, r, b.data());
    BoxLine(b.data(), 4, w, r, row);
  }
}

// One vertical box pass over columns [x0, x1) of src into dst: a running sum
// per byte of the column band, advanced a row at a time, so memory is read
// row-wise and the inner loops vectorise.
void BoxColumns(const uint8_t* src, uint8_t* dst, int stride, int h, int x0, int x1, int r,
                std::vector<uint32_t>& sums) {
  const size_t bytes = static_cast<size_t>(x1 - x0) * 4;
  const size_t off = static_cast<size_t>(x0) * 4;
  const uint32_t width = static_cast<uint32_t>(2 * r + 1);
  const uint64_t inv = ((uint64_t{1} << 32) + width - 1) / width;
  sums.assign(bytes, 0);
  auto row = [&](int y) { return src + static_cast<size_t>(std::clamp(y, 0, h - 1)) * stride + off; };
  for (int y = -r; y <= r; ++y) {
    const uint8_t* p = row(y);
    for (size_t i = 0; i < bytes; ++i) sums[i] += p[i];
  }
  uint32_t* __restrict s = sums.data();
  for (int y = 0; y < h; ++y) {
    uint8_t* __restrict out = dst + static_cast<size_t>(y) * stride + off;
    for (size_t i = 0; i < bytes; ++i) {
      out[i] = static_cast<uint8_t>(((s[i] + width / 2) * inv) >> 32);
    }
    const uint8_t* __restrict add = row(y + r + 1);
    const uint8_t* __restrict sub = row(y - r);
    for (size_t i = 0; i < bytes; ++i) s[i] += static_cast<uint32_t>(add[i]) - sub[i];
  }
}

void BlurColumns(uint8_t* px, uint8_t* scratch, int stride, int h, int x0, int x1, int r) {
  std::vector<uint32_t> sums;
  BoxColumns(px, scratch, stride, h, x0, x1, r, sums);
  BoxColumns(scratch, px, stride, h, x0, x1, r, sums);
  BoxColumns(px, scratch, stride, h, x0, x1, r, sums);
  // The third pass landed in scratch; copy the band back.
  const size_t off = static_cast<size_t>(x0) * 4;
  const size_t bytes = static_cast<size_t>(x1 - x0) * 4;
  for (int y = 0; y < h; ++y) {
    std::memcpy(px + static_cast<size_t>(y) * stride + off,
                scratch + static_cast<size_t>(y) * stride + off, bytes);
  }
}

template <typename F>
void Split(int count, int threads, F&& work) {
  threads = std::max(1, std::min(threads, count));
  if (threads == 1) {
    work(0, count);
    return;
  }
  std::vector<std::thread> pool;
  pool.reserve(static_cast<size_t>(threads - 1));
  for (int t = 1; t < threads; ++t) {
    pool.emplace_back([&, t] { work(count * t / threads, count * (t + 1) / threads); });
  }
  work(0, count / threads);
  for (auto& th : pool) th.join();
}

}  // namespace

namespace {

// The blur of w x h pixels at px (stride bytes a row) with box
// radius r, rows and columns split over the threads.
void BlurPixels(uint8_t* px, int stride, int w, int h, int r, int threads) {
  Split(h, threads, [&](int y0, int y1) { BlurRows(px, stride, w, y0, y1, r); });
  std::vector<uint8_t> scratch(static_cast<size_t>(stride) * h);
  pixmem::AdviseHuge(scratch.data(), scratch.size());
  // Column bands of whole cache lines, so threads never share one.
  const int bands = (w + 15) / 16;
  Split(bands, threads, [&](int b0, int b1) {
    BlurColumns(px, scratch.data(), stride, h, b0 * 16, std::min(w, b1 * 16), r);
  });
}

// Each f x f block of the picture averaged into one pixel of small (the
// blocks at the right and bottom edges may be partial).
void Shrink(const uint8_t* px, int stride, int w, int h, int f, uint8_t* small, int sw, int y0,
            int y1) {
  std::vector<uint32_t> sums(static_cast<size_t>(sw) * 4);
  for (int sy = y0; sy < y1; ++sy) {
    std::fill(sums.begin(), sums.end(), 0u);
    const int top = sy * f, bottom = std::min(h, top + f);
    const int whole = w / f;  // blocks without a cut edge
    for (int y = top; y < bottom; ++y) {
      const uint8_t* __restrict row = px + static_cast<size_t>(y) * stride;
      uint32_t* __restrict sum = sums.data();
      for (int sx = 0; sx < whole; ++sx) {
        for (int k = 0; k < f; ++k) {
          for (int c = 0; c < 4; ++c) sum[sx * 4 + c] += row[(sx * f + k) * 4 + c];
        }
      }
      for (int x = whole * f; x < w; ++x) {
        for (int c = 0; c < 4; ++c) sum[whole * 4 + c] += row[x * 4 + c];
      }
    }
    uint8_t* out = small + static_cast<size_t>(sy) * sw * 4;
    for (int sx = 0; sx < sw; ++sx) {
      const uint32_t n =
          static_cast<uint32_t>((std::min(w, (sx + 1) * f) - sx * f) * (bottom - top));
      for (int c = 0; c < 4; ++c) {
        out[sx * 4 + c] = static_cast<uint8_t>((sums[static_cast<size_t>(sx) * 4 + c] + n / 2) / n);
      }
    }
  }
}

// Where output pixel i of a line n pixels long samples a line of sn pixels
// f times smaller: the two neighbours and the weight (of 256) of the second.
struct Tap {
  int i0, i1;
  uint32_t w1;
};
std::vector<Tap> Taps(int n, int sn, int f) {
  std::vector<Tap> taps(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double s = (i + 0.5) / f - 0.5;
    int i0 = static_cast<int>(std::floor(s));
    uint32_t w1 = static_cast<uint32_t>(std::lround((s - i0) * 256));
    if (i0 < 0) {
      i0 = 0;
      w1 = 0;
    }
    if (w1 == 256) {
      ++i0;
      w1 = 0;
    }
    i0 = std::min(i0, sn - 1);
    taps[static_cast<size_t>(i)] = Tap{i0, std::min(i0 + 1, sn - 1), w1};
  }
  return taps;
}

// One small row stretched to the full width: 16-bit values, 256 times the
// colour.
void WideRow(const uint8_t* row, const std::vector<Tap>& xs, int w, uint16_t* out) {
  for (int x = 0; x < w; ++x) {
    const Tap& t = xs[static_cast<size_t>(x)];
    const uint8_t* p = row + t.i0 * 4;
    const uint8_t* q = row + t.i1 * 4;
    for (int c = 0; c < 4; ++c) {
      out[x * 4 + c] = static_cast<uint16_t>(p[c] * (256 - t.w1) + q[c] * t.w1);
    }
  }
}

// The small picture scaled back up over rows [y0, y1), bilinear: rows are
// widened once each, then every output row mixes two wide rows.
void Grow(const uint8_t* small, int sw, const std::vector<Tap>& xs, const std::vector<Tap>& ys,
          uint8_t* px, int stride, int w, int y0, int y1) {
  const size_t n = static_cast<size_t>(w) * 4;
  std::vector<uint16_t> wide[2] = {std::vector<uint16_t>(n), std::vector<uint16_t>(n)};
  int have[2] = {-1, -1};
  auto widened = [&](int sy) -> const uint16_t* {
    for (int k = 0; k < 2; ++k) {
      if (have[k] == sy) return wide[k].data();
    }
    // Rows are asked for in order: the older one is the one to replace.
    const int k = have[0] < have[1] ? 0 : 1;
    WideRow(small + static_cast<size_t>(sy) * sw * 4, xs, w, wide[k].data());
    have[k] = sy;
    return wide[k].data();
  };
  for (int y = y0; y < y1; ++y) {
    const Tap& t = ys[static_cast<size_t>(y)];
    const uint16_t* __restrict a = widened(t.i0);
    const uint16_t* __restrict b = widened(t.i1);
    const uint32_t wa = 256 - t.w1, wb = t.w1;
    uint8_t* __restrict out = px + static_cast<size_t>(y) * stride;
    for (size_t i = 0; i < n; ++i) {
      out[i] = static_cast<uint8_t>((a[i] * wa + b[i] * wb + 32768) >> 16);
    }
  }
}

}  // namespace

void BlurSurface(cairo_surface_t* surface, int radius, int threads) {
  if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return;
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  if (w <= 0 || h <= 0 || radius <= 0) return;
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  cairo_surface_flush(surface);
  uint8_t* px = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  // A wide blur keeps no detail finer than a few pixels, so it runs on a
  // picture shrunk by f each way and is scaled back up; the shrinking and
  // the bilinear growth add a spread of about f / 2 pixels to one of radius.
  const int f = radius >= 128 ? 4 : radius >= 64 ? 2 : 1;
  // Three boxes of radius r spread like one Gaussian reaching about 3r.
  const int r = std::max(1, radius / f / 3);
  if (f == 1 || w < 2 * f || h < 2 * f) {
    BlurPixels(px, stride, w, h, std::max(1, radius / 3), threads);
  } else {
    const int sw = (w + f - 1) / f, sh = (h + f - 1) / f;
    std::vector<uint8_t> small(static_cast<size_t>(sw) * sh * 4);
    Split(sh, threads, [&](int y0, int y1) { Shrink(px, stride, w, h, f, small.data(), sw, y0, y1); });
    BlurPixels(small.data(), sw * 4, sw, sh, r, threads);
    const std::vector<Tap> xs = Taps(w, sw, f), ys = Taps(h, sh, f);
    Split(h, threads, [&](int y0, int y1) { Grow(small.data(), sw, xs, ys, px, stride, w, y0, y1); });
  }
  cairo_surface_mark_dirty(surface);
}

// ---- fill and crop ----

bool ComputeFillCrop(int w, int h, int monitorW, int monitorH, FillCrop* crop) {
  if (w <= 0 || h <= 0 || monitorW <= 0 || monitorH <= 0) return false;
  const float monitorRatio = static_cast<float>(monitorW) / static_cast<float>(monitorH);
  const float imageRatio = static_cast<float>(w) / static_cast<float>(h);
  if (monitorRatio == imageRatio) {
    *crop = FillCrop{0, 0, w, h};
  } else if (monitorRatio > imageRatio) {
    const double s = static_cast<double>(monitorW) / w;
    const int n = static_cast<int>((h * s - monitorH) * 0.5 / s);
    *crop = FillCrop{0, n, w, h - 2 * n};
  } else {
    const double s = static_cast<double>(monitorH) / h;
    const int n = static_cast<int>((w * s - monitorW) * 0.5 / s);
    *crop = FillCrop{n, 0, w - 2 * n, h};
  }
  return crop->width > 0 && crop->height > 0;
}

namespace {

cairo_surface_t* ScaledCopy(cairo_surface_t* src, double sx, double sy, double ox, double oy,
                            int outW, int outH) {
  if (outW <= 0 || outH <= 0) return nullptr;
  cairo_surface_t* out =
      pixmem::CreateImageSurface(cairo_image_surface_get_format(src), outW, outH);
  if (cairo_surface_status(out) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(out);
    return nullptr;
  }
  cairo_t* cr = cairo_create(out);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_scale(cr, sx, sy);
  cairo_set_source_surface(cr, src, -ox, -oy);
  cairo_pattern_t* p = cairo_get_source(cr);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
  // Bilinear is exact enough down to half size; below that the box filter
  // keeps fine detail from aliasing.
  cairo_pattern_set_filter(p, (sx >= 0.5 && sy >= 0.5) ? CAIRO_FILTER_BILINEAR : CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(out);
  return out;
}

}  // namespace

cairo_surface_t* ScaleCropped(cairo_surface_t* src, const FillCrop& crop, int monitorW,
                              int monitorH) {
  if (crop.width <= 0 || crop.height <= 0) return nullptr;
  return ScaledCopy(src, static_cast<double>(monitorW) / crop.width,
                    static_cast<double>(monitorH) / crop.height, crop.x, crop.y, monitorW,
                    monitorH);
}

cairo_surface_t* HalveSurface(cairo_surface_t* src) {
  const int w = cairo_image_surface_get_width(src) / 2;
  const int h = cairo_image_surface_get_height(src) / 2;
  if (w <= 0 || h <= 0) return nullptr;
  return ScaledCopy(src, static_cast<double>(w) / cairo_image_surface_get_width(src),
                    static_cast<double>(h) / cairo_image_surface_get_height(src), 0, 0, w, h);
}

RECT CenterCropSource(const RECT& source, const RECT& dest) {
  const int wd = dest.width(), hd = dest.height();
  const int ws = source.width(), hs = source.height();
  if (wd <= 0 || hd <= 0 || ws <= 0 || hs <= 0) return RECT{0, 0, 0, 0};
  const float destRatio = static_cast<float>(wd) / static_cast<float>(hd);
  const float srcRatio = static_cast<float>(ws) / static_cast<float>(hs);
  if (destRatio == srcRatio) return source;
  if (destRatio > srcRatio) {
    const double s = static_cast<double>(wd) / ws;
    const int b = static_cast<int>((hs * s - hd) * 0.5 / s);
    return RECT{0, b, ws, hs - b};
  }
  const double s = static_cast<double>(hd) / hs;
  const int b = static_cast<int>((ws * s - wd) * 0.5 / s);
  return RECT{b, 0, ws - b, hs};
}

}  // namespace ui
