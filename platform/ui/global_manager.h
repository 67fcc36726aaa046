#pragma once
// The kit's process-wide state: where the themes live, which theme and
// language are in use, and the table of named colours.

#include <map>
#include <string>

#include "platform/ui/ui_types.h"

namespace ui {

class GlobalManager {
 public:
  // resourceRoot is the folder that holds "themes/"; theme is the theme folder
  // ("default"); language is kept for the skins that ask for it. Reads the
  // theme's "global.xml" colour table when there is one.
  static void Startup(const std::string& resourceRoot, const std::u16string& theme,
                      const std::u16string& language);
  // Drops the image cache and the colour table.
  static void Shutdown();

  // "<resource root>/themes/<theme>/", with its trailing '/'.
  static std::string GetResourcePath();
  static std::u16string GetLanguage();

  static void AddColor(const std::u16string& name, Color argb);
  // 0 when the name is unknown.
  static Color GetColor(const std::u16string& name);
  // "#AARRGGBB", "#RRGGBB" (opaque) or a colour name; 0 when neither.
  static Color ParseColor(const std::u16string& value);
};

}  // namespace ui
