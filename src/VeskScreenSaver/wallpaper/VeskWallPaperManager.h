#pragma once
// The process-wide wallpaper catalogue: one strategy object, made by init.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VeskScreenSaver/wallpaper/VeskWallPaperBase.h"

class VeskWallPaperManager {
 public:
  static VeskWallPaperManager* GetInstance();

  // Makes the random strategy and starts it with the three arguments; the
  // callback gets the catalogue size on thread 3 once the list is loaded.
  // A later init (a main window made after another) makes a fresh strategy
  // the current one; the earlier one stays, since work queued on thread 3
  // still runs on it.
  void init(const std::string& first, const std::string& second, std::function<void(int)> loaded);

  int m_nModelType = 0;           // 1 once init has run
  int m_nChangeInterval = 30000;  // ms between timed changes (strategies with a previous paper)
  VeskWallPaperBase* m_pStrategy = nullptr;  // the current one of m_strategies

 private:
  VeskWallPaperManager() = default;

  // Every strategy made, kept until the process ends (the manager is never
  // destroyed).
  std::vector<std::unique_ptr<VeskWallPaperBase>> m_strategies;
};
