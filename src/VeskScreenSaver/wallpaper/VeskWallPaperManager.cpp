#include "VeskScreenSaver/wallpaper/VeskWallPaperManager.h"

#include "VeskScreenSaver/wallpaper/VeskWallPaperRandom.h"

VeskWallPaperManager* VeskWallPaperManager::GetInstance() {
  // Never destroyed: thread 3 may still be working on a strategy at exit.
  static auto* instance = new VeskWallPaperManager;
  return instance;
}

void VeskWallPaperManager::init(const std::string& first, const std::string& second,
                                std::function<void(int)> loaded) {
  m_nModelType = 1;
  m_strategies.push_back(std::make_unique<VeskWallPaperRandom>());
  m_pStrategy = m_strategies.back().get();
  m_pStrategy->start(first, second, std::move(loaded));
}
