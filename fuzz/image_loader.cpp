// A picture file as the kit's image loader reads it for a control: JPEG,
// PNG or WebP chosen by the content (or by ".webp" in the name), then the
// program's treatments: the fill to a monitor, the blur, and the half size
// of the skin pictures named for it.
//
// Input: one byte of flags (1 fill, 2 blur, 4 a half-size name, 8 a name
// holding ".webp"), the monitor's width and height less one (a byte each),
// then the file's bytes.
#include <setjmp.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cairo.h>
#include <jpeglib.h>

#include "fuzz/picture_budget.h"
#include "fuzz/support.h"
#include "platform/ui/image.h"
#include "platform/ui/image_decode.h"
#include "platform/ui/webp_anim.h"

namespace {

// What the reads of the pixels add up to, so that they are not left out.
volatile unsigned g_sink;

// The file each input is written to, in a folder of its own removed at exit.
class Folder {
 public:
  std::string File(int flags) const {
    return m_folder.file(kFiles[(flags & 4 ? 1 : 0) + (flags & 8 ? 2 : 0)]);
  }

 private:
  static constexpr const char* kFiles[4] = {"picture", "refresh_nor.png", "picture.webp",
                                            "refresh_nor.png.webp"};
  fuzz::TempFolder m_folder;
};

struct JpegError {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

void JpegFailed(j_common_ptr info) {
  longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}
void JpegQuiet(j_common_ptr, int) {}

// The size a JPEG's header claims; 0 when the header does not read.
uint64_t JpegPixels(const uint8_t* data, size_t size) {
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JpegFailed;
  error.manager.emit_message = JpegQuiet;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return 0;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  const uint64_t pixels = uint64_t{info.image_width} * info.image_height;
  jpeg_destroy_decompress(&info);
  return pixels;
}

uint32_t BigEndian(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Whether the picture asks for more than the budget while the kit would
// still decode it.
bool OverBudget(const uint8_t* data, size_t size) {
  if (size >= 4 && std::memcmp(data, "RIFF", 4) == 0) {
    return fuzz_budget::WebpOverBudget(data, size);
  }
  uint64_t pixels = 0;
  if (size >= 24 && std::memcmp(data, "\x89PNG", 4) == 0 &&
      std::memcmp(data + 12, "IHDR", 4) == 0) {
    pixels = uint64_t{BigEndian(data + 16)} * BigEndian(data + 20);
  } else if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8) {
    pixels = JpegPixels(data, size);
  }
  return pixels > fuzz_budget::kPixels && pixels <= static_cast<uint64_t>(ui::kMaxImagePixels);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return -1;
  const int flags = data[0];
  const SIZE monitor{data[1] + 1, data[2] + 1};
  data += 3;
  size -= 3;
  if (OverBudget(data, size)) return -1;
  static const Folder folder;
  const std::string path = folder.File(flags);
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (fwrite(data, 1, size, f) != size || fclose(f) != 0) std::abort();

  const bool fill = flags & 1;
  const bool blur = flags & 2;
  const bool webp = path.find(".webp") != std::string::npos ||
                    (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 &&
                     std::memcmp(data + 8, "WEBP", 4) == 0);
  const bool halved = path.find("refresh_nor.png") != std::string::npos;
  auto img = ui::ImageFileLoader::LoadFilled(path, fill, monitor, blur);
  if (!img) return 0;

  if (img->FrameCount() == 0 || img->nX <= 0 || img->nY <= 0) std::abort();
  // A filled picture covers the monitor exactly.
  if (fill && !webp && !halved && (img->nX != monitor.cx || img->nY != monitor.cy)) std::abort();
  if (webp && img->frameDurations.size() != img->FrameCount()) std::abort();
  unsigned sum = 0;
  for (size_t i = 0; i < img->FrameCount(); ++i) {
    cairo_surface_t* s = img->Frame(i);
    if (cairo_image_surface_get_width(s) != img->nX ||
        cairo_image_surface_get_height(s) != img->nY) {
      std::abort();
    }
    if (webp && img->frameDurations[i] < 0) std::abort();
    // Every byte of every frame is there to be read.
    cairo_surface_flush(s);
    const uint8_t* p = cairo_image_surface_get_data(s);
    const size_t bytes = static_cast<size_t>(cairo_image_surface_get_stride(s)) * img->nY;
    for (size_t b = 0; b < bytes; ++b) sum += p[b];
  }
  g_sink = sum;
  return 0;
}
