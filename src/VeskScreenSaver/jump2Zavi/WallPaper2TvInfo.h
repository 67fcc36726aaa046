#pragma once
// The TV content linked to one wallpaper, as the recommendation panel shows it.

#include <string>

struct WallPaper2TvInfo {
  int id = 0;           // the wallpaper id asked for
  std::string jumpUrl;  // the address the panel opens
  std::string vodVideoName;
  std::string vodVideoImageUrl;  // the icon's download address
  std::string vodTitle;
  std::string vodSubTitle;
  std::string jumpUrlTitle;
  std::string lockScreenVodTitle;
  std::u16string iconPath;      // the local icon file
  std::u16string iconBlurPath;  // its copy for the blurred shadow
};
