#pragma once
// Images of controls: the parsed image string of one attribute, decoded
// images, their loader and the process-wide cache of decoded variants, one
// for each full path, fill size and blur.

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <cairo.h>

#include "platform/ui/ui_types.h"

namespace ui {

// One decoded image: one frame for a still picture, several for an
// animation. The pixels are cairo image surfaces; an image without
// transparency uses the RGB24 layout, so drawing it is a plain copy.
class ImageInfo {
 public:
  ImageInfo(cairo_surface_t* surface, std::string path, bool alpha);
  // Takes the frames (at least one, all of one size) and their durations.
  ImageInfo(std::vector<cairo_surface_t*> frames, std::vector<int> durations, std::string path,
            bool alpha);
  ~ImageInfo();
  ImageInfo(const ImageInfo&) = delete;
  ImageInfo& operator=(const ImageInfo&) = delete;

  int nX = 0;  // width in pixels
  int nY = 0;  // height in pixels
  std::string sImageFullPath;
  // Whether the picture has transparency to blend (see the decoders' rules).
  bool bAlphaChannel = false;
  // One entry a frame, in milliseconds; filled for WebP files only.
  std::vector<int> frameDurations;

  cairo_surface_t* Surface() const { return m_frames.front(); }
  size_t FrameCount() const { return m_frames.size(); }
  // The frame, or the first one for an index past the last.
  cairo_surface_t* Frame(size_t index) const {
    return index < m_frames.size() ? m_frames[index] : m_frames.front();
  }

 private:
  std::vector<cairo_surface_t*> m_frames;
};

// The parsed form of an image string: a bare path, or key='value' pairs.
struct ImageDrawProps {
  std::u16string sImageString;  // the string as given
  std::u16string sImageName;    // file, relative to the skin folder or absolute
  RECT rcDest{0, 0, 0, 0};
  bool bHasDest = false;
  RECT rcSource{-1, -1, -1, -1};
  bool bDestScale = true;
  int bFade = 255;
  // Draw the centred part of the source with the destination's aspect ratio.
  bool bCenter = false;

  // Back to no image at all: the string and the file name cleared too.
  void Reset();
  // A full image string (sets the file) or a modifier (key='value' pairs only).
  void Parse(const std::u16string& text);
  bool HasSource() const {
    return rcSource.left >= 0 && rcSource.top >= 0 && rcSource.right >= 0 && rcSource.bottom >= 0;
  }
};

// An image attribute of a control: its string and, once loaded, its image.
// A load that fails clears the string: nothing is drawn for it, and it is
// not tried again until a string is set anew (the same one included).
struct ImageAttribute {
  ImageDrawProps props;
  std::shared_ptr<ImageInfo> info;
  // The frame drawn now, for images of several frames.
  size_t currentFrame = 0;

  void SetImageString(const std::u16string& s) {
    info.reset();
    currentFrame = 0;
    props.Reset();
    props.sImageString = s;
    props.Parse(s);
  }
  void Clear() { SetImageString(u""); }
  bool Empty() const { return props.sImageName.empty(); }
  // How long the current frame is shown, in milliseconds; 0 when there is no
  // such frame or it carries no duration. Durations under 10 ms, which some
  // encoders write for "as fast as possible", are shown for 100 ms.
  int FrameInterval() const;
};

class ImageFileLoader {
 public:
  // Decodes a JPEG, PNG or WebP file, chosen by its content; a path naming
  // ".webp" is read as WebP whatever it holds. fill scales and centre-crops
  // the picture to the monitor of window (null: the primary screen), blur
  // blurs it with kBlurRadius; neither applies to WebP files or to the
  // half-size pictures (kHalvedImageNames).
  static std::unique_ptr<ImageInfo> Load(const std::string& fullPath, bool fill, HWND window,
                                         bool blur);
  // The same, filled to a monitor of the given size.
  static std::unique_ptr<ImageInfo> LoadFilled(const std::string& fullPath, bool fill,
                                               SIZE monitor, bool blur);
  static std::unique_ptr<ImageInfo> LoadWebp(const std::string& fullPath);
};

// Skin pictures drawn at half their size: a path containing one of these.
extern const char* const kHalvedImageNames[3];

// What a load gives a file's pixels: the size it is filled to ({0, 0}: not
// filled) and the blur. Neither applies to a path naming ".webp" or to the
// half-size pictures, nor a fill to a monitor of unknown size.
struct ImageVariant {
  SIZE fill{0, 0};
  bool blur = false;
  bool operator==(const ImageVariant& o) const {
    return fill.cx == o.fill.cx && fill.cy == o.fill.cy && blur == o.blur;
  }
  bool operator<(const ImageVariant& o) const {
    if (fill.cx != o.fill.cx) return fill.cx < o.fill.cx;
    if (fill.cy != o.fill.cy) return fill.cy < o.fill.cy;
    return blur < o.blur;
  }
};
ImageVariant VariantOf(const std::string& fullPath, bool fill, SIZE monitor, bool blur);

class GlobalImageCache {
 public:
  static GlobalImageCache* GetInstance();
  // The image of the normalised full path as the flags make it for window's
  // monitor (null: the primary screen): the one in use already when one of
  // the same variant is (one fill size and blur), else a fresh load. Windows
  // on monitors of one size share one picture; a window on a monitor of
  // another size, or a control with another blur, gets its own. Null when
  // the file cannot be read.
  std::shared_ptr<ImageInfo> Obtain(const std::string& fullPath, bool fill, HWND window,
                                    bool blur);
  // Starts decoding an image that a window will ask for soon, on a thread of
  // its own that ends with the decode, so that the decode overlaps the work
  // before that window's first paint. The first Obtain of the same path
  // takes the picture (waiting for the decode when it is still under way)
  // when it asks for the same variant (the fill to a monitor of the size
  // that the primary screen has now); any other Obtain of it decodes as
  // usual. A later preload replaces one not taken yet.
  void Preload(const std::string& fullPath, bool fill, bool blur);
  // Drops every image, and a preload not taken (after its decode ends).
  void Clear();

 private:
  using Key = std::pair<std::string, ImageVariant>;
  struct Preloaded {
    Key key;
    std::future<std::shared_ptr<ImageInfo>> image;
  };
  // The preload of key's path when it was made for key's variant.
  std::future<std::shared_ptr<ImageInfo>> TakePreload(const Key& key);

  std::mutex m_lock;
  std::map<Key, std::weak_ptr<ImageInfo>> m_images;
  std::unique_ptr<Preloaded> m_preload;
};

}  // namespace ui
