/*
 * Builds a fontconfig configuration from the embedded rules and checks that the kit's family can
 * be found through it. Only then does it make that configuration current; any failure leaves the
 * system's configuration in place, with a warning. UseKitFontConfig runs this once per process.
 */
#include "platform/ui/font_config.h"

#include <fontconfig/fontconfig.h>

#include <mutex>

#include "platform/log/log.h"

namespace ui {
namespace {

// Must name the same family as the embedded rule that turns its hinting off.
constexpr const char* kKitFamily = "WenQuanYi Micro Hei";

// The system's font folder and caches (a fresh cache is written under the
// user's cache folder when a folder has none), and of the system's rules
// those that apply to the kit's font.
constexpr const char* kConfig = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts</dir>
  <cachedir>/var/cache/fontconfig</cachedir>
  <cachedir prefix="xdg">fontconfig</cachedir>
  <match target="pattern"><edit name="hintstyle" mode="append"><const>hintslight</const></edit></match>
  <match target="pattern"><edit name="antialias" mode="append"><bool>true</bool></edit></match>
  <match target="pattern"><edit name="lcdfilter" mode="append"><const>lcddefault</const></edit></match>
  <match target="font">
    <test name="family"><string>WenQuanYi Micro Hei</string></test>
    <edit name="hinting" mode="assign"><bool>false</bool></edit>
  </match>
  <selectfont>
    <rejectfont><pattern><patelt name="scalable"><bool>false</bool></patelt></pattern></rejectfont>
  </selectfont>
</fontconfig>
)";

bool HasFamily(FcConfig* config, const char* family) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  // Only the file property is asked for; the listing just has to be non-empty.
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
  FcFontSet* found = FcFontList(config, pattern, objects);
  const bool any = found && found->nfont > 0;
  if (found) FcFontSetDestroy(found);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return any;
}

void Install() {
  FcConfig* config = FcConfigCreate();
  if (!config) return;
  const bool loaded =
      FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kConfig), FcTrue) &&
      FcConfigBuildFonts(config);
  if (!loaded || !HasFamily(config, kKitFamily)) {
    VLOG_WARN("font %s not found under /usr/share/fonts: the system's font configuration is used",
              kKitFamily);
  } else if (!FcConfigSetCurrent(config)) {
    VLOG_WARN("the kit's font configuration not taken: the system's is used");
  }
  // Whether or not the configuration was taken, this drops only the reference made by
  // FcConfigCreate.
  FcConfigDestroy(config);  // the current configuration keeps its own reference
}

}  // namespace

void UseKitFontConfig() {
  static std::once_flag once;
  // Later or concurrent calls wait for the first one and then do nothing, even when it fell back
  // to the system's configuration.
  std::call_once(once, Install);
}

}  // namespace ui
