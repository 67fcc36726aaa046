#include "VeskScreenSaver/wallpaper/VeskWallPaperManager.h"

#include "VeskScreenSaver/wallpaper/VeskWallPaperRandom.h"

VeskWallPaperManager* VeskWallPaperManager::GetInstance() {
  static VeskWallPaperManager instance;
  return &instance;
}

void VeskWallPaperManager::init(const std::string& first, const std::string& second,
                                std::function<void(int)> loaded) {
  m_nModelType = 1;
  m_pStrategy = new VeskWallPaperRandom;
  m_pStrategy->start(first, second, std::move(loaded));
}
