// Answers of the wallpaper service: a page of the recommended list, as the
// catalogue takes it (twice, as a page that repeats the one before it would
// come), and the TV information of a wallpaper.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "VeskScreenSaver/jump2Zavi/VeskJump2Tv.h"
#include "VeskScreenSaver/wallpaper/VeskWallPaperRandom.h"
#include "VeskScreenSaver/wallpaper/WebSupport.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static fuzz::PrivateFolders folders;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const std::string url = "https://wallpaper.invalid/v2/recommended/wallpaper/list";

  {
    VeskWallPaperRandom catalogue;
    std::set<int> known;
    bool hasMore = false;
    const bool goOn = catalogue.takeListPage(body, url, known, &hasMore);
    const size_t first = catalogue.catalogueSize();
    // Every paper taken is new, in the catalogue and in the pool once.
    if (first != known.size() || catalogue.poolSize() != first ||
        first > static_cast<size_t>(VeskWallPaperRandom::kMaxPapers)) {
      abort();
    }
    if (goOn) {
      catalogue.takeListPage(body, url, known, &hasMore);
      if (catalogue.catalogueSize() != first || known.size() != first) abort();
    }
  }

  WallPaper2TvInfo info;
  if (VeskJump2Tv::readInfo(body, 7, "http://info.invalid/wallpaper/info?id=7", &info)) {
    // The panel opens jumpUrl as it is.
    if (!info.jumpUrl.empty() && !web_support::isCleanWebAddress(info.jumpUrl)) abort();
    if (info.id != 7 || info.iconPath.empty() || info.iconBlurPath.empty()) abort();
  }
  return 0;
}
