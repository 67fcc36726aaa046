#pragma once
// The process-wide wallpaper catalogue: one strategy object, made by init.

#include <functional>
#include <string>

#include "VeskScreenSaver/wallpaper/VeskWallPaperBase.h"

class VeskWallPaperManager {
 public:
  static VeskWallPaperManager* GetInstance();

  // Makes the random strategy and starts it with the three arguments; the
  // callback gets the catalogue size on thread 3 once the list is loaded.
  void init(const std::string& first, const std::string& second, std::function<void(int)> loaded);

  int m_nModelType = 0;           // 1 once init has run
  int m_nChangeInterval = 30000;  // ms between timed changes (strategies with a previous paper)
  VeskWallPaperBase* m_pStrategy = nullptr;  // kept until the process ends

 private:
  VeskWallPaperManager() = default;
};
