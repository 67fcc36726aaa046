#pragma once
// Images of controls: the parsed image string of one attribute, decoded
// images, their loader and the process-wide cache keyed by the full path.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <cairo.h>

#include "platform/ui/ui_types.h"

namespace ui {

// One decoded image. The pixels are a cairo image surface; an image without
// transparency uses the RGB24 layout, so drawing it is a plain copy.
class ImageInfo {
 public:
  ImageInfo(cairo_surface_t* surface, std::string path, bool alpha);
  ~ImageInfo();
  ImageInfo(const ImageInfo&) = delete;
  ImageInfo& operator=(const ImageInfo&) = delete;

  int nX = 0;  // width in pixels
  int nY = 0;  // height in pixels
  std::string sImageFullPath;
  bool bAlphaChannel = false;
  // One entry a frame, in milliseconds; empty for still images.
  std::vector<int> frameDurations;

  cairo_surface_t* Surface() const { return m_surface; }

 private:
  cairo_surface_t* m_surface;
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
  // Taken from the skin now; their drawing belongs to the image extensions.
  bool bCenter = false;

  void Reset();
  // A full image string (sets the file) or a modifier (key='value' pairs only).
  void Parse(const std::u16string& text);
  bool HasSource() const {
    return rcSource.left >= 0 && rcSource.top >= 0 && rcSource.right >= 0 && rcSource.bottom >= 0;
  }
};

// An image attribute of a control: its string and, once loaded, its image.
struct ImageAttribute {
  ImageDrawProps props;
  std::shared_ptr<ImageInfo> info;
  // The file could not be loaded; not tried again until the string changes.
  bool loadFailed = false;

  void SetImageString(const std::u16string& s) {
    info.reset();
    loadFailed = false;
    props.Reset();
    props.sImageString = s;
    props.Parse(s);
  }
  void Clear() { SetImageString(u""); }
  bool Empty() const { return props.sImageName.empty(); }
};

class ImageFileLoader {
 public:
  // Decodes a JPEG, PNG or WebP file, chosen by its content. fill and blur
  // are the control's flags; window is the control's window or null.
  static std::unique_ptr<ImageInfo> Load(const std::string& fullPath, bool fill, HWND window,
                                         bool blur);
  static std::unique_ptr<ImageInfo> LoadWebp(const std::string& fullPath);
};

class GlobalImageCache {
 public:
  static GlobalImageCache* GetInstance();
  // The image of the normalised full path: the one in use already, whatever
  // flags it was loaded with, or a fresh load. Null when it cannot be read.
  std::shared_ptr<ImageInfo> Obtain(const std::string& fullPath, bool fill, HWND window,
                                    bool blur);
  void Clear();

 private:
  std::mutex m_lock;
  std::map<std::string, std::weak_ptr<ImageInfo>> m_images;
};

}  // namespace ui
