#pragma once
// Pictures made by the tests and benchmarks with the real encoders.

#include <cstdint>
#include <functional>
#include <string>

namespace vesk_test {

// The bytes of a JPEG file of an RGB picture; pixel(x, y) gives 0xRRGGBB and
// is called row by row, left to right.
std::string EncodeJpeg(int width, int height, int quality,
                       const std::function<uint32_t(int x, int y)>& pixel);

}  // namespace vesk_test
