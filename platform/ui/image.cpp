/*
 * Reads image files, identifies them by their leading bytes, and decodes JPEG, PNG or WebP into
 * ImageInfo frames, applying halving, blur and fill-cropping. It also parses control image strings
 * into ImageDrawProps. GlobalImageCache hands out decoded images keyed by path plus ImageVariant.
 * It holds only weak references, so an image lives as long as some control keeps its shared_ptr. A
 * single preload slot lets a decode started early on another thread be picked up by the first
 * Obtain of that path.
 */
#include "platform/ui/image.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/log/log.h"
#include "platform/text/textconv.h"
#include "platform/ui/image_decode.h"
#include "platform/ui/image_effects.h"
#include "platform/ui/monitor.h"
#include "platform/ui/webp_anim.h"

namespace ui {

ImageInfo::ImageInfo(cairo_surface_t* surface, std::string path, bool alpha)
    : ImageInfo(std::vector<cairo_surface_t*>{surface}, {}, std::move(path), alpha) {}

// ImageInfo takes ownership of every surface and destroys them in its destructor. The size comes
// from the first frame, so at least one frame is required.
ImageInfo::ImageInfo(std::vector<cairo_surface_t*> frames, std::vector<int> durations,
                     std::string path, bool alpha)
    : sImageFullPath(std::move(path)),
      bAlphaChannel(alpha),
      frameDurations(std::move(durations)),
      m_frames(std::move(frames)) {
  nX = cairo_image_surface_get_width(m_frames.front());
  nY = cairo_image_surface_get_height(m_frames.front());
}

ImageInfo::~ImageInfo() {
  for (cairo_surface_t* f : m_frames) cairo_surface_destroy(f);
}

// For example, a stored duration of 0 or 5 gives 100 ms, while 40 gives 40 ms; a still image with
// no durations gives 0.
int ImageAttribute::FrameInterval() const {
  if (!info || currentFrame >= info->FrameCount()) return 0;
  if (currentFrame >= info->frameDurations.size()) return 0;
  const int ms = info->frameDurations[currentFrame];
  return ms < 10 ? 100 : ms;
}

// These are matched as substrings anywhere in the full path by IsHalvedName.
const char* const kHalvedImageNames[3] = {"chat_tips_bk.png", "refresh_nor.png",
                                          "refresh_hov.png"};

// ---- image strings ----

namespace {

// Accepts four decimal integers separated by commas, with spaces allowed around each number. For
// example, "1, 2,3 ,4" parses, while "1,2,3" fails and leaves *out untouched. Text after the
// fourth number is ignored.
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

// A single `=` directly followed by a quote marks key/value form. So "file='a.png'" counts, but
// "a=b.png" is taken as a bare file name.
bool IsKeyValueForm(const std::u16string& t) {
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    if (t[i] == u'=' && (t[i + 1] == u'\'' || t[i + 1] == u'"')) return true;
  }
  return false;
}

}  // namespace

void ImageDrawProps::Reset() { *this = ImageDrawProps(); }

