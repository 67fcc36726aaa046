#pragma once
// How the kit's wide pixel loops store their vectors: past the caches for
// drawings too large to stay in them.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ui {

// A drawing that writes at least this many bytes (more than a 1920x1080
// frame) streams its pixels to memory past the caches: they would not stay
// there, and streaming spares reading each line before it is written.
constexpr size_t kStreamBytes = size_t{1} << 23;

// Whether a drawing of width x height pixels writes at least kStreamBytes:
// too much to stay in the caches.
inline bool PastTheCaches(int width, int height) {
  return width > 0 && height > 0 &&
         static_cast<size_t>(width) * 4 * static_cast<size_t>(height) >= kStreamBytes;
}

// The pixels of a row of count at p before its first 32-byte-aligned one.
inline size_t UnalignedHead(const uint32_t* p, size_t count) {
  const size_t head = ((32 - (reinterpret_cast<uintptr_t>(p) & 31)) & 31) / 4;
  return std::min(head, count);
}

#if defined(__x86_64__)
// Eight pixels at p, streamed (p 32-byte aligned) or through the caches.
__attribute__((target("avx2"))) inline void StorePixels(uint32_t* p, __m256i v, bool stream) {
  if (stream) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
  } else {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
}

// The streamed pixels reach memory before anything later that this thread
// writes (another thread may present them next).
inline void EndStreaming() { _mm_sfence(); }
#else
inline void EndStreaming() {}
#endif

}  // namespace ui
