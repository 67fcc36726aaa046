#pragma once
// What an X server shows: a rectangle of its root window read back as
// 0xRRGGBB pixels, kept as a PNG for a person to look at when
// VESK_TEST_SHOTS names a folder. Include after the tests' other headers:
// Xlib's macros would clash with theirs.

#include <cairo.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vesk_test {

struct XShot {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0xRRGGBB, row by row
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// The root window's pixels of the rectangle at x, y. False when the server
// refuses (a rectangle outside the screen among others): set an error
// handler that returns, as Xlib's own ends the process.
inline bool GrabRoot(Display* display, int x, int y, int width, int height, XShot* out) {
  XImage* img = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!img) return false;
  out->width = width;
  out->height = height;
  out->pixels.resize(static_cast<size_t>(width) * height);
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      out->pixels[static_cast<size_t>(row) * width + col] =
          static_cast<uint32_t>(XGetPixel(img, col, row)) & 0xFFFFFF;
    }
  }
  XDestroyImage(img);
  return true;
}

inline void KeepShot(const XShot& s, const std::string& name) {
  const char* dir = std::getenv("VESK_TEST_SHOTS");
  if (!dir || !dir[0] || s.pixels.empty()) return;
  std::vector<uint32_t> argb(s.pixels);
  for (uint32_t& p : argb) p |= 0xFF000000u;
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(argb.data()), CAIRO_FORMAT_ARGB32, s.width, s.height,
      s.width * 4);
  cairo_surface_write_to_png(surface, (std::string(dir) + "/" + name + ".png").c_str());
  cairo_surface_destroy(surface);
}

}  // namespace vesk_test
