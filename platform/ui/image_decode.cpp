/*
 * Decodes JPEG and PNG buffers into cairo image surfaces backed by mapped pixel memory, and
 * refuses an oversized picture from its header before any pixel memory is allocated. On the JPEG
 * path, every libjpeg error and the scan limit longjmp back to one cleanup block in DecodeJpeg,
 * while warnings only set a flag that discards the result at the end. The output scale is picked
 * in eighths, and rows can be cut with ComputeFillCrop. On the PNG path, the code walks the chunks
 * itself to get the size and palette transparency, cairo decodes from memory through a reader
 * closure, and the alpha flag comes from the header or from a scan of the pixels.
 */
#include "platform/ui/image_decode.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/log/log.h"
#include "platform/pixmem/pixmem.h"
#include "platform/ui/image_effects.h"

namespace ui {

// Both sides are checked before the product, which is formed in int64_t, so 8192 x 8192 =
// 67,108,864 passes the side test and is then refused by the pixel limit; a zero or negative side
// is refused.
bool ImageSizeAllowed(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
         width * height <= kMaxImagePixels;
}

namespace {

// Hands back null rather than a surface in an error state; the failed surface is destroyed here,
// so callers test only the pointer.
cairo_surface_t* NewSurface(cairo_format_t format, int w, int h) {
  cairo_surface_t* s = pixmem::CreateMappedImageSurface(format, w, h);
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) return s;
  cairo_surface_destroy(s);
  return nullptr;
}

// ---- JPEG ----

// A progressive file can hold thousands of tiny scans, each a full pass over
// the coefficients; no real picture needs more than a few dozen.
constexpr int kMaxJpegScans = 500;

// mgr must stay the first member: cinfo->err points at it, and the callbacks cast that pointer
// back to the whole JpegError.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  bool damaged = false;      // corrupt or missing data was met
  bool tooManyScans = false;  // the scan limit ended the decode
};

// Never returns to libjpeg: it jumps to the setjmp in DecodeJpeg, which destroys the decompressor
// and any surface.
void JpegErrorExit(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// Replaces the default message output, which prints to stderr.
void JpegSilence(j_common_ptr) {}

// Warnings of level -1 are damaged data: a file that ends early, bad codes,
// markers in the wrong place. Stray bytes between markers are common in
// files that show fine everywhere, and are let through.
void JpegWarning(j_common_ptr cinfo, int level) {
  // A warning does not stop the decode; the flag is read after the last scanline, and the surface
  // is then thrown away.
  if (level < 0 && cinfo->err->msg_code != JWRN_EXTRANEOUS_DATA) {
    reinterpret_cast<JpegError*>(cinfo->err)->damaged = true;
  }
}

// Installed as the progress monitor, so libjpeg calls it while reading; once the input scan number
// passes the limit, it leaves the decode the same way an error does.
void JpegScanLimit(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->is_decompressor && d->input_scan_number > kMaxJpegScans) {
    reinterpret_cast<JpegError*>(cinfo->err)->tooManyScans = true;
    longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
  }
}

// The scale in eighths that still covers fitW x fitH when filled to it.
// Only halving steps: libjpeg-turbo has fast transforms for 1/2, 1/4 and 1/8
// (and for subsampled colour then keeps its plain 8 x 8 one), while the
// other eighths run slower than the full decode.
int JpegEighths(unsigned w, unsigned h, int fitW, int fitH) {
  // A non-positive fit asks for the full size. Example: 4000x3000 to cover 1920x1080 gives need =
  // max(0.48, 0.36) = 0.48; 1/8 and 2/8 fall short, 4/8 = 0.5 covers it, so the output is
  // 2000x1500.
  if (fitW <= 0 || fitH <= 0) return 8;
  const double need = std::max(static_cast<double>(fitW) / w, static_cast<double>(fitH) / h);
  for (int m : {1, 2, 4}) {
    if (m / 8.0 >= need) return m;
  }
  return 8;
}

}  // namespace

