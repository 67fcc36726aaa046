/*
 * Builds test images in memory: baseline or progressive JPEG, PNG in three layouts, animated WebP
 * through the libwebp encoder, and a hand-built WebP that repeats one frame many times. Pixel
 * callbacks return packed colours with red in bits 16–23, green in 8–15, blue in 0–7 and alpha,
 * where used, in 24–31. PhotoLike and DiscOnField make such callbacks, and IsDiscColour,
 * DiscExtent and FilledDiscDiameter let a test measure the red disc after scaling. The PNG and
 * WebP encoders return an empty string when a library step fails.
 */
#include "tests/support/test_media.h"

#include <cstdio>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <map>

namespace vesk_test {

namespace {

// The JPEG encoder over an RGB or a grey picture; configure may change the
// settings after the defaults are set.
std::string CompressJpeg(int width, int height, int quality, bool grey,
                         const std::function<uint32_t(int x, int y)>& pixel,
                         const std::function<void(jpeg_compress_struct*)>& configure) {
  jpeg_compress_struct info = {};
  jpeg_error_mgr error = {};
  // With the standard error manager, libjpeg prints and exits the process on a fatal error;
  // nothing here reports failure.
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates and grows the output buffer itself; it is copied out and released with free
  // at the end.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = grey ? 1 : 3;
  info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  // set_defaults derives its settings from in_color_space, so it must follow the colour-space
  // lines and precede the quality setting and configure.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  if (configure) configure(&info);
  jpeg_start_compress(&info, TRUE);
  const int components = info.input_components;
  std::vector<unsigned char> row(static_cast<size_t>(width) * components);
  while (info.next_scanline < info.image_height) {
    const int y = static_cast<int>(info.next_scanline);
    for (int x = 0; x < width; ++x) {
      const uint32_t rgb = pixel(x, y);
      if (grey) {
        // A grey picture takes the green byte as its level.
        row[x] = static_cast<unsigned char>(rgb >> 8);
        continue;
      }
      row[x * 3] = static_cast<unsigned char>(rgb >> 16);
      row[x * 3 + 1] = static_cast<unsigned char>(rgb >> 8);
      row[x * 3 + 2] = static_cast<unsigned char>(rgb);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return bytes;
}

}  // namespace

std::string EncodeJpeg(int width, int height, int quality,
                       const std::function<uint32_t(int x, int y)>& pixel) {
  return CompressJpeg(width, height, quality, false, pixel, nullptr);
}

std::string EncodeProgressiveJpeg(int width, int height, int bitPlanes,
                                  const std::function<uint32_t(int x, int y)>& pixel) {
  std::vector<jpeg_scan_info> script;
  if (bitPlanes > 0) {
    // Each coefficient alone, its bits sent from plane bitPlanes - 1 down.
    for (int k = 0; k < 64; ++k) {
      for (int al = bitPlanes - 1; al >= 0; --al) {
        const int ah = al == bitPlanes - 1 ? 0 : al + 1;
        script.push_back(jpeg_scan_info{1, {0, 0, 0, 0}, k, k, ah, al});
      }
    }
  }
  return CompressJpeg(width, height, 90, true, pixel, [&](jpeg_compress_struct* info) {
    if (script.empty()) {
      // A bitPlanes of zero or less falls back to libjpeg's simple progression.
      jpeg_simple_progression(info);
      return;
    }
    // The callback is run inside CompressJpeg while script is still alive here, so the pointer
    // stays valid through compression.
    info->scan_info = script.data();
    info->num_scans = static_cast<int>(script.size());
  });
}

std::function<uint32_t(int x, int y)> PhotoLike(uint32_t seed) {
  return [seed](int x, int y) mutable {
    // The seed advances on every call, so the noise depends on the order of calls, not on x and y.
    // The noise ranges from -8 to 7, and alpha is left at 0.
    seed = seed * 1664525u + 1013904223u;
    const int noise = static_cast<int>((seed >> 24) & 15) - 8;
    auto channel = [noise](double v) {
      return static_cast<uint32_t>(std::clamp(static_cast<int>(v) + noise, 0, 255));
    };
    return (channel(128 + 100 * std::sin(x / 300.0)) << 16) |
           (channel(128 + 100 * std::cos(y / 200.0)) << 8) |
           channel(128 + 80 * std::sin((x + y) / 500.0));
  };
}

namespace {
constexpr uint32_t kDisc = 0xE02020;
constexpr uint32_t kField = 0x20A040;
}  // namespace

std::function<uint32_t(int x, int y)> DiscOnField(int width, int height) {
  // The disc is centred with a radius of a quarter of the height, tested at pixel centres: for
  // 400x200, the centre is (200,100) and the radius 50.
  const double cx = width / 2.0, cy = height / 2.0, r = height * 0.25;
  return [=](int x, int y) {
    const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
    return dx * dx + dy * dy <= r * r ? kDisc : kField;
  };
}

bool IsDiscColour(uint32_t rgb) {
  const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  // Accepts strongly red colours, with some slack for what lossy compression and scaling do to
  // kDisc.
  return r > 150 && g < 110 && b < 110;
}

double FilledDiscDiameter(int width, int height, int monitorW, int monitorH) {
  // The image is scaled to cover the monitor by the larger ratio, and the disc is half the height.
  // For example, 400x200 on 1920x1080 gives ratios 4.8 and 5.4, so 100 * 5.4 = 540.
  const double scale = std::max(static_cast<double>(monitorW) / width,
                                static_cast<double>(monitorH) / height);
  return height * 0.5 * scale;
}

Extent DiscExtent(const std::function<uint32_t(int x, int y)>& pixel, int left, int top, int right,
                  int bottom) {
  // The box starts inverted, so if no pixel matches, x1 stays below x0 and an empty Extent is
  // returned.
  int x0 = right, y0 = bottom, x1 = left - 1, y1 = top - 1;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      if (!IsDiscColour(pixel(x, y))) continue;
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
    }
  }
  if (x1 < x0) return {};
  return Extent{x1 - x0 + 1, y1 - y0 + 1};
}

std::string EncodePng(int width, int height, PngFormat format,
                      const std::function<uint32_t(int x, int y)>& pixel) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  std::vector<uint8_t> bytes8;
  std::vector<uint16_t> bytes16;
  std::vector<uint8_t> colormap;
  const void* buffer = nullptr;
  const size_t count = static_cast<size_t>(width) * height;
  if (format == PngFormat::kRgba16) {
    image.format = PNG_FORMAT_LINEAR_RGB_ALPHA;
    bytes16.resize(count * 4);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const uint32_t c = pixel(x, y);
        uint16_t* p = &bytes16[(static_cast<size_t>(y) * width + x) * 4];
        // Channels are taken in R, G, B, A order; multiplying by 257 maps 0–255 onto 0–65535, so
        // 0xFF becomes 65535.
        const int shifts[4] = {16, 8, 0, 24};
        for (int i = 0; i < 4; ++i) p[i] = static_cast<uint16_t>(((c >> shifts[i]) & 0xFF) * 257);
      }
    }
    buffer = bytes16.data();
  } else if (format == PngFormat::kPalette) {
    image.format = PNG_FORMAT_RGBA_COLORMAP;
    std::map<uint32_t, uint8_t> index;
    bytes8.resize(count);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const uint32_t c = pixel(x, y);
        auto it = index.find(c);
        if (it == index.end()) {
          // Indices follow the order in which colours first appear, so at most 256 distinct
          // colours fit in the 8-bit index.
          it = index.emplace(c, static_cast<uint8_t>(index.size())).first;
          colormap.insert(colormap.end(),
                          {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                           static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 24)});
        }
        bytes8[static_cast<size_t>(y) * width + x] = it->second;
      }
    }
    image.colormap_entries = static_cast<png_uint_32>(index.size());
    buffer = bytes8.data();
  } else {
    image.format = PNG_FORMAT_RGBA;
    bytes8.resize(count * 4);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const uint32_t c = pixel(x, y);
        uint8_t* p = &bytes8[(static_cast<size_t>(y) * width + x) * 4];
        p[0] = static_cast<uint8_t>(c >> 16);
        p[1] = static_cast<uint8_t>(c >> 8);
        p[2] = static_cast<uint8_t>(c);
        p[3] = static_cast<uint8_t>(c >> 24);
      }
    }
    buffer = bytes8.data();
  }
  png_alloc_size_t size = 0;
  const void* map = colormap.empty() ? nullptr : colormap.data();
  // The first call, with a null buffer, only reports the size needed; the second call writes into
  // a buffer of that size.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, buffer, 0, map)) return {};
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, buffer, 0, map)) return {};
  // The second write can report fewer bytes than the first estimate, so the string is trimmed to
  // it.
  out.resize(size);
  return out;
}

