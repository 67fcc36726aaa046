#pragma once
// The random strategy: the whole recommended list from the wallpaper service,
// a pool of papers not yet picked, and a ready list of up to five downloaded
// papers picked at random from the pool.

#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "VeskScreenSaver/wallpaper/VeskWallPaperBase.h"

class VeskWallPaperRandom : public VeskWallPaperBase {
 public:
  // Papers in the ready list that a refill aims at.
  static constexpr int kReadyCount = 5;
  // Files kept in the screensaver's own folder of the image cache.
  static constexpr int kKeepFiles = 50;
  // Bounds of one list load.
  static constexpr int kMaxPages = 50;
  static constexpr int kMaxPapers = 1000;
  // Wait before the pool is refilled again when a whole pool gave nothing
  // (doubling up to the limit while nothing succeeds).
  static constexpr int64_t kFirstPoolRetryMs = 30000;
  static constexpr int64_t kMaxPoolRetryMs = 600000;

  VeskWallPaperRandom();
  ~VeskWallPaperRandom() override;

  // Posts the load, the loaded callback and the first refill to thread 3.
  void start(const std::string& first, const std::string& second, LoadedCallback loaded) override;
  bool getNextPaperInfo(std::string& id, std::string& url, std::string& filePath, bool& isVideo,
                        bool& voiced) override;
  bool getPrePaperInfo(std::string& id, std::string& url, std::string& filePath, bool& isVideo,
                       bool& voiced) override;
  // Thread 3: tops the ready list up to kReadyCount.
  void preDownload() override;
  void getCachePaper(std::string& id, std::string& url, std::string& filePath, bool& isVideo,
                     bool& voiced) override;

  // Thread 3: the recommended list, page by page.
  void loadPaperList();
  // One page of the list as the service answered it (url for the log): its
  // papers with an id not in known join the catalogue and the pool, and
  // known. False, with a log line, where the load stops; *hasMore tells
  // whether the service has a further page.
  bool takeListPage(const std::string& body, const std::string& url, std::set<int>& known,
                    bool* hasMore);
  void fillDownloadList(std::deque<PaperInfo*>& papers);
  void getRandomPapers(std::deque<PaperInfo*>& papers, int count);
  void startPreDownloadPapers(std::deque<PaperInfo*>& papers);

  // The seed of each pick: the current time in seconds unless replaced.
  void setSeedClock(std::function<int64_t()> secondsNow);

  size_t catalogueSize() const { return m_allPapers.size(); }
  size_t poolSize();
  size_t readySize();

 protected:
  // Asks thread 3 for a refill.
  virtual void postRefill();

 private:
  void setOutputs(const PaperInfo& paper, std::string& id, std::string& url, std::string& filePath,
                  bool& isVideo, bool& voiced);
  bool isReady(const PaperInfo* paper) const;
  // The pool becomes the catalogue without what is ready.
  void resetPool();
  // Files pruning must keep: the ready list and the wallpaper on screen.
  std::vector<std::string> protectedFiles();

  std::deque<PaperInfo*> m_allPapers;   // the catalogue in the service's order; owns
  std::deque<PaperInfo*> m_poolPapers;  // not picked yet
  std::function<int64_t()> m_fnSeedClock;
  std::string m_strCurrentPath;  // the file of the paper handed out last
  int64_t m_nextPoolRetry = 0;   // clock ms before which an empty pool stays empty
  int64_t m_poolRetryDelay = 0;
};