DecodedImage DecodeJpeg(const unsigned char* data, size_t size, int fitW, int fitH,
                        bool cropRows) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  jpeg_progress_mgr progress;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  err.mgr.output_message = JpegSilence;
  err.mgr.emit_message = JpegWarning;
  // volatile, so the value assigned after setjmp is still valid when longjmp lands in the cleanup
  // block.
  cairo_surface_t* volatile surface = nullptr;
  // Reached from any libjpeg error or from the scan limit, possibly while scanlines are being
  // read, which is why the surface may need freeing.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    if (surface) cairo_surface_destroy(surface);
    if (err.tooManyScans) {
      VLOG_WARN("jpeg of more than %d scans refused", kMaxJpegScans);
    } else {
      VLOG_WARN("jpeg data not decodable");
    }
    return {};
  }
  jpeg_create_decompress(&cinfo);
  progress.progress_monitor = JpegScanLimit;
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  if (!ImageSizeAllowed(cinfo.image_width, cinfo.image_height)) {
    VLOG_WARN("jpeg of %ux%u refused: larger than the kit decodes", cinfo.image_width,
              cinfo.image_height);
    jpeg_destroy_decompress(&cinfo);
    return {};
  }
  // Four bytes per pixel, in memory order B, G, R, unused, which is the layout of
  // CAIRO_FORMAT_RGB24 on a little-endian machine.
  cinfo.out_color_space = JCS_EXT_BGRX;
  cinfo.dct_method = JDCT_ISLOW;
  cinfo.scale_num = static_cast<unsigned>(JpegEighths(cinfo.image_width, cinfo.image_height,
                                                      fitW, fitH));
  cinfo.scale_denom = 8;
  // After this call, output_width and output_height are the sizes scaled by scale_num/8.
  jpeg_start_decompress(&cinfo);
  const int outW = static_cast<int>(cinfo.output_width);
  const int outH = static_cast<int>(cinfo.output_height);
  int first = 0, rows = outH;
  FillCrop crop;
  // The crop is computed on the scaled output; only its rows are used, and the columns stay whole,
  // so the surface keeps the width outW.
  if (cropRows && ComputeFillCrop(outW, outH, fitW, fitH, &crop)) {
    first = crop.y;
    rows = crop.height;
  }
  // The surface holds only the kept rows; surface row 0 is output row first.
  surface = NewSurface(CAIRO_FORMAT_RGB24, outW, rows);
  if (!surface) {
    jpeg_destroy_decompress(&cinfo);
    return {};
  }
  // The skipped rows are decoded past but never stored.
  if (first > 0) jpeg_skip_scanlines(&cinfo, static_cast<JDIMENSION>(first));
  unsigned char* pixels = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const JDIMENSION end = static_cast<JDIMENSION>(first + rows);
  while (cinfo.output_scanline < end) {
    JSAMPROW out[16];
    JDIMENSION n = 0;
    // Up to 16 row pointers per call, each offset by first to land on the matching surface row.
    for (; n < 16 && cinfo.output_scanline + n < end; ++n) {
      out[n] = pixels + static_cast<size_t>(cinfo.output_scanline + n - first) * stride;
    }
    // libjpeg may return fewer rows than asked, so the loop repeats until output_scanline reaches
    // end.
    jpeg_read_scanlines(&cinfo, out, n);
  }
  // jpeg_finish_decompress requires every scanline to have been read; when rows were cut at the
  // bottom, the decode is aborted instead.
  if (end == cinfo.output_height) {
    jpeg_finish_decompress(&cinfo);
  } else {
    jpeg_abort_decompress(&cinfo);
  }
  // Read before the destroy call releases cinfo.
  const int sourceWidth = static_cast<int>(cinfo.image_width);
  jpeg_destroy_decompress(&cinfo);
  if (err.damaged) {
    cairo_surface_destroy(surface);
    VLOG_WARN("jpeg data damaged or cut short");
    return {};
  }
  // Tells cairo the pixel data was written directly.
  cairo_surface_mark_dirty(surface);
  // A JPEG never has an alpha flag.
  return {surface, false, sourceWidth};
}

