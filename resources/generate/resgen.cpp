// Draws the theme's images into a resource folder: the default background
// "themes/default/screensaver/defaultBk.jpg", the loading frames
// "themes/default/loading/0.png" to "39.png" and the program's "icon.png".
//
//   vesk_resgen <resource folder>

#include <cairo.h>

#include <cmath>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kBackgroundWidth = 1920;
constexpr int kBackgroundHeight = 1080;
constexpr int kLoadingSize = 64;
constexpr int kLoadingFrames = 40;
constexpr int kIconSize = 64;

bool writePng(cairo_surface_t* s, const std::string& path) {
  if (cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS) return true;
  std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return false;
}

bool writeJpeg(cairo_surface_t* s, const std::string& path, int quality) {
  cairo_surface_flush(s);
  const int w = cairo_image_surface_get_width(s);
  const int h = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = static_cast<JDIMENSION>(w);
  cinfo.image_height = static_cast<JDIMENSION>(h);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> row(static_cast<size_t>(w) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    // The surface is opaque, so its words are plain 0xFFRRGGBB.
    const auto* px = reinterpret_cast<const uint32_t*>(data + cinfo.next_scanline * stride);
    for (int x = 0; x < w; ++x) {
      row[x * 3] = static_cast<unsigned char>(px[x] >> 16);
      row[x * 3 + 1] = static_cast<unsigned char>(px[x] >> 8);
      row[x * 3 + 2] = static_cast<unsigned char>(px[x]);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return std::fclose(f) == 0;
}

// A night sky over a range of hills.
bool background(const std::string& path) {
  cairo_surface_t* s =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, kBackgroundWidth, kBackgroundHeight);
  cairo_t* cr = cairo_create(s);
  cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, kBackgroundHeight);
  cairo_pattern_add_color_stop_rgb(sky, 0.0, 0.05, 0.08, 0.22);
  cairo_pattern_add_color_stop_rgb(sky, 0.7, 0.20, 0.36, 0.55);
  cairo_pattern_add_color_stop_rgb(sky, 1.0, 0.85, 0.62, 0.45);
  cairo_set_source(cr, sky);
  cairo_paint(cr);
  cairo_pattern_destroy(sky);

  cairo_set_source_rgba(cr, 1, 1, 0.92, 0.9);
  cairo_arc(cr, kBackgroundWidth * 0.78, kBackgroundHeight * 0.22, 60, 0, 2 * M_PI);
  cairo_fill(cr);

  const double shades[3][3] = {{0.10, 0.16, 0.24}, {0.07, 0.11, 0.17}, {0.04, 0.06, 0.09}};
  for (int layer = 0; layer < 3; ++layer) {
    const double base = kBackgroundHeight * (0.62 + 0.1 * layer);
    cairo_move_to(cr, 0, kBackgroundHeight);
    for (int x = 0; x <= kBackgroundWidth; x += 16) {
      const double t = x / static_cast<double>(kBackgroundWidth);
      const double y = base - 70 * std::sin(t * (5 + 2 * layer) + layer) -
                       30 * std::sin(t * (17 + 3 * layer) + 2 * layer);
      cairo_line_to(cr, x, y);
    }
    cairo_line_to(cr, kBackgroundWidth, kBackgroundHeight);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, shades[layer][0], shades[layer][1], shades[layer][2]);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  bool ok = writeJpeg(s, path, 85);
  cairo_surface_destroy(s);
  return ok;
}

// Twelve dots on a ring, the brightest one turning a full circle over the
// frames.
bool loadingFrame(int frame, const std::string& path) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kLoadingSize, kLoadingSize);
  cairo_t* cr = cairo_create(s);
  const double c = kLoadingSize / 2.0;
  const double head = 2 * M_PI * frame / kLoadingFrames;
  for (int i = 0; i < 12; ++i) {
    const double a = 2 * M_PI * i / 12;
    double behind = std::fmod(head - a + 4 * M_PI, 2 * M_PI) / (2 * M_PI);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.15 + 0.85 * (1 - behind));
    cairo_arc(cr, c + 0.36 * kLoadingSize * std::sin(a), c - 0.36 * kLoadingSize * std::cos(a),
              kLoadingSize / 14.0, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  bool ok = writePng(s, path);
  cairo_surface_destroy(s);
  return ok;
}

bool icon(const std::string& path) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSize, kIconSize);
  cairo_t* cr = cairo_create(s);
  const double r = kIconSize / 6.0;
  cairo_new_sub_path(cr);
  cairo_arc(cr, kIconSize - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, kIconSize - r, kIconSize - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, kIconSize - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0.13, 0.40, 0.75);
  cairo_fill(cr);
  // A boat's sail.
  cairo_move_to(cr, kIconSize * 0.50, kIconSize * 0.18);
  cairo_line_to(cr, kIconSize * 0.50, kIconSize * 0.66);
  cairo_line_to(cr, kIconSize * 0.22, kIconSize * 0.66);
  cairo_close_path(cr);
  cairo_move_to(cr, kIconSize * 0.18, kIconSize * 0.72);
  cairo_line_to(cr, kIconSize * 0.82, kIconSize * 0.72);
  cairo_line_to(cr, kIconSize * 0.70, kIconSize * 0.84);
  cairo_line_to(cr, kIconSize * 0.30, kIconSize * 0.84);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill(cr);
  cairo_destroy(cr);
  bool ok = writePng(s, path);
  cairo_surface_destroy(s);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <resource folder>\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  const std::string theme = root + "/themes/default/";
  std::error_code ec;
  std::filesystem::create_directories(theme + "screensaver", ec);
  std::filesystem::create_directories(theme + "loading", ec);
  if (ec) {
    std::fprintf(stderr, "cannot make %s: %s\n", theme.c_str(), ec.message().c_str());
    return 1;
  }
  bool ok = background(theme + "screensaver/defaultBk.jpg");
  for (int i = 0; i < kLoadingFrames; ++i) {
    ok = loadingFrame(i, theme + "loading/" + std::to_string(i) + ".png") && ok;
  }
  ok = icon(root + "/icon.png") && ok;
  return ok ? 0 : 1;
}
