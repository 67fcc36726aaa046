#pragma once
// Fetches the TV content of a wallpaper from the wallpaper service and makes
// sure its icon (and the icon's copy for the blurred shadow) is in the data
// folder's "tv/". Runs on the download thread; every call blocks.

#include "VeskScreenSaver/jump2Zavi/WallPaper2TvInfo.h"
#include "platform/ihttp/ihttp.h"

class VeskJump2Tv : public IHttpCallback {
 public:
  void onProgress(unsigned int, unsigned int, unsigned int, unsigned int, unsigned int,
                  unsigned int) override {}
  // A running download stops when the screensaver ends.
  bool isCancelled() override;
  void onResult(unsigned int) override {}

  bool requestAndDownload(int id, WallPaper2TvInfo* info);
  // The information request; info is written only when the answer is good.
  bool request(int id, WallPaper2TvInfo* info);
  // The service's answer to the information request for id (url for the
  // log); info as request leaves it.
  static bool readInfo(const std::string& body, int id, const std::string& url,
                       WallPaper2TvInfo* info);
  // The icon, unless a non-empty one is there already, then its copy.
  bool download(WallPaper2TvInfo* info);
};
