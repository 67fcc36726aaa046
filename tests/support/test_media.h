#pragma once
// Pictures made by the tests and benchmarks with the real encoders.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vesk_test {

// The bytes of a JPEG file of an RGB picture; pixel(x, y) gives 0xRRGGBB and
// is called row by row, left to right.
std::string EncodeJpeg(int width, int height, int quality,
                       const std::function<uint32_t(int x, int y)>& pixel);

// The bytes of a progressive grey JPEG (pixel's green byte). bitPlanes 0:
// libjpeg's usual scan script; otherwise every coefficient has a scan of its
// own for each of its lowest bitPlanes bit planes, 64 x bitPlanes scans in
// all (at most 11 planes, the most libjpeg writes).
std::string EncodeProgressiveJpeg(int width, int height, int bitPlanes,
                                  const std::function<uint32_t(int x, int y)>& pixel);

// A photo-like picture for the encoders above: smooth colour waves with fine
// noise (0xRRGGBB). Each call starts the noise afresh from seed.
std::function<uint32_t(int x, int y)> PhotoLike(uint32_t seed = 12345);

// A picture that shows its shape: a disc whose diameter is half the
// height, centred on a field of another colour (0xRRGGBB). Drawn
// stretched it becomes an ellipse.
std::function<uint32_t(int x, int y)> DiscOnField(int width, int height);
// The disc's colour, and not the field's nor the white or grey of text.
bool IsDiscColour(uint32_t rgb);
// The disc's diameter in a width x height picture filled to a monitor
// (scaled to cover it, the longer side cut).
double FilledDiscDiameter(int width, int height, int monitorW, int monitorH);
// The bounding box of the disc-coloured pixels of the rectangle left, top,
// right, bottom (right and bottom outside) of a picture; pixel(x, y) gives
// 0xRRGGBB. {0, 0} when none is there.
struct Extent {
  int width = 0;
  int height = 0;
};
Extent DiscExtent(const std::function<uint32_t(int x, int y)>& pixel, int left, int top, int right,
                  int bottom);

// The bytes of a PNG file. pixel(x, y) gives 0xAARRGGBB (not premultiplied).
// Formats: 8-bit RGBA, 16-bit RGBA, or a palette of the colours used (at
// most 256) with their alpha as transparency entries.
enum class PngFormat { kRgba8, kRgba16, kPalette };
std::string EncodePng(int width, int height, PngFormat format,
                      const std::function<uint32_t(int x, int y)>& pixel);

// The bytes of a WebP file: one frame gives a still picture, more an
// animation whose frame i starts at starts[i] ms and whose last frame ends at
// endMs. pixel(frame, x, y) gives 0xAARRGGBB.
std::string EncodeWebp(int width, int height, const std::vector<int>& starts, int endMs,
                       bool lossless, const std::function<uint32_t(int frame, int x, int y)>& pixel);

// The bytes of an animated WebP of count frames, each the same 1 x 1 grey
// picture shown for durationMs (below 2^24), put together chunk by chunk:
// frame counts and total durations the animation encoder does not make.
std::string WebpOfRepeatedFrame(uint32_t count, uint32_t durationMs);

}  // namespace vesk_test