// No fields are reset here, so a modifier string overrides only the keys it names. Each pair is
// leading whitespace, a key (trailing spaces trimmed), `=`, then a value in matching quotes.
// Unknown keys are skipped. A malformed pair stops parsing but keeps the pairs already read.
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
      // atoi yields 0 for non-numeric text, so fade='x' becomes fully transparent; 300 clamps to
      // 255.
      bFade = v < 0 ? 0 : v > 255 ? 255 : v;
    } else if (key == u"destscale") {
      bDestScale = value == u"true";
    } else if (key == u"source") {
      RECT r;
      // An unparsable rectangle keeps the previous rcSource, which by default reads as "no
      // source".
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

// Larger files are not images this program shows.
constexpr uintmax_t kMaxImageFileBytes = 256u * 1024 * 1024;

// Rejects anything that is not a regular file, an empty file, or one over the size cap. A short
// read returns false, with out already resized.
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

namespace {

bool IsJpeg(const std::vector<unsigned char>& b) {
  return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}
bool IsPng(const std::vector<unsigned char>& b) {
  return b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
}
bool IsWebp(const std::vector<unsigned char>& b) {
  return b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 &&
         std::memcmp(b.data() + 8, "WEBP", 4) == 0;
}

// Each frame's pixels are moved into the ImageInfo, and the pointer is cleared in anim so that
// only the ImageInfo holds the surface.
std::unique_ptr<ImageInfo> WebpImage(const std::vector<unsigned char>& bytes,
                                     const std::string& fullPath) {
  WebpAnimation anim;
  if (!DecodeWebpAnimation(bytes.data(), bytes.size(), &anim)) return nullptr;
  std::vector<cairo_surface_t*> frames;
  std::vector<int> durations;
  for (WebpFrame& f : anim.frames) {
    frames.push_back(f.pixels);
    durations.push_back(f.duration);
    f.pixels = nullptr;
  }
  // Composed on black: drawn as an opaque picture.
  return std::make_unique<ImageInfo>(std::move(frames), std::move(durations), fullPath, false);
}

bool IsHalvedName(const std::string& path) {
  for (const char* name : kHalvedImageNames) {
    if (path.find(name) != std::string::npos) return true;
  }
  return false;
}

// The fill size for an image of window's monitor: {0, 0} without a fill.
SIZE FillSize(bool fill, HWND window) { return fill ? MonitorSizeFor(window) : SIZE{0, 0}; }

}  // namespace

// Collapses flags that have no effect, so they share one cache key. For example, a fill with
// monitor {1920,1080} plus blur gives {{1920,1080},true}. Fill with an unknown monitor {0,0} gives
// {{0,0},blur}. Any WebP or halved path gives {{0,0},false}.
ImageVariant VariantOf(const std::string& fullPath, bool fill, SIZE monitor, bool blur) {
  if (fullPath.find(".webp") != std::string::npos || IsHalvedName(fullPath)) return {};
  if (!fill || monitor.cx <= 0 || monitor.cy <= 0) monitor = SIZE{0, 0};
  return ImageVariant{monitor, blur};
}

std::unique_ptr<ImageInfo> ImageFileLoader::Load(const std::string& fullPath, bool fill,
                                                 HWND window, bool blur) {
  return LoadFilled(fullPath, fill, FillSize(fill, window), blur);
}

std::unique_ptr<ImageInfo> ImageFileLoader::LoadFilled(const std::string& fullPath, bool fill,
                                                       SIZE monitor, bool blur) {
  // The name test matches ".webp" anywhere in the path, including folder names, and bypasses
  // content sniffing.
  if (fullPath.find(".webp") != std::string::npos) return LoadWebp(fullPath);
  std::vector<unsigned char> bytes;
  if (!ReadWholeFile(fullPath, &bytes)) {
    VLOG_WARN("image not readable: %s", fullPath.c_str());
    return nullptr;
  }
  // Content sniffing still catches WebP data stored under another extension.
  if (IsWebp(bytes)) {
    auto img = WebpImage(bytes, fullPath);
    if (!img) VLOG_WARN("image not decodable: %s", fullPath.c_str());
    return img;
  }
  const bool halved = IsHalvedName(fullPath);
  const ImageVariant variant = VariantOf(fullPath, fill, monitor, blur);
  if (fill && !halved && variant.fill.cx == 0) {
    VLOG_WARN("monitor size unknown; %s shown unfilled", fullPath.c_str());
  }
  // From here on, fill, blur and monitor are exactly what the variant says, so the pixels match
  // the cache key they are stored under.
  fill = variant.fill.cx > 0;
  blur = variant.blur;
  monitor = variant.fill;
  DecodedImage d;
  if (IsJpeg(bytes)) {
    // Decoding only what the fill keeps; a blur needs the whole picture.
    d = fill ? DecodeJpeg(bytes.data(), bytes.size(), monitor.cx, monitor.cy, !blur)
             : DecodeJpeg(bytes.data(), bytes.size());
  } else if (IsPng(bytes)) {
    d = DecodePng(bytes.data(), bytes.size());
  }
  // Content that is neither JPEG nor PNG leaves d without a surface and ends up here.
  if (!d.surface) {
    VLOG_WARN("image not decodable: %s", fullPath.c_str());
    return nullptr;
  }
  // Halved names have a variant with no fill and no blur, so halving is the only transformation
  // applied.
  if (halved) {
    cairo_surface_t* half = HalveSurface(d.surface);
    cairo_surface_destroy(d.surface);
    if (!half) return nullptr;
    return std::make_unique<ImageInfo>(half, fullPath, d.alpha);
  }
  if (blur) {
    // A scaled decode shrinks the radius with the picture.
    const int w = cairo_image_surface_get_width(d.surface);
    // For example, a JPEG 3840 wide decoded at 960 gives kBlurRadius * 960 / 3840, a quarter of
    // the radius (integer division).
    const int radius = d.sourceWidth > 0 ? kBlurRadius * w / d.sourceWidth : kBlurRadius;
    BlurSurface(d.surface, radius);
  }
  if (fill) {
    const int w = cairo_image_surface_get_width(d.surface);
    const int h = cairo_image_surface_get_height(d.surface);
    FillCrop crop;
    if (!ComputeFillCrop(w, h, monitor.cx, monitor.cy, &crop)) {
      cairo_surface_destroy(d.surface);
      return nullptr;
    }
    const bool whole = crop.x == 0 && crop.y == 0 && crop.width == w && crop.height == h;
    // Scaling is skipped only when the crop covers the whole picture and the picture already has
    // the monitor's size.
    if (!whole || w != monitor.cx || h != monitor.cy) {
      cairo_surface_t* filled = ScaleCropped(d.surface, crop, monitor.cx, monitor.cy);
      cairo_surface_destroy(d.surface);
      if (!filled) return nullptr;
      d.surface = filled;
    }
  }
  return std::make_unique<ImageInfo>(d.surface, fullPath, d.alpha);
}

// Unlike LoadFilled, this never sniffs the content and never applies fill, blur or halving.
std::unique_ptr<ImageInfo> ImageFileLoader::LoadWebp(const std::string& fullPath) {
  std::vector<unsigned char> bytes;
  std::unique_ptr<ImageInfo> img;
  if (ReadWholeFile(fullPath, &bytes)) img = WebpImage(bytes, fullPath);
  if (!img) VLOG_WARN("webp image not decodable: %s", fullPath.c_str());
  return img;
}

// ---- cache ----

GlobalImageCache* GlobalImageCache::GetInstance() {
  // A function-local static is constructed once, and that construction is thread-safe in C++11.
  static GlobalImageCache cache;
  return &cache;
}

// The key uses the path string exactly as given, while Preload normalises its path. A preload is
// matched only when both strings are equal.
std::shared_ptr<ImageInfo> GlobalImageCache::Obtain(const std::string& fullPath, bool fill,
                                                    HWND window, bool blur) {
  const SIZE monitor = FillSize(fill, window);
  const Key key{fullPath, VariantOf(fullPath, fill, monitor, blur)};
  {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_images.find(key);
    if (it != m_images.end()) {
      // An expired entry is erased so the lookup falls through to a fresh load.
      if (auto live = it->second.lock()) return live;
      m_images.erase(it);
    }
  }
  std::shared_ptr<ImageInfo> loaded;
  if (auto preloaded = TakePreload(key); preloaded.valid()) {
    // get() blocks until the preload thread finishes its decode.
    loaded = preloaded.get();
  } else {
    // Decoding runs unlocked; two first requests for one variant may both
    // decode, and the first one stored wins.
    loaded = ImageFileLoader::LoadFilled(fullPath, fill, monitor, blur);
  }
  if (!loaded) return nullptr;
  std::lock_guard<std::mutex> g(m_lock);
  // Another thread may have stored this key while the lock was released. In that case its live
  // image is returned and this load is dropped.
  auto& slot = m_images[key];
  if (auto live = slot.lock()) return live;
  slot = loaded;
  return loaded;
}

// The slot is emptied whenever the path matches, even if the variant differs. So a request for the
// same path with other flags discards the preload rather than leaving it for later.
std::future<std::shared_ptr<ImageInfo>> GlobalImageCache::TakePreload(const Key& key) {
  // taken outlives the lock scope, so destroying an unused async future, which waits for its
  // decode, happens after m_lock is released.
  std::unique_ptr<Preloaded> taken;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_preload || m_preload->key.first != key.first) return {};
    taken = std::move(m_preload);
  }
  if (taken->key.second == key.second) return std::move(taken->image);
  VLOG_INFO("preloaded %s not used: asked for with other flags or another monitor size",
            key.first.c_str());
  return {};  // the unused decode ends as taken goes
}