// ---- PNG ----

namespace {

uint32_t Be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

struct PngHeader {
  uint32_t width = 0, height = 0;
  int depth = 0, colorType = 0;
  bool transparentPalette = false;  // a tRNS entry below 255 (palette pictures)
};

// The IHDR and, before the first IDAT, a tRNS chunk. False when the chunk
// layout is broken.
bool ReadPngHeader(const unsigned char* data, size_t size, PngHeader* h) {
  // Chunks follow the 8-byte signature; each is a 4-byte length, a 4-byte type, the body and a
  // 4-byte CRC, so it takes 12 bytes plus the body.
  size_t pos = 8;
  bool haveHeader = false;
  while (pos + 8 <= size) {
    const uint32_t len = Be32(data + pos);
    const unsigned char* type = data + pos + 4;
    // Written as a subtraction, which cannot wrap because pos + 8 <= size; a huge length cannot
    // overflow here.
    if (len > size - pos - 8) return false;
    const unsigned char* body = data + pos + 8;
    if (!haveHeader) {
      // The first chunk must be an IHDR with at least the 13 header bytes.
      if (std::memcmp(type, "IHDR", 4) != 0 || len < 13) return false;
      h->width = Be32(body);
      h->height = Be32(body + 4);
      h->depth = body[8];
      h->colorType = body[9];
      haveHeader = true;
    } else if (std::memcmp(type, "tRNS", 4) == 0) {
      if (h->colorType == 3) {
        // For a palette picture, each tRNS byte is one entry's alpha; any value below 255 sets the
        // flag, and tRNS of other colour types is ignored.
        for (uint32_t i = 0; i < len; ++i) h->transparentPalette |= body[i] != 255;
      }
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      // The walk stops at the first IDAT, so a tRNS placed after it is not seen.
      return true;
    }
    // A chunk whose CRC would run past the buffer counts as broken.
    if (len + size_t{12} > size - pos) return false;
    pos += len + size_t{12};
  }
  return haveHeader;
}

struct PngReader {
  const unsigned char* data;
  size_t size;
  size_t pos;
};

cairo_status_t ReadPngBytes(void* closure, unsigned char* out, unsigned int length) {
  auto* r = static_cast<PngReader*>(closure);
  // A short read fails cairo's decode through the error status.
  if (r->size - r->pos < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, r->data + r->pos, length);
  r->pos += length;
  return CAIRO_STATUS_SUCCESS;
}

// Expects ARGB32, whose native 32-bit pixel keeps alpha in the top byte.
bool AnyTranslucent(cairo_surface_t* s) {
  const int w = cairo_image_surface_get_width(s);
  const int h = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* px = cairo_image_surface_get_data(s);
  for (int y = 0; y < h; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(px + static_cast<size_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      if ((row[x] >> 24) != 0xFF) return true;
    }
  }
  return false;
}

}  // namespace

DecodedImage DecodePng(const unsigned char* data, size_t size) {
  PngHeader header;
  if (!ReadPngHeader(data, size, &header)) {
    VLOG_WARN("png chunks broken");
    return {};
  }
  if (!ImageSizeAllowed(header.width, header.height)) {
    VLOG_WARN("png of %ux%u refused: larger than the kit decodes", header.width, header.height);
    return {};
  }
  PngReader r{data, size, 0};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(ReadPngBytes, &r);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    VLOG_WARN("png data not decodable");
    return {};
  }
  bool alpha = false;
  // Colour type 3 is the palette type; its flag comes only from the tRNS entries.
  if (header.colorType == 3) {
    alpha = header.transparentPalette;
  } else if (header.depth == 16 && (header.colorType == 4 || header.colorType == 6)) {
    alpha = true;
  } else if (cairo_image_surface_get_format(s) == CAIRO_FORMAT_ARGB32) {
    cairo_surface_flush(s);
    alpha = AnyTranslucent(s);
  }
  return {s, alpha, static_cast<int>(header.width)};
}

}  // namespace ui
