#pragma once
// Memory for large pixel buffers. A 4K picture is 33 MB; touched for the
// first time page by page it costs thousands of page faults (most of a first
// paint here). Asking for transparent huge pages before the first touch cuts
// that to a handful.

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace pixmem {

// Buffers from this size on are worth it.
constexpr size_t kHugeFrom = size_t{2} << 20;

// Advises the whole 2 MB pages inside [p, p + bytes) to be huge pages. Only
// useful before the memory is first touched.
void AdviseHuge(void* p, size_t bytes);

// Pages mapped for one buffer of `bytes` (at least kHugeFrom), from a 2 MB
// boundary on and advised as above, so that every page of a full-screen
// buffer is huge from its first touch. The allocator's heap could not give
// that: its block starts with its own header, whose page is touched before
// any advice, and the 2 MB around it then fills one small page at a time
// (on some virtual machines a millisecond for every few hundred kilobytes).
// Null when the system has no memory to map.
void* MapPages(size_t bytes);
// Gives back what MapPages(bytes) mapped.
void UnmapPages(void* p, size_t bytes);

// An allocator for pixel buffers: blocks from kHugeFrom on come from
// MapPages, smaller ones from the heap.
template <typename T>
struct HugeAllocator {
  using value_type = T;
  HugeAllocator() = default;
  template <typename U>
  HugeAllocator(const HugeAllocator<U>&) {}
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    const size_t bytes = n * sizeof(T);
    if (bytes < kHugeFrom) return static_cast<T*>(::operator new(bytes));
    void* p = MapPages(bytes);
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kHugeFrom) {
      ::operator delete(p);
    } else {
      UnmapPages(p, bytes);
    }
  }
  template <typename U>
  bool operator==(const HugeAllocator<U>&) const {
    return true;
  }
};

// The pixels of a window, a video frame or a composed monitor.
using PixelVector = std::vector<uint32_t, HugeAllocator<uint32_t>>;

// Sets v to count pixels of value, on fresh memory when v had less room
// (what v held is replaced either way).
void AssignHuge(PixelVector& v, size_t count, uint32_t value);

// Has the system supply the pages of [p, p + bytes) now, cleared, without
// touching them from this thread: safe beside another thread that writes
// them meanwhile. Does nothing where the system cannot.
void Populate(void* p, size_t bytes);

// cairo_image_surface_create with its memory advised as above; the memory
// goes with the surface.
cairo_surface_t* CreateImageSurface(cairo_format_t format, int width, int height);

// The same on pages of its own, mapped for it in whole huge pages and given
// back to the system with it: for large pictures that are made once, written
// whole and kept (decoded frames). Allocator memory would be pages the
// allocator clears first, or pages it returned and must fault in again one
// small page at a time.
cairo_surface_t* CreateMappedImageSurface(cairo_format_t format, int width, int height);

}  // namespace pixmem
