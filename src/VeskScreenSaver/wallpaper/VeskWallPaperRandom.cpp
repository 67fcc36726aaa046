/*
 * Keeps three lists of the same PaperInfo records: the catalogue (the owner, filled by the list
 * load on the download thread), the pool of papers not yet picked, and the ready list of papers
 * whose files are on disk. start posts the load, the loaded callback and a first refill to the
 * download thread; each refill picks random papers from the pool, fetches them through executeTask
 * and appends them to the ready list. getNextPaperInfo hands out the oldest ready paper and posts
 * a new refill when two or fewer remain. m_csLock is recursive, so a locked method may call
 * another that locks again.
 */
#include "VeskScreenSaver/wallpaper/VeskWallPaperRandom.h"

#include <algorithm>
#include <ctime>
#include <set>

#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/HostSettings.h"
#include "VeskScreenSaver/LogManager.h"
#include "VeskScreenSaver/Utils.h"
#include "VeskScreenSaver/wallpaper/WebSupport.h"
#include "platform/crtrand/crtrand.h"
#include "platform/fs/fs.h"
#include "platform/nbase/clock.h"
#include "platform/nbase/thread.h"
#include "platform/text/textconv.h"
#include "report_module/VeskReportModule.h"

namespace {

constexpr int kPageSize = 20;
constexpr int kListTimeoutMs = 3000;

using Lock = std::lock_guard<std::recursive_mutex>;

}  // namespace

// The default seed clock is wall-clock seconds; setSeedClock replaces it.
VeskWallPaperRandom::VeskWallPaperRandom()
    : m_fnSeedClock([] { return static_cast<int64_t>(std::time(nullptr)); }) {}

VeskWallPaperRandom::~VeskWallPaperRandom() {
  // Only the catalogue owns the records; the pool and the ready list hold the same pointers, so
  // they are not walked here.
  for (PaperInfo* paper : m_allPapers) delete paper;
}

void VeskWallPaperRandom::setSeedClock(std::function<int64_t()> secondsNow) {
  m_fnSeedClock = std::move(secondsNow);
}

size_t VeskWallPaperRandom::poolSize() {
  Lock lock(m_csLock);
  return m_poolPapers.size();
}

size_t VeskWallPaperRandom::readySize() {
  Lock lock(m_csLock);
  return m_readyPapers.size();
}

void VeskWallPaperRandom::start(const std::string& first, const std::string& second,
                                LoadedCallback loaded) {
  VeskWallPaperBase::start(first, second, std::move(loaded));
  // The task keeps this; the manager keeps every strategy until the process ends, so the object is
  // still there when the task runs.
  nbase::ThreadManager::PostTask(kThreadDownload, [this] {
    loadPaperList();
    // The callback gets the catalogue size even when the load stopped early or added nothing, e.g.
    // 0 when offline.
    if (m_fnLoaded) m_fnLoaded(static_cast<int>(m_allPapers.size()));
    preDownload();
  });
}

void VeskWallPaperRandom::loadPaperList() {
  const std::string wallpaperId = text::WideToAnsi(Utils::GetInstance()->readReg(u"playwpId"));
  // Without a saved wallpaper id the service is asked for its rank list (useRankList=1); with one,
  // wallpaperId carries it and useRankList is 0.
  const int useRankList = wallpaperId.empty() ? 1 : 0;
  const std::string commonQuery = getCommonQuery();

  std::set<int> known;
  // known starts from the catalogue, so a paper already held is not added again.
  for (const PaperInfo* paper : m_allPapers) known.insert(paper->id);

  int pageNo = 1;
  bool hasMore = true;
  // The two limits agree: 50 pages of 20 is 1000 papers, the catalogue cap.
  for (int page = 0; hasMore && page < kMaxPages; ++page) {
    if (Utils::m_bExiting) return;
    const std::string url = "https://" + serviceHosts().wallpaper +
                            "/v2/recommended/wallpaper/list?wallpaperId=" + wallpaperId +
                            "&pageSize=" + std::to_string(kPageSize) +
                            "&pageNo=" + std::to_string(pageNo) +
                            "&useRankList=" + std::to_string(useRankList) + "&screenSaver=1&" +
                            commonQuery;
    LOG_INFO("start load paper list, url = %s", url.c_str());

    std::string body;
    VeskReportModule().httpGet(url, body, 0, kListTimeoutMs, kListTimeoutMs);
    // An empty body (timeout, network error) ends the load with what the earlier pages gave.
    if (body.empty()) return;
    if (!takeListPage(body, url, known, &hasMore)) return;
    pageNo += 1;
  }
}

