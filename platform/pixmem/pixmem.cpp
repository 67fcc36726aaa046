#include "platform/pixmem/pixmem.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace pixmem {

namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

const cairo_user_data_key_t kMemoryKey = {};

struct Mapping {
  void* begin;
  size_t bytes;
};

// The length mapped for a buffer: rounded up to whole huge pages where that
// wastes little (a 1080p or a 4K picture wastes about 1%), else to small
// pages, which the last part then uses.
size_t MappedLength(size_t bytes) {
  constexpr size_t kSmallPage = 4096;
  size_t length = (bytes + kHugePage - 1) & ~(kHugePage - 1);
  if (length - bytes > bytes / 8) length = (bytes + kSmallPage - 1) & ~(kSmallPage - 1);
  return length;
}

// A picture's own mapping, which goes with its cairo surface.
Mapping* MapHugePages(size_t bytes) {
  void* begin = MapPages(bytes);
  if (!begin) return nullptr;
  auto* m = new (std::nothrow) Mapping{begin, bytes};
  if (!m) UnmapPages(begin, bytes);
  return m;
}

void Unmap(void* p) {
  auto* m = static_cast<Mapping*>(p);
  UnmapPages(m->begin, m->bytes);
  delete m;
}

}  // namespace

// Fresh from the system, the pages are huge from their first touch and
// nothing else ever touched them.
void* MapPages(size_t bytes) {
  const size_t length = MappedLength(bytes);
  // One huge page more than needed, so that a 2 MB boundary falls inside;
  // the ends around the aligned part go back at once.
  const size_t mapped = length + kHugePage;
  void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  const uintptr_t b = reinterpret_cast<uintptr_t>(base);
  const uintptr_t begin = (b + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = begin + length;
  if (begin > b) munmap(base, begin - b);
  if (b + mapped > end) munmap(reinterpret_cast<void*>(end), b + mapped - end);
  madvise(reinterpret_cast<void*>(begin), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(begin);
}

void UnmapPages(void* p, size_t bytes) {
  if (p) munmap(p, MappedLength(bytes));
}

void AdviseHuge(void* p, size_t bytes) {
  if (!p || bytes < kHugeFrom) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHugePage - 1);
  if (end <= begin) return;
  // Advice only: where huge pages cannot be had the memory works as before.
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void Populate(void* p, size_t bytes) {
  constexpr uintptr_t kPage = 4096;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kPage - 1);
  if (!p || end <= begin) return;
#ifdef MADV_POPULATE_WRITE
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
}

void AssignHuge(PixelVector& v, size_t count, uint32_t value) {
  // Fresh memory rather than a copy of the old pixels into a larger block.
  if (v.capacity() < count) PixelVector().swap(v);
  v.assign(count, value);
}

cairo_surface_t* CreateImageSurface(cairo_format_t format, int width, int height) {
  const int stride = cairo_format_stride_for_width(format, width);
  const size_t bytes = stride > 0 && height > 0 ? static_cast<size_t>(stride) * height : 0;
  if (bytes < kHugeFrom) return cairo_image_surface_create(format, width, height);
  // cairo hands out cleared memory; calloc gives the same without touching
  // fresh pages twice.
  void* memory = std::calloc(1, bytes);
  if (!memory) return cairo_image_surface_create(format, width, height);
  AdviseHuge(memory, bytes);
  cairo_surface_t* s = cairo_image_surface_create_for_data(static_cast<unsigned char*>(memory),
                                                           format, width, height, stride);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_set_user_data(s, &kMemoryKey, memory, std::free) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    std::free(memory);
    return cairo_image_surface_create(format, width, height);
  }
  return s;
}

cairo_surface_t* CreateMappedImageSurface(cairo_format_t format, int width, int height) {
  const int stride = cairo_format_stride_for_width(format, width);
  const size_t bytes = stride > 0 && height > 0 ? static_cast<size_t>(stride) * height : 0;
  if (bytes < kHugeFrom) return cairo_image_surface_create(format, width, height);
  Mapping* m = MapHugePages(bytes);
  if (!m) return cairo_image_surface_create(format, width, height);
  cairo_surface_t* s = cairo_image_surface_create_for_data(static_cast<unsigned char*>(m->begin),
                                                           format, width, height, stride);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_set_user_data(s, &kMemoryKey, m, Unmap) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    Unmap(m);
    return cairo_image_surface_create(format, width, height);
  }
  return s;
}

}  // namespace pixmem
