// The blur of "bBlured". A wide blur keeps no detail finer than a few
// pixels, so it runs on the picture shrunk by f each way and is scaled back
// up; three box passes each way spread like a Gaussian. Every step works on
// whole lines of bytes (all four channels of a pixel alike), so the inner
// loops are plain array arithmetic the compiler vectorises, and each step
// splits into independent rows or columns that a team of threads shares.
// The pixels come out the same whatever the number of threads.

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/pixmem/pixmem.h"
#include "platform/ui/image_effects.h"

namespace ui {

namespace {

// ---- the team ----

// size - 1 threads that run each piece of work together with the caller.
// Between pieces they sleep; they end with the team.
class Team {
 public:
  explicit Team(int size) {
    // Where the system gives no more threads the team is smaller.
    for (int part = 1; part < size; ++part) {
      try {
        m_threads.emplace_back([this, part] { Loop(part); });
      } catch (const std::system_error&) {
        break;
      }
    }
    m_size = static_cast<int>(m_threads.size()) + 1;
  }
  ~Team() {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_quit = true;
    }
    m_start.notify_all();
    for (std::thread& t : m_threads) t.join();
  }
  Team(const Team&) = delete;
  Team& operator=(const Team&) = delete;

  // work(first, end) over [0, count) cut into one share a member; returns
  // when every share is done.
  void Split(int count, const std::function<void(int, int)>& work) {
    const int parts = std::min(m_size, std::max(1, count));
    auto share = [&](int part) {
      if (part < parts) work(count * part / parts, count * (part + 1) / parts);
    };
    if (m_threads.empty()) {
      share(0);
      return;
    }
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_work = share;
      m_pending = m_size - 1;
      ++m_generation;
    }
    m_start.notify_all();
    share(0);
    std::unique_lock<std::mutex> g(m_lock);
    m_done.wait(g, [&] { return m_pending == 0; });
    m_work = nullptr;
  }

 private:
  void Loop(int part) {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> g(m_lock);
    for (;;) {
      m_start.wait(g, [&] { return m_quit || m_generation != seen; });
      if (m_quit) return;
      seen = m_generation;
      std::function<void(int)> work = m_work;
      g.unlock();
      work(part);
      g.lock();
      if (--m_pending == 0) m_done.notify_one();
    }
  }

  int m_size = 1;
  std::mutex m_lock;
  std::condition_variable m_start, m_done;
  std::function<void(int)> m_work;
  uint64_t m_generation = 0;
  int m_pending = 0;
  bool m_quit = false;
  std::vector<std::thread> m_threads;
};

// Beyond this many threads the memory bus, not the cores, sets the pace.
constexpr unsigned kMaxBlurThreads = 8;

// ---- box passes ----

// The running sum of a box of radius r, rounded to the nearest byte, for
// boxes of an odd width up to 4095: s / width + 0.5 computed in float is
// never nearer than 1 / (2 x width) to a whole number, far more than the
// float error.
constexpr int kMaxBoxRadius = 2047;

// One box pass over n lines of `bytes` bytes each (line i of src at
// src + i x srcStep), lines past the ends repeating the end lines. Each byte
// column is summed on its own, so a line can be a row of pixels (a vertical
// pass) or a pixel column laid out as a line (a horizontal pass).
void BoxPass(const uint8_t* src, size_t srcStep, uint8_t* dst, size_t dstStep, int n, size_t bytes,
             int r, std::vector<uint32_t>& sums) {
  const float recip = 1.0f / static_cast<float>(2 * r + 1);
  auto line = [&](int i) { return src + static_cast<size_t>(std::clamp(i, 0, n - 1)) * srcStep; };
  sums.assign(bytes, 0);
  uint32_t* __restrict s = sums.data();
  for (int i = -r; i <= r; ++i) {
    const uint8_t* __restrict p = line(i);
    for (size_t k = 0; k < bytes; ++k) s[k] += p[k];
  }
  for (int i = 0; i < n; ++i) {
    uint8_t* __restrict out = dst + static_cast<size_t>(i) * dstStep;
    const uint8_t* __restrict add = line(i + r + 1);
    const uint8_t* __restrict sub = line(i - r);
    for (size_t k = 0; k < bytes; ++k) {
      out[k] = static_cast<uint8_t>(
          static_cast<int32_t>(static_cast<float>(static_cast<int32_t>(s[k])) * recip + 0.5f));
      s[k] += static_cast<uint32_t>(add[k]) - sub[k];
    }
  }
}