std::string EncodeWebp(int width, int height, const std::vector<int>& starts, int endMs,
                       bool lossless,
                       const std::function<uint32_t(int frame, int x, int y)>& pixel) {
  WebPAnimEncoderOptions options;
  if (!WebPAnimEncoderOptionsInit(&options)) return {};
  WebPAnimEncoder* enc = WebPAnimEncoderNew(width, height, &options);
  if (!enc) return {};
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = lossless ? 1 : 0;
  config.quality = 80;
  bool ok = true;
  std::vector<uint32_t> argb(static_cast<size_t>(width) * height);
  // Frames stop at the first failure, and ok then skips both closing steps.
  for (size_t f = 0; f < starts.size() && ok; ++f) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        argb[static_cast<size_t>(y) * width + x] = pixel(static_cast<int>(f), x, y);
      }
    }
    WebPPicture pic;
    WebPPictureInit(&pic);
    pic.use_argb = 1;
    pic.width = width;
    pic.height = height;
    ok = WebPPictureAlloc(&pic) != 0;
    if (ok) {
      for (int y = 0; y < height; ++y) {
        std::copy_n(&argb[static_cast<size_t>(y) * width], width, pic.argb + y * pic.argb_stride);
      }
      // starts[f] is this frame's timestamp in milliseconds.
      ok = WebPAnimEncoderAdd(enc, &pic, starts[f], &config) != 0;
    }
    WebPPictureFree(&pic);
  }
  // A null frame at endMs fixes the duration of the last frame.
  ok = ok && WebPAnimEncoderAdd(enc, nullptr, endMs, nullptr) != 0;
  WebPData data;
  WebPDataInit(&data);
  ok = ok && WebPAnimEncoderAssemble(enc, &data) != 0;
  std::string out = ok ? std::string(reinterpret_cast<const char*>(data.bytes), data.size) : "";
  WebPDataClear(&data);
  WebPAnimEncoderDelete(enc);
  return out;
}

