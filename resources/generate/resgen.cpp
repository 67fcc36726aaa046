// Draws the theme's images into a resource folder: the default background
// "themes/default/screensaver/defaultBk.jpg", the buttons' state plates
// "themes/default/screensaver/plate_<w>x<h>_<state>.png", the shadows under
// the clock "themes/default/screensaver/clock_shadow_<w>x<h>.png", the play
// controls' icons "themes/default/screensaver/icon_<name>_<w>x<h>.png", the
// recommendation card's folded corner
// "themes/default/screensaver/rcmd_fold_<w>x<h>.png", the loading frames
// "themes/default/loading/0.png" to "39.png" and the program's "icon.png".
//
//   vesk_resgen <resource folder>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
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

// The sizes the skins give their buttons and clocks; the kit stretches a
// state image over the whole control.
constexpr int kPlateSizes[][2] = {{40, 40}, {116, 40}, {28, 28}, {44, 28}};
constexpr int kClockSizes[][2] = {{400, 200}, {170, 72}};
// The play controls' boxes, square. The kit has one picture a name and draws
// it over the control's place at the desktop's scale, so each icon is drawn
// at twice its box's size: at 200 % pixel for pixel, at 100 % halved, where
// the bilinear filter takes the mean of each 2 x 2 block. Shapes on whole
// design pixels keep their edges sharp at both.
constexpr int kIconBoxSizes[] = {40, 28};
constexpr int kIconDensity = 2;
// The recommendation cards' sides: square, since the card unfolds from its
// top-right corner as a triangle whose legs grow to the card's width.
constexpr int kCardSizes[] = {280, 70};

// The plates' darkness by state: a dark translucent plate keeps white text
// legible on a white wallpaper; hover lightens it, a press darkens it.
struct PlateState {
  const char* name;
  double grey, alpha;
};
constexpr PlateState kPlateStates[] = {
    {"normal", 0.0, 0.5}, {"hot", 0.3, 0.55}, {"pushed", 0.0, 0.75}};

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

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// A rounded plate of one grey over the whole image, with a faint light rim.
bool plate(int w, int h, const PlateState& state, const std::string& path) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  const double r = h / 5.0;
  roundedRect(cr, 0.5, 0.5, w - 1, h - 1, r);
  cairo_set_source_rgba(cr, state.grey, state.grey, state.grey, state.alpha);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 1);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.25);
  cairo_stroke(cr);
  cairo_destroy(cr);
  bool ok = writePng(s, path);
  cairo_surface_destroy(s);
  return ok;
}

// Three passes of a box blur over the alpha of a black-only image, close to
// a gaussian of the given radius.
void blurAlpha(cairo_surface_t* s, int radius) {
  cairo_surface_flush(s);
  const int w = cairo_image_surface_get_width(s);
  const int h = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  std::vector<double> a(static_cast<size_t>(w) * h), t(a.size());
  for (int y = 0; y < h; ++y) {
    const auto* px = reinterpret_cast<const uint32_t*>(data + y * stride);
    for (int x = 0; x < w; ++x) a[y * w + x] = px[x] >> 24;
  }
  auto pass = [&](bool horizontal) {
    const int n = horizontal ? w : h, lines = horizontal ? h : w;
    for (int l = 0; l < lines; ++l) {
      auto at = [&](int i) -> double& {
        return horizontal ? a[l * w + i] : a[i * w + l];
      };
      for (int i = 0; i < n; ++i) {
        double sum = 0;
        for (int k = -radius; k <= radius; ++k) {
          const int j = i + k;
          if (j >= 0 && j < n) sum += at(j);
        }
        (horizontal ? t[l * w + i] : t[i * w + l]) = sum / (2 * radius + 1);
      }
    }
    a.swap(t);
  };
  for (int i = 0; i < 3; ++i) {
    pass(true);
    pass(false);
  }
  for (int y = 0; y < h; ++y) {
    auto* px = reinterpret_cast<uint32_t*>(data + y * stride);
    // Premultiplied black: only the alpha byte is set.
    for (int x = 0; x < w; ++x) px[x] = static_cast<uint32_t>(std::lround(a[y * w + x])) << 24;
  }
  cairo_surface_mark_dirty(s);
}

// A soft dark rounded shape whose edges fade out before the image's own.
bool clockShadow(int w, int h, const std::string& path) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  const int radius = std::max(2, h / 14);
  const double inset = 1.5 * radius;
  roundedRect(cr, inset, inset, w - 2 * inset, h - 2 * inset, h / 6.0);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
  cairo_fill(cr);
  cairo_destroy(cr);
  blurAlpha(s, radius);
  bool ok = writePng(s, path);
  cairo_surface_destroy(s);
  return ok;
}

bool icon(const std::string& path) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSize, kIconSize);
  cairo_t* cr = cairo_create(s);
  roundedRect(cr, 0, 0, kIconSize, kIconSize, kIconSize / 6.0);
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

// The play controls' icons, white, drawn in a box of 40 x 40 design pixels.
// Each box shows what a click does: pause, play, sound on, sound off.
void speaker(cairo_t* cr) {
  cairo_move_to(cr, 10, 16);
  cairo_line_to(cr, 14, 16);
  cairo_line_to(cr, 21, 10);
  cairo_line_to(cr, 21, 30);
  cairo_line_to(cr, 14, 24);
  cairo_line_to(cr, 10, 24);
  cairo_close_path(cr);
  cairo_fill(cr);
}