// Three passes from a to a, through b.
void ThreePasses(uint8_t* a, size_t aStep, uint8_t* b, size_t bStep, int n, size_t bytes, int r,
                 std::vector<uint32_t>& sums) {
  BoxPass(a, aStep, b, bStep, n, bytes, r, sums);
  BoxPass(b, bStep, a, aStep, n, bytes, r, sums);
  BoxPass(a, aStep, b, bStep, n, bytes, r, sums);
  for (int i = 0; i < n; ++i) {
    std::memcpy(a + static_cast<size_t>(i) * aStep, b + static_cast<size_t>(i) * bStep, bytes);
  }
}

// Rows go through the passes kRowGroup at a time, turned into lines of one
// pixel column each (kRowGroup x 4 bytes).
constexpr int kRowGroup = 16;

void BlurRows(uint8_t* px, int stride, int w, int y0, int y1, int r) {
  const size_t bytes = size_t{kRowGroup} * 4;
  std::vector<uint32_t> a(static_cast<size_t>(w) * kRowGroup), b(a.size());
  std::vector<uint32_t> sums;
  for (int y = y0; y < y1; y += kRowGroup) {
    const int rows = std::min(kRowGroup, y1 - y);
    for (int k = 0; k < rows; ++k) {
      const uint32_t* row = reinterpret_cast<const uint32_t*>(px + static_cast<size_t>(y + k) * stride);
      for (int x = 0; x < w; ++x) a[static_cast<size_t>(x) * kRowGroup + k] = row[x];
    }
    ThreePasses(reinterpret_cast<uint8_t*>(a.data()), bytes, reinterpret_cast<uint8_t*>(b.data()),
                bytes, w, static_cast<size_t>(rows) * 4, r, sums);
    for (int k = 0; k < rows; ++k) {
      uint32_t* row = reinterpret_cast<uint32_t*>(px + static_cast<size_t>(y + k) * stride);
      for (int x = 0; x < w; ++x) row[x] = a[static_cast<size_t>(x) * kRowGroup + k];
    }
  }
}

// The blur of w x h pixels at px (stride bytes a row) with box radius r.
void BlurPixels(Team& team, uint8_t* px, int stride, int w, int h, int r) {
  r = std::min(r, kMaxBoxRadius);
  // Rows in groups, so no two threads share a group.
  team.Split((h + kRowGroup - 1) / kRowGroup, [&](int g0, int g1) {
    BlurRows(px, stride, w, g0 * kRowGroup, std::min(h, g1 * kRowGroup), r);
  });
  std::vector<uint8_t> scratch(static_cast<size_t>(stride) * h);
  pixmem::AdviseHuge(scratch.data(), scratch.size());
  // Column bands of whole cache lines, so threads never share one.
  team.Split((w + 15) / 16, [&](int b0, int b1) {
    const size_t off = static_cast<size_t>(b0) * 64;
    const size_t bytes = static_cast<size_t>(std::min(w, b1 * 16) - b0 * 16) * 4;
    std::vector<uint32_t> sums;
    ThreePasses(px + off, static_cast<size_t>(stride), scratch.data() + off,
                static_cast<size_t>(stride), h, bytes, r, sums);
  });
}

// ---- shrinking ----

