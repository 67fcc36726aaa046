#pragma once
// The still-picture decoders of the kit: JPEG and PNG into cairo image
// surfaces. Every decoder reads the size from the header and refuses a
// picture past the limits below before it allocates anything for pixels.

#include <cairo.h>

#include <cstddef>
#include <cstdint>

namespace ui {

// The largest picture the kit decodes: 8192 pixels a side and 35,389,440
// pixels in all (the video player's limits).
constexpr int kMaxImageSide = 8192;
constexpr int64_t kMaxImagePixels = 35389440;
bool ImageSizeAllowed(int64_t width, int64_t height);

// A decoded picture and its alpha flag (whether drawing has to blend it).
struct DecodedImage {
  cairo_surface_t* surface = nullptr;  // owned by the caller; null on failure
  bool alpha = false;
  int sourceWidth = 0;  // the width in the file, before any scaled decode
};

// JPEG into RGB24. When fitW and fitH are positive the picture is only
// needed to cover that size (it will be filled to it): the decoder then
// scales down in eighths while the result still covers it, and, with
// cropRows, leaves out the rows the fill would cut off.
DecodedImage DecodeJpeg(const unsigned char* data, size_t size, int fitW = 0, int fitH = 0,
                        bool cropRows = false);

// PNG into RGB24 or ARGB32. The alpha flag: a palette picture has it when its
// transparency entries make any colour less than opaque, a 16-bit picture
// with an alpha channel always, and any other picture when some pixel is not
// opaque.
DecodedImage DecodePng(const unsigned char* data, size_t size);

}  // namespace ui