void waves(cairo_t* cr) {
  cairo_set_line_width(cr, 2);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (double radius : {4.5, 8.5}) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, 21, 20, radius, -M_PI / 4, M_PI / 4);
    cairo_stroke(cr);
  }
}

void pauseIcon(cairo_t* cr) {
  roundedRect(cr, 14, 12, 4, 16, 1);
  roundedRect(cr, 22, 12, 4, 16, 1);
  cairo_fill(cr);
}

// Pointing right, a little right of the middle so that it looks centred.
void playIcon(cairo_t* cr) {
  cairo_move_to(cr, 16, 12);
  cairo_line_to(cr, 29, 20);
  cairo_line_to(cr, 16, 28);
  cairo_close_path(cr);
  cairo_set_line_width(cr, 2);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_fill_preserve(cr);
  cairo_stroke(cr);
}

void voiceIcon(cairo_t* cr) {
  speaker(cr);
  waves(cr);
}

// The speaker with its waves, struck through from top left to bottom right;
// a clear band on either side of the stroke keeps it apart from the speaker.
void unvoiceIcon(cairo_t* cr) {
  voiceIcon(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, 10, 10);
  cairo_line_to(cr, 30, 30);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_set_line_width(cr, 6);
  cairo_stroke_preserve(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_line_width(cr, 2);
  cairo_stroke(cr);
}

struct Icon {
  const char* name;
  void (*draw)(cairo_t*);
};
constexpr Icon kIcons[] = {
    {"pause", pauseIcon}, {"play", playIcon}, {"voice", voiceIcon}, {"unvoice", unvoiceIcon}};

bool playIconImage(const Icon& icon, int box, const std::string& path) {
  const int side = box * kIconDensity;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  cairo_t* cr = cairo_create(s);
  cairo_scale(cr, side / 40.0, side / 40.0);
  cairo_set_source_rgb(cr, 1, 1, 1);
  icon.draw(cr);
  cairo_destroy(cr);
  bool ok = writePng(s, path);
  cairo_surface_destroy(s);
  return ok;
}

// The recommendation card's corner as it folds open, stretched over a square
// at the card's top-right corner whose side grows with the fold: the fold
// runs from the square's top-left to its bottom-right corner. Below it the
// back of the folded corner, light paper that darkens towards its tip; above
// it, over the card, the shadow the fold casts, fading out towards the card's
// corner. Drawn at twice the card's size, as the icons are.
bool cornerFold(int side, const std::string& path) {
  const int n = side * kIconDensity;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, n, n);
  cairo_t* cr = cairo_create(s);
  // Away from the fold, towards the card's corner (n, 0) and the tip (0, n).
  const double mid = n / 2.0;
  cairo_pattern_t* shade = cairo_pattern_create_linear(mid, mid, mid + 0.14 * n, mid - 0.14 * n);
  cairo_pattern_add_color_stop_rgba(shade, 0.0, 0, 0, 0, 0.5);
  cairo_pattern_add_color_stop_rgba(shade, 0.35, 0, 0, 0, 0.22);
  cairo_pattern_add_color_stop_rgba(shade, 1.0, 0, 0, 0, 0.0);
  cairo_move_to(cr, 0, 0);
  cairo_line_to(cr, n, 0);
  cairo_line_to(cr, n, n);
  cairo_close_path(cr);
  cairo_set_source(cr, shade);
  cairo_fill(cr);
  cairo_pattern_destroy(shade);

  cairo_pattern_t* paper = cairo_pattern_create_linear(mid, mid, 0, n);
  cairo_pattern_add_color_stop_rgb(paper, 0.0, 0.93, 0.92, 0.90);
  cairo_pattern_add_color_stop_rgb(paper, 0.55, 0.82, 0.81, 0.78);
  cairo_pattern_add_color_stop_rgb(paper, 1.0, 0.62, 0.61, 0.58);
  cairo_move_to(cr, 0, 0);
  cairo_line_to(cr, 0, n);
  cairo_line_to(cr, n, n);
  cairo_close_path(cr);
  cairo_set_source(cr, paper);
  cairo_fill(cr);
  cairo_pattern_destroy(paper);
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
  const std::string screensaver = theme + "screensaver/";
  for (const auto& size : kPlateSizes) {
    const std::string dims = std::to_string(size[0]) + "x" + std::to_string(size[1]);
    for (const PlateState& state : kPlateStates) {
      ok = plate(size[0], size[1], state,
                 screensaver + "plate_" + dims + "_" + state.name + ".png") && ok;
    }
  }
  for (const auto& size : kClockSizes) {
    ok = clockShadow(size[0], size[1],
                     screensaver + "clock_shadow_" + std::to_string(size[0]) + "x" +
                         std::to_string(size[1]) + ".png") && ok;
  }
  for (int box : kIconBoxSizes) {
    const std::string dims = std::to_string(box) + "x" + std::to_string(box);
    for (const Icon& icon : kIcons) {
      ok = playIconImage(icon, box, screensaver + "icon_" + icon.name + "_" + dims + ".png") && ok;
    }
  }
  for (int side : kCardSizes) {
    ok = cornerFold(side, screensaver + "rcmd_fold_" + std::to_string(side) + "x" +
                              std::to_string(side) + ".png") && ok;
  }
  for (int i = 0; i < kLoadingFrames; ++i) {
    ok = loadingFrame(i, theme + "loading/" + std::to_string(i) + ".png") && ok;
  }
  ok = icon(root + "/icon.png") && ok;
  return ok ? 0 : 1;
}