// Four 16-bit lanes in one word: a pixel's channels while they are summed
// or mixed.
uint64_t Spread(uint32_t p) {
  const uint64_t v = p;
  return (v & 0xFF) | ((v & 0xFF00) << 8) | ((v & 0xFF0000) << 16) | ((v & 0xFF000000) << 24);
}

// Lanes that each hold a byte, packed back into a pixel.
uint32_t Pack(uint64_t v) {
  const uint64_t t = v | (v >> 8);
  return static_cast<uint32_t>((t & 0xFFFF) | ((t >> 16) & 0xFFFF0000));
}

uint64_t Load64(const uint16_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Each lane divided by n, rounded.
uint32_t AverageLanes(uint64_t v, uint32_t n) {
  uint64_t out = 0;
  for (int c = 0; c < 4; ++c) {
    const uint32_t lane = static_cast<uint32_t>(v >> (16 * c)) & 0xFFFF;
    out |= uint64_t{(lane + n / 2) / n} << (16 * c);
  }
  return Pack(out);
}

// Each f x f block of the picture averaged into one pixel of small, for
// small rows [y0, y1) (the blocks at the right and bottom edges may be
// partial). The block's rows are summed into 16-bit lanes first, then the
// block's columns, four channels a word.
void Shrink(const uint8_t* px, int stride, int w, int h, int f, uint8_t* small, int sw, int y0,
            int y1) {
  const size_t n = static_cast<size_t>(w) * 4;
  std::vector<uint16_t> acc(n);
  const int whole = w / f;  // blocks without a cut edge
  int shift = 0;
  while ((1 << shift) < f * f) ++shift;
  for (int sy = y0; sy < y1; ++sy) {
    const int top = sy * f, rows = std::min(h, top + f) - top;
    uint16_t* __restrict sum = acc.data();
    const uint8_t* __restrict first = px + static_cast<size_t>(top) * stride;
    for (size_t i = 0; i < n; ++i) sum[i] = first[i];
    for (int y = 1; y < rows; ++y) {
      const uint8_t* __restrict row = first + static_cast<size_t>(y) * stride;
      for (size_t i = 0; i < n; ++i) sum[i] = static_cast<uint16_t>(sum[i] + row[i]);
    }
    uint32_t* out = reinterpret_cast<uint32_t*>(small + static_cast<size_t>(sy) * sw * 4);
    const bool square = rows == f;
    const uint64_t half = Spread(0x01010101u) * static_cast<uint64_t>(f * f / 2);
    for (int sx = 0; sx < whole; ++sx) {
      uint64_t v = 0;
      for (int k = 0; k < f; ++k) v += Load64(sum + static_cast<size_t>(sx * f + k) * 4);
      out[sx] = square ? Pack(((v + half) >> shift) & 0x00FF00FF00FF00FFull)
                       : AverageLanes(v, static_cast<uint32_t>(f * rows));
    }
    if (whole < sw) {
      uint64_t v = 0;
      for (int x = whole * f; x < w; ++x) v += Load64(sum + static_cast<size_t>(x) * 4);
      out[whole] = AverageLanes(v, static_cast<uint32_t>((w - whole * f) * rows));
    }
  }
}

// ---- growing back ----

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

constexpr uint64_t kHalfLanes = 0x0080008000800080ull;
constexpr uint64_t kByteLanes = 0x00FF00FF00FF00FFull;

// One small row stretched to the full width, bilinear.
void WideRow(const uint32_t* row, int sw, const std::vector<Tap>& xs, int w,
             std::vector<uint64_t>& spread, uint32_t* out) {
  spread.resize(static_cast<size_t>(sw));
  for (int x = 0; x < sw; ++x) spread[static_cast<size_t>(x)] = Spread(row[x]);
  for (int x = 0; x < w; ++x) {
    const Tap& t = xs[static_cast<size_t>(x)];
    const uint64_t v = spread[static_cast<size_t>(t.i0)] * (256 - t.w1) +
                       spread[static_cast<size_t>(t.i1)] * t.w1 + kHalfLanes;
    out[x] = Pack((v >> 8) & kByteLanes);
  }
}

// The small picture scaled back up over rows [y0, y1), bilinear: each small
// row is widened once, then every output row mixes two wide rows.
void Grow(const uint8_t* small, int sw, const std::vector<Tap>& xs, const std::vector<Tap>& ys,
          uint8_t* px, int stride, int w, int y0, int y1) {
  const size_t n = static_cast<size_t>(w) * 4;
  std::vector<uint32_t> wide[2] = {std::vector<uint32_t>(static_cast<size_t>(w)),
                                   std::vector<uint32_t>(static_cast<size_t>(w))};
  std::vector<uint64_t> spread;
  int have[2] = {-1, -1};
  auto widened = [&](int sy) -> const uint8_t* {
    for (int k = 0; k < 2; ++k) {
      if (have[k] == sy) return reinterpret_cast<const uint8_t*>(wide[k].data());
    }
    // Rows are asked for in order: the older one is the one to replace.
    const int k = have[0] < have[1] ? 0 : 1;
    WideRow(reinterpret_cast<const uint32_t*>(small + static_cast<size_t>(sy) * sw * 4), sw, xs, w,
            spread, wide[k].data());
    have[k] = sy;
    return reinterpret_cast<const uint8_t*>(wide[k].data());
  };
  for (int y = y0; y < y1; ++y) {
    const Tap& t = ys[static_cast<size_t>(y)];
    const uint8_t* __restrict a = widened(t.i0);
    const uint8_t* __restrict b = widened(t.i1);
    uint8_t* __restrict out = px + static_cast<size_t>(y) * stride;
    if (t.w1 == 0) {
      std::memcpy(out, a, n);
      continue;
    }
    // Both weights below 256: the sums fit 16 bits.
    const uint16_t wa = static_cast<uint16_t>(256 - t.w1), wb = static_cast<uint16_t>(t.w1);
    for (size_t i = 0; i < n; ++i) {
      const uint16_t v = static_cast<uint16_t>(static_cast<uint16_t>(a[i] * wa) +
                                               static_cast<uint16_t>(b[i] * wb) + 128);
      out[i] = static_cast<uint8_t>(v >> 8);
    }
  }
}

}  // namespace