bool VeskWallPaperRandom::takeListPage(const std::string& body, const std::string& url,
                                       std::set<int>& known, bool* hasMore) {
  Json::Value root;
  if (!web_support::parseObject(body, &root)) {
    LOG_ERROR("paper list is not a JSON object, url = %s", url.c_str());
    return false;
  }
  const int code = web_support::intMember(root, "code", 0);
  if (code != 0) {
    LOG_ERROR("code != 0, code = %d, url = %s", code, url.c_str());
    return false;
  }
  const Json::Value* data = web_support::member(root, "data");
  if (!data || !data->isObject()) {
    LOG_ERROR("jsonData is empty, url = %s", url.c_str());
    return false;
  }

  int added = 0;
  const Json::Value* list = web_support::member(*data, "wallpaper");
  if (list && list->isArray()) {
    for (const Json::Value& item : *list) {
      // The cap is checked before each item, so the catalogue never exceeds kMaxPapers.
      if (m_allPapers.size() >= static_cast<size_t>(kMaxPapers)) break;
      const int id = web_support::intMember(item, "id", 0);
      std::string paperUrl;
      // Without an id or an address there is nothing to fetch; an id seen
      // before would only download the same file again.
      if (id <= 0 || !web_support::stringMember(item, "url", &paperUrl) || paperUrl.empty()) {
        continue;
      }
      // The address is fetched, and recorded for the other processes.
      if (!web_support::isCleanWebAddress(paperUrl)) {
        LOG_WARN("paper %d skipped: its url is not a clean web address", id);
        continue;
      }
      // insert fails for an id already in known, which also covers an id repeated within one page.
      if (!known.insert(id).second) continue;
      auto* paper = new PaperInfo;
      paper->id = id;
      paper->url = paperUrl;
      paper->voiced = web_support::boolMember(item, "voiced", false);
      paper->wallpaperType = web_support::intMember(item, "wallpaperType", 1);
      // The lock covers the two pushes because getNextPaperInfo may rebuild the pool from the
      // catalogue on another thread meanwhile.
      Lock lock(m_csLock);
      m_allPapers.push_back(paper);
      m_poolPapers.push_back(paper);
      ++added;
    }
  }

  *hasMore = false;
  // A missing pageInfo counts as the last page.
  if (const Json::Value* pageInfo = web_support::member(*data, "pageInfo")) {
    *hasMore = web_support::boolMember(*pageInfo, "hasMore", false);
  }
  // A page that adds nothing while claiming more ends the load, so pages of known ids cannot drive
  // the loop through all kMaxPages requests.
  if (added == 0 && *hasMore) {
    LOG_WARN("page adds no new paper, stop loading, url = %s", url.c_str());
    return false;
  }
  // Returning true with *hasMore false also ends the loop in loadPaperList.
  if (m_allPapers.size() >= static_cast<size_t>(kMaxPapers)) return false;
  return true;
}

void VeskWallPaperRandom::preDownload() {
  if (Utils::m_bExiting) return;
  std::deque<PaperInfo*> papers;
  fillDownloadList(papers);
  startPreDownloadPapers(papers);
}

