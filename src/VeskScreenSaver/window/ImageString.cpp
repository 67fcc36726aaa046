/*
 * Wraps a file path as the kit's file='...' image string, choosing the quote mark the path lacks,
 * and sets a control's background image from that string.
 */
#include "VeskScreenSaver/window/ImageString.h"

#include "VeskScreenSaver/LogManager.h"
#include "platform/text/textconv.h"
#include "platform/ui/control.h"

std::u16string imageFileString(const std::u16string& path) {
  const bool single = path.find(u'\'') != std::u16string::npos;
  const bool dbl = path.find(u'"') != std::u16string::npos;
  if (single && dbl) {
    LOG_WARN("image path holds both quote marks, not shown: %s", text::Utf16ToUtf8(path).c_str());
    return {};
  }
  // A path with an apostrophe, such as C:\it's.jpg, gets double quotes: file="C:\it's.jpg".
  const char16_t q = single ? u'"' : u'\'';
  return u"file=" + std::u16string(1, q) + path + std::u16string(1, q);
}

bool setImageFile(ui::Control* control, const std::u16string& path) {
  if (!control) return false;
  const std::u16string image = imageFileString(path);
  if (image.empty()) return false;
  control->SetBkImage(image);
  return true;
}
