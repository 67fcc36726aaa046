#include "platform/ui/image.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <jpeglib.h>
#include <webp/decode.h>

#include "platform/log/log.h"
#include "platform/pixmem/pixmem.h"
#include "platform/text/textconv.h"

namespace ui {

ImageInfo::ImageInfo(cairo_surface_t* surface, std::string path, bool alpha)
    : sImageFullPath(std::move(path)), bAlphaChannel(alpha), m_surface(surface) {
  nX = cairo_image_surface_get_width(surface);
  nY = cairo_image_surface_get_height(surface);
}

ImageInfo::~ImageInfo() { cairo_surface_destroy(m_surface); }

// ---- image strings ----

namespace {

bool ParseRect(const std::u16string& v, RECT* out) {
  std::string s = text::Utf16ToUtf8(v);
  long vals[4];
  const char* p = s.c_str();
  for (int i = 0; i < 4; ++i) {
    char* end = nullptr;
    vals[i] = std::strtol(p, &end, 10);
    if (end == p) return false;
    p = end;
    while (*p == ' ') ++p;
    if (i < 3) {
      if (*p != ',') return false;
      ++p;
    }
  }
  *out = RECT{static_cast<LONG>(vals[0]), static_cast<LONG>(vals[1]), static_cast<LONG>(vals[2]),
              static_cast<LONG>(vals[3])};
  return true;
}

bool IsKeyValueForm(const std::u16string& t) {
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    if (t[i] == u'=' && (t[i + 1] == u'\'' || t[i + 1] == u'"')) return true;
  }
  return false;
}

}  // namespace

void ImageDrawProps::Reset() {
  std::u16string keep = sImageString;
  *this = ImageDrawProps();
  sImageString = keep;
}

void ImageDrawProps::Parse(const std::u16string& t) {
  if (t.empty()) return;
  if (!IsKeyValueForm(t)) {
    sImageName = t;
    return;
  }
  size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && (t[i] == u' ' || t[i] == u'\t' || t[i] == u'\n' || t[i] == u'\r')) ++i;
    size_t eq = t.find(u'=', i);
    if (eq == std::u16string::npos || eq + 1 >= t.size()) break;
    std::u16string key = t.substr(i, eq - i);
    while (!key.empty() && key.back() == u' ') key.pop_back();
    char16_t quote = t[eq + 1];
    if (quote != u'\'' && quote != u'"') break;
    size_t close = t.find(quote, eq + 2);
    if (close == std::u16string::npos) break;  // unterminated value: the rest is ignored
    std::u16string value = t.substr(eq + 2, close - eq - 2);
    i = close + 1;

    if (key == u"file" || key == u"res") {
      sImageName = value;
    } else if (key == u"fade") {
      int v = std::atoi(text::Utf16ToUtf8(value).c_str());
      bFade = v < 0 ? 0 : v > 255 ? 255 : v;
    } else if (key == u"destscale") {
      bDestScale = value == u"true";
    } else if (key == u"source") {
      RECT r;
      if (ParseRect(value, &r)) rcSource = r;
    } else if (key == u"dest") {
      RECT r;
      if (ParseRect(value, &r)) {
        rcDest = r;
        bHasDest = true;
      }
    } else if (key == u"bCenter") {
      bCenter = value == u"true";
    }
  }
}

// ---- decoders ----

namespace {

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

void JpegErrorExit(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

void JpegSilence(j_common_ptr) {}

// Decodes straight into an RGB24 surface (B, G, R, X in memory on this
// little-endian layout). Null on any decoder error.
cairo_surface_t* DecodeJpeg(const unsigned char* data, size_t size) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  err.mgr.output_message = JpegSilence;
  cairo_surface_t* volatile surface = nullptr;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    if (surface) cairo_surface_destroy(surface);
    return nullptr;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_EXT_BGRX;
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&cinfo);
  surface = pixmem::CreateImageSurface(CAIRO_FORMAT_RGB24, static_cast<int>(cinfo.output_width),
                                       static_cast<int>(cinfo.output_height));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    jpeg_destroy_decompress(&cinfo);
    cairo_surface_destroy(surface);
    return nullptr;
  }
  unsigned char* pixels = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[16];
    JDIMENSION n = 0;
    for (; n < 16 && cinfo.output_scanline + n < cinfo.output_height; ++n) {
      rows[n] = pixels + static_cast<size_t>(cinfo.output_scanline + n) * stride;
    }
    jpeg_read_scanlines(&cinfo, rows, n);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  cairo_surface_mark_dirty(surface);
  return surface;
}

struct PngReader {
  const unsigned char* data;
  size_t size;
  size_t pos;
};

