#pragma once
// Names shared by the windows and services: window ids, event names and the
// keys of the key-value store.

#include <string>

namespace WindowId {
inline const std::u16string kMain = u"main";
inline const std::u16string kMainOwner = u"main_owner";
// Followed by a process-wide running number that starts at 1.
inline const std::u16string kSecondary = u"secondary";
}  // namespace WindowId

namespace JsEventName {
inline const std::string kExitProgram = "onExitProgram";
inline const std::string kDynamic2StaticPaperPrepare = "onDynamic2StaticPaperPrepare";
inline const std::string kStatic2DynamicPaperPrepare = "onStatic2DynamicPaperPrepare";
inline const std::string kStatic2StaticPaperPrepare = "onStatic2StaticPaperPrepare";
// Subscribed to by the secondary windows; nothing sends it.
inline const std::string kDynamicPaperPrepare = "onDynamicPaperPrepare";
// Defined, never sent.
inline const std::string kMainDlgActive = "onMainDlgActive";
inline const std::string kDynamicPaperDestroy = "onDynamicPaperDestroy";
}  // namespace JsEventName

namespace StorageKey {
inline const std::string kUserInfo = "key_userinfo";
inline const std::string kUserSetting = "key_usersetting";
inline const std::string kWallpaperPath = "key_wallpaper_path";
}  // namespace StorageKey

enum ThreadId {
  kThreadUI = 0,
  kThreadGlobalMisc = 1,
  kThreadGlobalMisc2 = 2,
  kThreadDownload = 3,
  kThreadReport = 5,
};