void VeskWallPaperRandom::fillDownloadList(std::deque<PaperInfo*>& papers) {
  Lock lock(m_csLock);
  if (m_allPapers.empty()) return;
  if (m_poolPapers.empty()) {
    // Papers are ready but none are left to pick: nothing is done until getNextPaperInfo empties
    // the ready list and resets the pool.
    if (!m_readyPapers.empty()) return;
    // Every paper of the pool failed (offline, no image cache): try the whole
    // catalogue again, waiting longer each time nothing comes of it.
    const int64_t now = nbase::Clock::Now().count();
    if (now < m_nextPoolRetry) return;
    resetPool();
    // Delay trace: 30000, 60000, 120000, 240000, 480000, then 600000 for every later retry; a
    // successful download sets it back to 0.
    m_poolRetryDelay =
        m_poolRetryDelay == 0 ? kFirstPoolRetryMs : std::min(m_poolRetryDelay * 2, kMaxPoolRetryMs);
    m_nextPoolRetry = now + m_poolRetryDelay;
    LOG_INFO("no paper ready and none left to pick, pool refilled, size = %d",
             static_cast<int>(m_poolPapers.size()));
  }
  if (m_readyPapers.empty()) {
    // With nothing ready there is nothing to check; up to kReadyCount papers are picked.
    getRandomPapers(papers, kReadyCount);
    return;
  }
  for (auto it = m_readyPapers.begin(); it != m_readyPapers.end();) {
    const PaperInfo* paper = *it;
    // Entries whose file has gone are dropped first, so the count below reflects files present
    // now.
    if (paper->id == 0 || paper->filePath.empty() || !fsys::Exists(paper->filePath)) {
      it = m_readyPapers.erase(it);
    } else {
      ++it;
    }
  }
  const int ready = static_cast<int>(m_readyPapers.size());
  // Example: 3 valid entries left asks for 2 more.
  if (ready < kReadyCount) getRandomPapers(papers, kReadyCount - ready);
}

void VeskWallPaperRandom::getRandomPapers(std::deque<PaperInfo*>& papers, int count) {
  Lock lock(m_csLock);
  while (count > 0 && !m_poolPapers.empty()) {
    // The generator is reseeded from the clock before every pick; picks within one second draw the
    // same rand() value and only the shrinking pool size moves the index. Example: rand() 23 with
    // 7 papers in the pool gives index 2.
    crt::srand(static_cast<unsigned int>(m_fnSeedClock()));
    const size_t index = static_cast<size_t>(crt::rand()) % m_poolPapers.size();
    PaperInfo* paper = m_poolPapers[index];
    // The pick leaves the pool whether or not it is used, so a skipped paper is not offered again
    // until the next reset.
    m_poolPapers.erase(std::find(m_poolPapers.begin(), m_poolPapers.end(), paper));
    // A pool reset while a refill was downloading can offer a paper that is
    // ready or on its way already.
    if (isReady(paper) || std::find(papers.begin(), papers.end(), paper) != papers.end()) continue;
    papers.push_back(paper);
    --count;
  }
  LOG_INFO("get Random paper size = %d", static_cast<int>(papers.size()));
}

void VeskWallPaperRandom::startPreDownloadPapers(std::deque<PaperInfo*>& papers) {
  if (papers.empty()) {
    LOG_ERROR("get random id size is empty, not pre download papers");
    return;
  }
  if (Utils::m_bExiting) return;
  for (PaperInfo* paper : papers) {
    if (Utils::m_bExiting) return;
    const std::string id = std::to_string(paper->id);
    // executeTask writes the found or downloaded path straight into the record; the lock is not
    // held over the lookup and download, so getNextPaperInfo is not blocked by them.
    const bool ok =
        executeTask("screensaver", id, paper->url, paper->wallpaperType, paper->filePath);
    LOG_INFO("executeTask ret = %s, id = %d, url = %s, filePath = %s", ok ? "success" : "failed",
             paper->id, paper->url.c_str(), paper->filePath.c_str());
    if (ok) {
      Lock lock(m_csLock);
      // The check keeps a paper from entering the ready list twice.
      if (!isReady(paper)) m_readyPapers.push_back(paper);
      // Any success clears the pool retry back-off.
      m_poolRetryDelay = 0;
      m_nextPoolRetry = 0;
    }
    if (Utils::m_bExiting) return;
  }
  // After the batch, getFileTime gets the folder name, kKeepFiles and the paths that must survive.
  Utils::GetInstance()->getFileTime(u"screensaver", kKeepFiles, protectedFiles());
}

