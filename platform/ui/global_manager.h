#pragma once
// The kit's process-wide state: where the themes live, which theme and
// language are in use, and the table of named colours.

#include <functional>
#include <map>
#include <string>

#include "platform/ui/ui_types.h"

class TiXmlDocument;

namespace ui {

class Control;

class GlobalManager {
 public:
  // resourceRoot is the resource folder, theme the theme folder below it
  // ("themes/default"), language the language folder below it ("lang/zh_CN"),
  // kept for the skins that ask for it; '\\' separators are taken as '/'.
  // createControl, when set, is asked for skin tags that neither the stock
  // controls nor the window know. Reads the theme's "global.xml" colour table
  // when there is one. The font system loads at the first text, or ahead
  // with StartFontLoading (font_loading.h).
  static void Startup(const std::string& resourceRoot, const std::u16string& theme,
                      const std::u16string& language,
                      std::function<Control*(const std::u16string&)> createControl = nullptr);
  // Drops the image cache, the colour table and fonts loaded ahead that no
  // text used.
  static void Shutdown();

  // "<resource root>/<theme>/", with its trailing '/'.
  static std::string GetResourcePath();
  static std::u16string GetLanguage();
  // The start-up's control-creation callback; null when none was given.
  static Control* CreateControl(const std::u16string& tag);

  static void AddColor(const std::u16string& name, Color argb);
  // 0 when the name is unknown.
  static Color GetColor(const std::u16string& name);
  // "#AARRGGBB", "#RRGGBB" (opaque) or a colour name; 0 when neither.
  static Color ParseColor(const std::u16string& value);
};

// Reads a skin or theme XML file into *document, as UTF-8 (platform/xmldoc):
// only a regular file of at most kMaxSkinFileBytes is read (a FIFO or a
// device is refused without waiting). False, with *error describing why,
// when it cannot be read, is not XML or nests its elements deeper than
// kMaxSkinNesting (the skin builder and the control tree call one level
// deeper for each).
constexpr size_t kMaxSkinFileBytes = 1024 * 1024;
constexpr int kMaxSkinNesting = 256;
bool LoadSkinDocument(const std::string& path, TiXmlDocument* document, std::string* error);

}  // namespace ui