namespace {

void PutLe(std::string* out, uint32_t v, int bytes) {
  // Writes the low bytes of v, least significant first.
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string Chunk(const char* tag, const std::string& payload) {
  // The tag is followed by the unpadded payload size; an odd payload gets one pad byte, which is
  // not counted in the size.
  std::string c(tag, 4);
  PutLe(&c, static_cast<uint32_t>(payload.size()), 4);
  c += payload;
  if (payload.size() % 2) c.push_back('\0');
  return c;
}

}  // namespace

std::string WebpOfRepeatedFrame(uint32_t count, uint32_t durationMs) {
  const uint8_t grey[4] = {0x80, 0x80, 0x80, 0xFF};
  uint8_t* still = nullptr;
  const size_t size = WebPEncodeLosslessBGRA(grey, 1, 1, 4, &still);
  // RIFF header, then the one "VP8L" chunk: that chunk is every frame's.
  const std::string file = size > 20 ? std::string(reinterpret_cast<char*>(still), size) : "";
  WebPFree(still);
  if (file.compare(12, 4, "VP8L") != 0) return {};
  const std::string bitstream = file.substr(12);

  std::string frame;
  PutLe(&frame, 0, 3);  // x / 2
  PutLe(&frame, 0, 3);  // y / 2
  PutLe(&frame, 0, 3);  // width - 1
  PutLe(&frame, 0, 3);  // height - 1
  PutLe(&frame, durationMs, 3);
  // A flag byte of 0: alpha-blend and keep the canvas after the frame.
  frame.push_back('\0');  // blend, keep the canvas
  frame += bitstream;
  const std::string anmf = Chunk("ANMF", frame);

  std::string vp8x;
  // Bit 0x02 in the VP8X flags marks the file as animated.
  PutLe(&vp8x, 0x02, 4);  // animation
  PutLe(&vp8x, 0, 3);     // canvas width - 1
  PutLe(&vp8x, 0, 3);     // canvas height - 1
  std::string anim;
  PutLe(&anim, 0, 4);  // background colour
  PutLe(&anim, 0, 2);  // loop for ever
  std::string body = "WEBP" + Chunk("VP8X", vp8x) + Chunk("ANIM", anim);
  body.reserve(body.size() + anmf.size() * count);
  for (uint32_t i = 0; i < count; ++i) body += anmf;
  std::string out = "RIFF";
  // The RIFF size counts everything after the size field, starting with "WEBP".
  PutLe(&out, static_cast<uint32_t>(body.size()), 4);
  return out + body;
}

}  // namespace vesk_test