bool VeskWallPaperRandom::getNextPaperInfo(std::string& id, std::string& url, std::string& filePath,
                                           bool& isVideo, bool& voiced) {
  Lock lock(m_csLock);
  // A paper whose file is gone is skipped: the next one is tried in its place.
  for (;;) {
    // The refill is only posted and runs later on the download thread, so this call works with
    // what is ready now; with two or fewer left, each call posts one.
    if (m_readyPapers.size() <= 2) postRefill();
    if (m_readyPapers.empty()) {
      LOG_ERROR("this has not download papers!");
      return false;
    }
    setOutputs(*m_readyPapers.front(), id, url, filePath, isVideo, voiced);
    // The paper leaves the ready list even when its file is gone, so the loop moves on to the next
    // one.
    m_readyPapers.pop_front();
    // Emptying the ready list makes the pool the whole catalogue again, so every paper can be
    // picked anew.
    if (m_readyPapers.empty()) resetPool();
    // A paper without an address or a file on disk is skipped; when none is valid the loop ends at
    // the empty check above with false.
    if (!id.empty() && !url.empty() && fsys::Exists(filePath)) {
      m_strCurrentPath = filePath;
      return true;
    }
  }
}

bool VeskWallPaperRandom::getPrePaperInfo(std::string&, std::string&, std::string&, bool&, bool&) {
  // The random order keeps no history, so there is no previous paper.
  return false;
}

void VeskWallPaperRandom::getCachePaper(std::string& id, std::string& url, std::string& filePath,
                                        bool& isVideo, bool& voiced) {
  Lock lock(m_csLock);
  if (m_readyPapers.empty()) {
    LOG_ERROR("no paper cache");
    return;
  }
  // Reads the oldest ready paper without removing it; the outputs stay unchanged when none is
  // ready.
  setOutputs(*m_readyPapers.front(), id, url, filePath, isVideo, voiced);
}

void VeskWallPaperRandom::postRefill() {
  nbase::ThreadManager::PostTask(kThreadDownload, [this] { preDownload(); });
}

void VeskWallPaperRandom::setOutputs(const PaperInfo& paper, std::string& id, std::string& url,
                                     std::string& filePath, bool& isVideo, bool& voiced) {
  id = std::to_string(paper.id);
  url = paper.url;
  filePath = paper.filePath;
  // Only wallpaperType 2 is read as a video.
  isVideo = paper.wallpaperType == 2;
  voiced = paper.voiced;
}

bool VeskWallPaperRandom::isReady(const PaperInfo* paper) const {
  return std::find(m_readyPapers.begin(), m_readyPapers.end(), paper) != m_readyPapers.end();
}

void VeskWallPaperRandom::resetPool() {
  // Example: a catalogue of 10 with 3 ready gives a pool of 7.
  m_poolPapers.clear();
  for (PaperInfo* paper : m_allPapers) {
    if (!isReady(paper)) m_poolPapers.push_back(paper);
  }
}

std::vector<std::string> VeskWallPaperRandom::protectedFiles() {
  std::vector<std::string> files;
  {
    Lock lock(m_csLock);
    // Copied under the lock; the config read below needs none.
    for (const PaperInfo* paper : m_readyPapers) files.push_back(paper->filePath);
    if (!m_strCurrentPath.empty()) files.push_back(m_strCurrentPath);
  }
  // At start the wallpaper on screen is the one the last run recorded.
  std::u16string ssPath, ssId, ssUrl;
  bool voiced = false;
  Utils::GetInstance()->readLockScreenConfig(ssPath, ssId, ssUrl, voiced);
  // Converted to ANSI like the other paths in the list.
  if (!ssPath.empty()) files.push_back(text::WideToAnsi(ssPath));
  return files;
}
