#pragma once
// One wallpaper of the catalogue. Records are made by the list load, owned by
// the catalogue and kept until the process ends.

#include <string>

struct PaperInfo {
  int id = 0;             // the service's wallpaper id
  std::string url;        // download address
  std::string filePath;   // local file, empty until found or downloaded
  int wallpaperType = 1;  // 2 is a video, anything else an image
  bool voiced = false;    // the video has sound
};
