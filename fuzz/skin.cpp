// A skin file and the theme's colour table ("global.xml") as the kit reads
// them at start-up: the text becomes both, and the skin builds its control
// tree, which is then destroyed.
#include <cstdint>
#include <string>

#include "fuzz/support.h"
#include "platform/ui/global_manager.h"
#include "platform/ui/window_impl_base.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::TempFolder folder;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string theme = folder.file("resources/themes/default/");
  folder.Put("resources/themes/default/global.xml", input);
  fuzz::WriteAll(theme + "screensaver/skin.xml", input);
  ui::GlobalManager::Startup(folder.file("resources/"), u"themes/default", u"lang/zh_CN");
  SIZE windowSize{0, 0};
  delete ui::BuildSkin(theme + "screensaver/skin.xml", nullptr, &windowSize);
  ui::GlobalManager::Shutdown();
  return 0;
}