cairo_status_t ReadPngBytes(void* closure, unsigned char* out, unsigned int length) {
  auto* r = static_cast<PngReader*>(closure);
  if (r->size - r->pos < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, r->data + r->pos, length);
  r->pos += length;
  return CAIRO_STATUS_SUCCESS;
}

cairo_surface_t* DecodePng(const unsigned char* data, size_t size) {
  PngReader r{data, size, 0};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(ReadPngBytes, &r);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  return s;
}

// A still WebP picture, premultiplied into an ARGB32 surface.
cairo_surface_t* DecodeWebp(const unsigned char* data, size_t size, bool* alpha) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK) return nullptr;
  if (features.has_animation || features.width <= 0 || features.height <= 0) return nullptr;
  cairo_surface_t* s = pixmem::CreateImageSurface(
      features.has_alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, features.width,
      features.height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  cairo_surface_flush(s);
  unsigned char* px = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  if (!WebPDecodeBGRAInto(data, size, px, static_cast<size_t>(stride) * features.height, stride)) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  if (features.has_alpha) {
    for (int y = 0; y < features.height; ++y) {
      unsigned char* p = px + static_cast<size_t>(y) * stride;
      for (int x = 0; x < features.width; ++x, p += 4) {
        unsigned a = p[3];
        if (a == 255) continue;
        p[0] = static_cast<unsigned char>((p[0] * a + 127) / 255);
        p[1] = static_cast<unsigned char>((p[1] * a + 127) / 255);
        p[2] = static_cast<unsigned char>((p[2] * a + 127) / 255);
      }
    }
  }
  cairo_surface_mark_dirty(s);
  *alpha = features.has_alpha;
  return s;
}

// Larger files are not images this program shows.
constexpr uintmax_t kMaxImageFileBytes = 256u * 1024 * 1024;

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>* out) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size == 0 || size > kMaxImageFileBytes) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->resize(static_cast<size_t>(size));
  return static_cast<bool>(in.read(reinterpret_cast<char*>(out->data()),
                                   static_cast<std::streamsize>(size)));
}

}  // namespace

std::unique_ptr<ImageInfo> ImageFileLoader::Load(const std::string& fullPath, bool fill,
                                                 HWND window, bool blur) {
  // Filling to the monitor and blurring come with the image extensions; the
  // flags travel with the request until then.
  (void)fill;
  (void)window;
  (void)blur;
  std::vector<unsigned char> bytes;
  if (!ReadWholeFile(fullPath, &bytes)) {
    VLOG_WARN("image not readable: %s", fullPath.c_str());
    return nullptr;
  }
  cairo_surface_t* s = nullptr;
  bool alpha = false;
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
    s = DecodeJpeg(bytes.data(), bytes.size());
  } else if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
    s = DecodePng(bytes.data(), bytes.size());
    alpha = s && cairo_image_surface_get_format(s) == CAIRO_FORMAT_ARGB32;
  } else if (bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
             std::memcmp(bytes.data() + 8, "WEBP", 4) == 0) {
    s = DecodeWebp(bytes.data(), bytes.size(), &alpha);
  }
  if (!s) {
    VLOG_WARN("image not decodable: %s", fullPath.c_str());
    return nullptr;
  }
  return std::make_unique<ImageInfo>(s, fullPath, alpha);
}

std::unique_ptr<ImageInfo> ImageFileLoader::LoadWebp(const std::string& fullPath) {
  std::vector<unsigned char> bytes;
  bool alpha = false;
  cairo_surface_t* s = nullptr;
  if (ReadWholeFile(fullPath, &bytes)) s = DecodeWebp(bytes.data(), bytes.size(), &alpha);
  if (!s) {
    VLOG_WARN("webp image not decodable: %s", fullPath.c_str());
    return nullptr;
  }
  return std::make_unique<ImageInfo>(s, fullPath, alpha);
}

// ---- cache ----

GlobalImageCache* GlobalImageCache::GetInstance() {
  static GlobalImageCache cache;
  return &cache;
}

std::shared_ptr<ImageInfo> GlobalImageCache::Obtain(const std::string& fullPath, bool fill,
                                                    HWND window, bool blur) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_images.find(fullPath);
    if (it != m_images.end()) {
      if (auto live = it->second.lock()) return live;
      m_images.erase(it);
    }
  }
  // Decoding runs unlocked; two first requests for one path may both decode,
  // and the first one stored wins.
  std::shared_ptr<ImageInfo> loaded = ImageFileLoader::Load(fullPath, fill, window, blur);
  if (!loaded) return nullptr;
  std::lock_guard<std::mutex> g(m_lock);
  auto& slot = m_images[fullPath];
  if (auto live = slot.lock()) return live;
  slot = loaded;
  return loaded;
}

void GlobalImageCache::Clear() {
  std::lock_guard<std::mutex> g(m_lock);
  m_images.clear();
}

}  // namespace ui