void BlurSurface(cairo_surface_t* surface, int radius, int threads) {
  if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return;
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  if (w <= 0 || h <= 0 || radius <= 0) return;
  if (threads <= 0) {
    threads = static_cast<int>(
        std::clamp(std::thread::hardware_concurrency(), 1u, kMaxBlurThreads));
  }
  Team team(threads);
  cairo_surface_flush(surface);
  uint8_t* px = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  // The shrinking and the bilinear growth add a spread of about f / 2
  // pixels to one of radius.
  const int f = radius >= 128 ? 4 : radius >= 64 ? 2 : 1;
  // Three boxes of radius r spread like one Gaussian reaching about 3r.
  const int r = std::max(1, radius / f / 3);
  if (f == 1 || w < 2 * f || h < 2 * f) {
    BlurPixels(team, px, stride, w, h, std::max(1, radius / 3));
  } else {
    const int sw = (w + f - 1) / f, sh = (h + f - 1) / f;
    std::vector<uint8_t> small(static_cast<size_t>(sw) * sh * 4);
    team.Split(sh, [&](int y0, int y1) { Shrink(px, stride, w, h, f, small.data(), sw, y0, y1); });
    BlurPixels(team, small.data(), sw * 4, sw, sh, r);
    const std::vector<Tap> xs = Taps(w, sw, f), ys = Taps(h, sh, f);
    team.Split(h, [&](int y0, int y1) { Grow(small.data(), sw, xs, ys, px, stride, w, y0, y1); });
  }
  cairo_surface_mark_dirty(surface);
}

}  // namespace ui
