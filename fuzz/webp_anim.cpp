// The bytes of a WebP file, still or animated, through the kit's animation
// decoder, as the image loader hands them over: every frame of the canvas
// with its duration, or a refusal that leaves nothing allocated.
#include <cstdint>
#include <cstdlib>

#include <cairo.h>

#include "fuzz/picture_budget.h"
#include "platform/ui/webp_anim.h"

namespace {

// What the reads of the pixels add up to, so that they are not left out.
volatile unsigned g_sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (fuzz_budget::WebpOverBudget(data, size)) return -1;
  ui::WebpAnimation anim;
  if (!ui::DecodeWebpAnimation(data, size, &anim)) {
    if (anim.format != 0 || anim.frameCount != 0 || !anim.frames.empty()) std::abort();
    return 0;
  }
  if (anim.format != 1 || anim.frameCount == 0 || anim.frameCount != anim.frames.size() ||
      anim.frameCount > ui::kMaxWebpFrames) {
    std::abort();
  }
  unsigned sum = 0;
  for (const ui::WebpFrame& f : anim.frames) {
    if (!f.pixels || f.duration < 0 ||
        cairo_image_surface_get_width(f.pixels) != static_cast<int>(anim.canvasWidth) ||
        cairo_image_surface_get_height(f.pixels) != static_cast<int>(anim.canvasHeight)) {
      std::abort();
    }
    // Every byte of every frame is there to be read.
    cairo_surface_flush(f.pixels);
    const uint8_t* p = cairo_image_surface_get_data(f.pixels);
    const size_t bytes = static_cast<size_t>(cairo_image_surface_get_stride(f.pixels)) *
                         anim.canvasHeight;
    for (size_t i = 0; i < bytes; ++i) sum += p[i];
  }
  g_sink = sum;
  return 0;
}