// The monitor size is read now, from the primary screen. The lambda captures everything by value
// because the thread outlives this call.
void GlobalImageCache::Preload(const std::string& fullPath, bool fill, bool blur) {
  auto p = std::make_unique<Preloaded>();
  const std::string path = std::filesystem::path(fullPath).lexically_normal().string();
  const SIZE monitor = FillSize(fill, nullptr);
  p->key = Key{path, VariantOf(path, fill, monitor, blur)};
  p->image = std::async(std::launch::async, [path, fill, monitor, blur] {
    return std::shared_ptr<ImageInfo>(ImageFileLoader::LoadFilled(path, fill, monitor, blur));
  });
  // replaced is declared before the lock_guard, so it is destroyed after the unlock. Destroying an
  // unfinished std::async future blocks until the decode ends, so that wait never holds m_lock.
  std::unique_ptr<Preloaded> replaced;
  std::lock_guard<std::mutex> g(m_lock);
  replaced = std::move(m_preload);
  m_preload = std::move(p);
}

void GlobalImageCache::Clear() {
  // The same ordering as in Preload applies: the preload's future is destroyed after m_lock is
  // released.
  std::unique_ptr<Preloaded> preload;
  std::lock_guard<std::mutex> g(m_lock);
  m_images.clear();
  preload = std::move(m_preload);
}

}  // namespace ui
