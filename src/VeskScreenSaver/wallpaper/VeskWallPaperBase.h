#pragma once
// The wallpaper strategy interface: a ready list of downloaded wallpapers
// handed to the main window, the image-cache lookup and the download.

#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "VeskScreenSaver/wallpaper/PaperInfo.h"
#include "platform/ihttp/ihttp.h"

class VeskWallPaperBase : public IHttpCallback {
 public:
  using LoadedCallback = std::function<void(int catalogueSize)>;

  VeskWallPaperBase();
  virtual ~VeskWallPaperBase();
  VeskWallPaperBase(const VeskWallPaperBase&) = delete;
  VeskWallPaperBase& operator=(const VeskWallPaperBase&) = delete;

  // IHttpCallback: a running download stops when the screensaver ends.
  void onProgress(unsigned int, unsigned int, unsigned int, unsigned int, unsigned int,
                  unsigned int) override {}
  bool isCancelled() override;
  void onResult(unsigned int) override {}

  // Keeps the callback; the two texts are not used.
  virtual void start(const std::string& first, const std::string& second, LoadedCallback loaded);
  // The outputs: id (decimal text), url, local file path, is-video, voiced.
  virtual bool getNextPaperInfo(std::string& id, std::string& url, std::string& filePath,
                                bool& isVideo, bool& voiced);
  virtual bool getPrePaperInfo(std::string& id, std::string& url, std::string& filePath,
                               bool& isVideo, bool& voiced);
  virtual void preDownload() {}
  virtual bool supportPrePaper() { return false; }
  virtual void getCachePaper(std::string& id, std::string& url, std::string& filePath,
                             bool& isVideo, bool& voiced);

  // The query keys every request to the wallpaper service carries.
  static std::string getCommonQuery();

  // Finds the wallpaper id in the image cache (root, "customer", "subscribe",
  // then the type folder), else downloads it into the type folder. On success
  // filePath is the file's path. wallpaperType picks the extension when the
  // address's own is not a known image or video type.
  bool executeTask(const std::string& type, const std::string& id, const std::string& url,
                   int wallpaperType, std::string& filePath);
  bool startDownload(const std::string& url, const std::u16string& filePath);
  // A wallpaper file that the screensaver cannot show (damaged, cut short by
  // a download that was stopped, or refused by the decoders): removed when it
  // is one of the downloads in the image cache's type folder, so that the
  // next pick of its paper downloads it again; true when removed. A file of
  // the other folders (the product's other processes keep those) stays.
  static bool discardDownload(const std::string& type, const std::string& filePath);

 protected:
  std::recursive_mutex m_csLock;         // guards the ready list (and the random pool)
  std::deque<PaperInfo*> m_readyPapers;  // files present, oldest first; not owning
  LoadedCallback m_fnLoaded;
};
