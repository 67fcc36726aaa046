#pragma once
// Memory for large pixel buffers. A 4K picture is 33 MB; touched for the
// first time page by page it costs thousands of page faults (most of a first
// paint here). Asking for transparent huge pages before the first touch cuts
// that to a handful.

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pixmem {

// Buffers from this size on are worth it.
constexpr size_t kHugeFrom = size_t{2} << 20;

// Advises the whole 2 MB pages inside [p, p + bytes) to be huge pages. Only
// useful before the memory is first touched.
void AdviseHuge(void* p, size_t bytes);

// Gives v room for count pixels, advised as above, and then sets them all to
// value. Replaces whatever v held.
void AssignHuge(std::vector<uint32_t>& v, size_t count, uint32_t value);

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
