/*
 * Drives VeskWallPaperRandom and VeskWallPaperManager against the loopback server from
 * catalogue_env. Each test serves list pages keyed by the pageNo query parameter. It builds a
 * TestRandom whose seed clock is fixed and whose refill posts are only counted. loadPaperList
 * fills the catalogue and the pool, preDownload moves papers whose files are in the cache into the
 * ready list, and getNextPaperInfo takes them. Other tests cover cache probing, download naming
 * and failure, cancelling through Utils::m_bExiting, the empty-pool back-off, and two manager runs
 * on a live download thread.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/MiscThread.h"
#include "VeskScreenSaver/Utils.h"
#include "VeskScreenSaver/wallpaper/VeskWallPaperManager.h"
#include "VeskScreenSaver/wallpaper/VeskWallPaperRandom.h"
#include "platform/crtrand/crtrand.h"
#include "platform/fs/fs.h"
#include "platform/nbase/clock.h"
#include "platform/text/textconv.h"
#include "tests/support/screen_log.h"
#include "tests/wallpaper/catalogue_env.h"

namespace {

using test_server::Reply;
using vesk_test::ReadFile;
using vesk_test::WriteFile;
using wallpaper_test::JsonReply;
using wallpaper_test::Server;

// List endpoint path; RequestCount on it counts the pages asked for.
constexpr const char* kListPath = "/v2/recommended/wallpaper/list";

// A strategy whose refill requests are counted instead of posted.
class TestRandom : public VeskWallPaperRandom {
 public:
  TestRandom() {
    // A fixed second makes every pick reproducible; PicksAreDeterministicUnderAFixedSeed replaces
    // this clock with its own.
    setSeedClock([] { return int64_t{1000}; });
  }
  int refills = 0;

 protected:
  // Tests read refills to see when a take or a refill asked for more papers; nothing reaches a
  // download thread.
  void postRefill() override { ++refills; }
};

// voiced is always true; the tests pass type 2 for video papers and 1 otherwise.
std::string PaperJson(int id, const std::string& url, int type = 1) {
  return "{\"id\":" + std::to_string(id) + ",\"url\":\"" + url +
         "\",\"voiced\":true,\"wallpaperType\":" + std::to_string(type) + "}";
}

// A page of papers 1..n offset by first; pageInfo: "" for none, else its JSON.
std::string PageJson(int first, int count, const std::string& pageInfo) {
  std::string papers;
  for (int i = 0; i < count; ++i) {
    if (i) papers += ",";
    const int id = first + i;
    // Ids run first..first+count-1, each with the HTTPS url /img/<id>.jpg, so PageJson(4, 2, ...)
    // gives papers 4 and 5.
    papers += PaperJson(id, Server().HttpsUrl("/img/" + std::to_string(id) + ".jpg"));
  }
  std::string data = "{\"wallpaper\":[" + papers + "]";
  if (!pageInfo.empty()) data += ",\"pageInfo\":" + pageInfo;
  // The two closing braces end data and then the whole answer.
  return "{\"code\":0,\"data\":" + data + "}}";
}

void ServePages(std::map<std::string, Reply> pages) {
  // pages is captured by value, so the handler keeps its own copy after ServePages returns; a
  // pageNo missing from the map gets a 404.
  Server().SetHandler(kListPath, [pages](const test_server::Request& request) {
    auto it = pages.find(request.Param("pageNo"));
    return it == pages.end() ? Reply::Status(404) : it->second;
  });
}

class Catalogue : public wallpaper_test::CatalogueTest {
 protected:
  // Files for ids first..first+count-1 already in the image cache root.
  void PutInCache(int first, int count) {
    for (int id = first; id < first + count; ++id) {
      // Placeholder contents: these tests rely only on a file existing at <root><id>.jpg, the path
      // a taken paper reports, not on it being a real image.
      WriteFile(CacheRoot() + std::to_string(id) + ".jpg", "jpeg");
    }
  }
  // A catalogue of count papers (ids from 1) whose files are in the cache,
  // with the ready list filled by one refill.
  void LoadReady(TestRandom& random, int count) {
    ServePages({{"1", JsonReply(PageJson(1, count, ""))}});
    PutInCache(1, count);
    random.loadPaperList();
    // The files were written before this refill, so it finds the papers in the cache; the load has
    // already put all count papers in the pool.
    random.preDownload();
  }
  struct Taken {
    bool ok;
    std::string id, url, path;
    bool video, voiced;
  };
  static Taken Next(VeskWallPaperBase& strategy) {
    // Outputs start as "-" so a test can tell whether a failing call wrote them.
    Taken t{false, "-", "-", "-", false, false};
    t.ok = strategy.getNextPaperInfo(t.id, t.url, t.path, t.video, t.voiced);
    return t;
  }
};

TEST_F(Catalogue, LoadTable) {
  // hasMore true, and per the 64-bit case the number 1e19, leads to the next page. False, absent
  // or a string ends the load, so page 2 of the "pageInfo without hasMore" and "no pageInfo" cases
  // is never requested.
  const std::string more = "{\"hasMore\":true}";
  const std::string last = "{\"hasMore\":false}";
  // In "wrong types" only papers 1 and 5 count. The string id, the numeric url, the bare 7, null
  // and the id 4.5 are skipped, and paper 5's bad flags don't reject it. hasMore "yes" isn't true,
  // so there is one request. In "ids are not taken twice" page 2 brings 2, 3 and 4, of which only
  // 4 is new, giving 4.
  struct Case {
    const char* name;
    std::map<std::string, Reply> pages;
    size_t papers;
    size_t requests;
    const char* logged;  // a line the load must log, or null
  } cases[] = {
      {"two pages",
       {{"1", JsonReply(PageJson(1, 3, more))}, {"2", JsonReply(PageJson(4, 2, last))}},
       5,
       2,
       nullptr},
      {"pageInfo without hasMore",
       {{"1", JsonReply(PageJson(1, 3, "{}"))}, {"2", JsonReply(PageJson(4, 2, last))}},
       3,
       1,
       nullptr},
      {"no pageInfo",
       {{"1", JsonReply(PageJson(1, 3, ""))}, {"2", JsonReply(PageJson(4, 2, last))}},
       3,
       1,
       nullptr},
      {"second page fails",
       {{"1", JsonReply(PageJson(1, 3, more))}, {"2", Reply::Status(500, "{}")}},
       3,
       2,
       nullptr},
      {"code not 0",
       {{"1", JsonReply("{\"code\":7,\"data\":{}}")}},
       0,
       1,
       "code != 0, code = 7, url = "},
      {"null data",
       {{"1", JsonReply("{\"code\":0,\"data\":null}")}},
       0,
       1,
       "jsonData is empty, url = "},
      {"no data", {{"1", JsonReply("{\"code\":0}")}}, 0, 1, "jsonData is empty, url = "},
      {"data not an object",
       {{"1", JsonReply("{\"code\":0,\"data\":[1,2]}")}},
       0,
       1,
       "jsonData is empty, url = "},
      {"invalid JSON", {{"1", JsonReply("{\"code\":0,\"data\":")}}, 0, 1, nullptr},
      {"not an object", {{"1", JsonReply("[1,2,3]")}}, 0, 1, nullptr},
      {"HTTP 500", {{"1", Reply::Status(500, PageJson(1, 3, last))}}, 0, 1, nullptr},
      {"empty body", {{"1", JsonReply("")}}, 0, 1, nullptr},
      {"wrong types",
       {{"1",
         JsonReply("{\"code\":\"0\",\"data\":{\"wallpaper\":[" + PaperJson(1, "https://h/1.jpg") +
                   ",{\"id\":\"2\",\"url\":\"https://h/2.jpg\"},{\"id\":3,\"url\":33},7,null,"
                   "{\"id\":4.5,\"url\":\"https://h/4.jpg\"},{\"id\":5,\"url\":\"https://h/5.jpg\","
                   "\"voiced\":\"yes\",\"wallpaperType\":\"video\"}],\"pageInfo\":{\"hasMore\":"
                   "\"yes\"}}}")}},
       2,
       1,
       nullptr},
      {"wallpaper not an array",
       {{"1",
         JsonReply(
             "{\"code\":0,\"data\":{\"wallpaper\":{\"id\":1},\"pageInfo\":{\"hasMore\":true}}}")}},
       0,
       1,
       "page adds no new paper"},
      {"repeated page stops",
       {{"1", JsonReply(PageJson(1, 3, more))},
        {"2", JsonReply(PageJson(1, 3, more))},
        {"3", JsonReply(PageJson(7, 3, last))}},
       3,
       2,
       "page adds no new paper"},
      {"flags given as numbers past 64 bits",
       {{"1", JsonReply("{\"code\":0,\"data\":{\"wallpaper\":[{\"id\":1,\"url\":\"https://h/1.jpg\","
                        "\"voiced\":18446744073709551615}],\"pageInfo\":{\"hasMore\":1e19}}}")},
        {"2", JsonReply(PageJson(2, 1, last))}},
       2,
       2,
       nullptr},
      {"ids are not taken twice",
       {{"1", JsonReply(PageJson(1, 3, more))}, {"2", JsonReply(PageJson(2, 3, last))}},
       4,
       2,
       nullptr},
      {"addresses that are not printable ASCII",
       {{"1", JsonReply("{\"code\":0,\"data\":{\"wallpaper\":[" + PaperJson(1, "https://h/1.jpg") +
                            "," + PaperJson(2, "https://h/2\\u00a0.jpg") + "," +
                            PaperJson(3, "https://h/3 .jpg") + "," +
                            PaperJson(4, "https://h/\\u0085.jpg") + "]}}")}},
       1,
       1,
       "paper 2 skipped: its url is not a clean web address"},
  };
  // Each case gets a cleared request log, its own pages and a fresh TestRandom; the log mark
  // limits the search to this case's lines.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server().ClearRequests();
    ServePages(c.pages);
    const size_t mark = vesk_test::LogMark();
    TestRandom random;
    random.loadPaperList();
    EXPECT_EQ(random.catalogueSize(), c.papers);
    // Right after a load every catalogue paper is still in the pool.
    EXPECT_EQ(random.poolSize(), c.papers);
    EXPECT_EQ(Server().RequestCount(kListPath), c.requests);
    const std::string log = vesk_test::LogSince(mark);
    // The start line is expected in every case, including those whose answer is rejected.
    EXPECT_NE(log.find("start load paper list, url = https://127.0.0.1:"), std::string::npos);
    if (c.logged) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
  }
}

TEST_F(Catalogue, WrongTypesReadAsMissing) {
  // There is no code field here, yet both papers load. Paper 5's string voiced and wallpaperType
  // count as missing, so it is neither video nor voiced. Paper 6's voiced 1 and type 2 make it
  // both.
  ServePages({{"1", JsonReply("{\"data\":{\"wallpaper\":[{\"id\":5,\"url\":\"https://h/5.jpg\","
                              "\"voiced\":\"yes\",\"wallpaperType\":\"video\"},{\"id\":6,\"url\":"
                              "\"https://h/6.mp4\",\"voiced\":1,\"wallpaperType\":2}]}}")}});
  TestRandom random;
  random.loadPaperList();
  ASSERT_EQ(random.catalogueSize(), 2u);
  // Files are placed after the load and before preDownload, so the refill finds both in the cache.
  WriteFile(CacheRoot() + "5.jpg", "x");
  WriteFile(CacheRoot() + "6.mp4", "x");
  random.preDownload();
  std::map<std::string, std::pair<bool, bool>> seen;  // id -> video, voiced
  // Take order is random, so results are keyed by id.
  for (int i = 0; i < 2; ++i) {
    auto t = Next(random);
    ASSERT_TRUE(t.ok);
    seen[t.id] = {t.video, t.voiced};
  }
  EXPECT_EQ(seen["5"], std::make_pair(false, false));
  EXPECT_EQ(seen["6"], std::make_pair(true, true));
}

TEST_F(Catalogue, PagingIsBounded) {
  Server().SetHandler(kListPath, [](const test_server::Request& request) {
    const int page = std::stoi(request.Param("pageNo"));
    // Page n returns ids 100n and 100n+1 and always says more, so ids never repeat and only
    // kMaxPages stops the load.
    return JsonReply(PageJson(page * 100, 2, "{\"hasMore\":true}"));
  });
  TestRandom random;
  random.loadPaperList();
  EXPECT_EQ(Server().RequestCount(kListPath), static_cast<size_t>(VeskWallPaperRandom::kMaxPages));
  EXPECT_EQ(random.catalogueSize(), static_cast<size_t>(2 * VeskWallPaperRandom::kMaxPages));
}

TEST_F(Catalogue, PapersAreBounded) {
  // Page 1 alone carries 300 papers past the cap; the catalogue is expected cut to kMaxPapers with
  // page 2 never requested.
  const int overfull = VeskWallPaperRandom::kMaxPapers + 300;
  ServePages({{"1", JsonReply(PageJson(1, overfull, "{\"hasMore\":true}"))},
              {"2", JsonReply(PageJson(overfull + 1, 5, "{\"hasMore\":false}"))}});
  TestRandom random;
  random.loadPaperList();
  EXPECT_EQ(random.catalogueSize(), static_cast<size_t>(VeskWallPaperRandom::kMaxPapers));
  EXPECT_EQ(Server().RequestCount(kListPath), 1u);
}

TEST_F(Catalogue, QueryKeys) {
  // An empty playwpId is expected to send an empty wallpaperId with useRankList 1; any other id
  // goes out as wallpaperId with useRankList 0.
  struct Case {
    std::string playwpId;
    std::string wallpaperId;
    std::string useRankList;
  } cases[] = {{"", "", "1"},
               {"4321", "4321", "0"},
               // Long enough to fill any fixed buffer: the keys after it still come.
               {std::string(400, '7'), std::string(400, '7'), "0"}};
  for (const Case& c : cases) {
    // Traced by length, since the 400-character id would swamp the output.
    SCOPED_TRACE(c.playwpId.size());
    Server().ClearRequests();
    SetReg(u"playwpId", c.playwpId);
    ServePages({{"1", JsonReply(PageJson(1, 1, "{\"hasMore\":true}"))},
                {"2", JsonReply(PageJson(2, 1, "{\"hasMore\":false}"))}});
    TestRandom random;
    random.loadPaperList();
    const auto requests = Server().Requests(kListPath);
    ASSERT_EQ(requests.size(), 2u);
    for (size_t i = 0; i < requests.size(); ++i) {
      const test_server::Request& r = requests[i];
      EXPECT_TRUE(r.tls);
      EXPECT_EQ(r.method, "GET");
      // rfind at position 0 is a prefix test: the query must begin with wallpaperId, then
      // pageSize=20, then pageNo, in that order.
      EXPECT_EQ(r.query.rfind("wallpaperId=" + c.wallpaperId + "&pageSize=20&pageNo=", 0), 0u)
          << r.query;
      EXPECT_EQ(r.Param("pageNo"), std::to_string(i + 1));
      EXPECT_EQ(r.Param("useRankList"), c.useRankList);
      EXPECT_EQ(r.Param("screenSaver"), "1");
      EXPECT_EQ(r.Param("src"), "vesk");
      EXPECT_EQ(r.Param("osType"), "pcclient");
      EXPECT_EQ(r.Param("abroad"), "0");
      // device and ticket are expected present with empty values.
      EXPECT_NE(r.query.find("&device=&ticket="), std::string::npos);
      EXPECT_EQ(r.Header("Content-Type"), "application/json");
    }
  }
  SetReg(u"playwpId", "");
}

TEST_F(Catalogue, TakesAndTheRefillRule) {
  TestRandom random;
  LoadReady(random, 5);
  ASSERT_EQ(random.readySize(), 5u);
  // Five is the ready list's limit here (eight papers give five ready in
  // RefillDropsVanishedReadyPapers), so all five move and the pool is empty.
  EXPECT_EQ(random.poolSize(), 0u);
  // Counted before the take: 5, 4, 3 ready post nothing; 2 and 1 post first.
  const int expectedRefills[] = {0, 0, 0, 1, 2};
  std::set<std::string> ids;
  for (int expected : expectedRefills) {
    const Taken t = Next(random);
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(random.refills, expected);
    EXPECT_TRUE(ids.insert(t.id).second);
    // Each path is <cache root><id>.jpg, the file PutInCache wrote.
    EXPECT_EQ(t.path, CacheRoot() + t.id + ".jpg");
    EXPECT_EQ(t.url, Server().HttpsUrl("/img/" + t.id + ".jpg"));
    EXPECT_FALSE(t.video);
    EXPECT_TRUE(t.voiced);
  }
  // Taking the last one gave the pool the whole catalogue again.
  EXPECT_EQ(random.poolSize(), 5u);
  const size_t mark = vesk_test::LogMark();
  const Taken none = Next(random);
  // With nothing ready the take fails, leaves the outputs untouched, and still posts a refill, the
  // third.
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.id, "-");
  EXPECT_EQ(random.refills, 3);
  EXPECT_NE(vesk_test::LogSince(mark).find("this has not download papers!"), std::string::npos);
  // The papers come again.
  random.preDownload();
  EXPECT_EQ(random.readySize(), 5u);
}

TEST_F(Catalogue, VanishedFilesAreSkipped) {
  TestRandom random;
  LoadReady(random, 3);
  std::string head, url, path;
  bool video = false, voiced = false;
  // Reports the current head; deleting its file makes the next take skip it.
  random.getCachePaper(head, url, path, video, voiced);
  ASSERT_EQ(path, CacheRoot() + head + ".jpg");
  fsys::DeleteFile(path);
  // The head is gone: the second comes instead.
  const Taken t = Next(random);
  ASSERT_TRUE(t.ok);
  EXPECT_NE(t.id, head);
  // Only the last is left; when its file is gone too, the call fails with its
  // values in the outputs.
  std::string lastId;
  random.getCachePaper(lastId, url, path, video, voiced);
  ASSERT_NE(lastId, t.id);
  fsys::DeleteFile(path);
  const Taken gone = Next(random);
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.id, lastId);
}

TEST_F(Catalogue, RefillDropsVanishedReadyPapers) {
  TestRandom random;
  ServePages({{"1", JsonReply(PageJson(1, 8, ""))}});
  PutInCache(1, 8);
  random.loadPaperList();
  random.preDownload();
  // Eight papers: the refill readies five and leaves three in the pool.
  ASSERT_EQ(random.readySize(), 5u);
  std::string id, url, path;
  bool video = false, voiced = false;
  random.getCachePaper(id, url, path, video, voiced);
  fsys::DeleteFile(path);
  random.preDownload();
  EXPECT_EQ(random.readySize(), 5u);
  // The vanished head is dropped and one pool paper replaces it: ready stays at 5, and the pool
  // goes from 3 to 2.
  EXPECT_EQ(random.poolSize(), 2u);
  std::string newHead;
  random.getCachePaper(newHead, url, path, video, voiced);
  EXPECT_NE(newHead, id);
}

TEST_F(Catalogue, CachePaperWithoutReadyPapers) {
  TestRandom random;
  std::string id = "-", url, path;
  bool video = false, voiced = false;
  const size_t mark = vesk_test::LogMark();
  // With an empty ready list id keeps its "-", only the log shows the miss, and there is no
  // previous paper either.
  random.getCachePaper(id, url, path, video, voiced);
  EXPECT_EQ(id, "-");
  EXPECT_NE(vesk_test::LogSince(mark).find("no paper cache"), std::string::npos);
  EXPECT_FALSE(random.getPrePaperInfo(id, url, path, video, voiced));
  EXPECT_FALSE(random.supportPrePaper());
}

TEST_F(Catalogue, PicksAreDeterministicUnderAFixedSeed) {
  ServePages({{"1", JsonReply(PageJson(1, 10, ""))}});
  PutInCache(1, 10);
  const int64_t seeds[] = {1000, 1700000000};
  for (int64_t seed : seeds) {
    SCOPED_TRACE(seed);
    TestRandom random;
    random.setSeedClock([seed] { return seed; });
    random.loadPaperList();
    std::deque<PaperInfo*> picked;
    // Four picks from ten; the loop below replays them.
    random.getRandomPapers(picked, 4);
    // Each pick reseeds with the same second, so each takes the generator's
    // first value after that seed, modulo what is left of the pool.
    unsigned state = static_cast<unsigned>(seed) * 214013u + 2531011u;
    const size_t first = (state >> 16) & 0x7fff;
    std::vector<int> pool = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(picked.size(), 4u);
    for (PaperInfo* paper : picked) {
      const size_t index = first % pool.size();
      EXPECT_EQ(paper->id, pool[index]);
      pool.erase(pool.begin() + index);
    }
    // Ten papers less four picks leaves six in the pool.
    EXPECT_EQ(random.poolSize(), 6u);
  }
}

TEST_F(Catalogue, SeedingOnThisThreadLeavesOtherThreadsAlone) {
  crt::srand(1);
  TestRandom random;
  ServePages({{"1", JsonReply(PageJson(1, 3, ""))}});
  std::thread worker([&] {
    random.loadPaperList();
    std::deque<PaperInfo*> picked;
    random.getRandomPapers(picked, 3);
  });
  worker.join();
  // The picks seeded the worker's generator only.
  EXPECT_EQ(crt::rand(), 41);
}

TEST_F(Catalogue, ProbeOrder) {
  const std::string url = "https://127.0.0.1/none/9.jpg";
  // Probe order is the root, then customer/, subscribe/ and screensaver/, and the first hit wins.
  // The last case expects failure with this url, so only a probed file of the url's own name,
  // 9.jpg, makes the task succeed.
  struct Case {
    std::vector<std::string> present;
    std::string expected;
  } cases[] = {
      {{"9.jpg", "customer/9.jpg", "subscribe/9.jpg", "screensaver/9.jpg"}, "9.jpg"},
      {{"customer/9.jpg", "subscribe/9.jpg", "screensaver/9.jpg"}, "customer/9.jpg"},
      {{"subscribe/9.jpg", "screensaver/9.jpg"}, "subscribe/9.jpg"},
      {{"screensaver/9.jpg"}, "screensaver/9.jpg"},
      {{"customer/9.png", "9.mp4"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    vesk_test::TempDir cache;
    const std::string root = cache.path() + "/";
    SetReg(u"imgCachePath", cache.path());  // without the trailing '/'
    for (const std::string& file : c.present) {
      // For a bare name rfind gives npos, npos+1 wraps to 0, and the directory made is the root
      // itself; for "customer/9.jpg" it is root+"customer/".
      fsys::MakeDirectories(root + file.substr(0, file.rfind('/') + 1));
      WriteFile(root + file, "x");
    }
    TestRandom random;
    std::string path = "untouched";
    const bool ok = random.executeTask("screensaver", "9", url, 1, path);
    EXPECT_EQ(ok, !c.expected.empty());
    // The expected path joins root and name with a '/' even though imgCachePath was given without
    // one.
    EXPECT_EQ(path, c.expected.empty() ? "untouched" : root + c.expected);
    // screensaver/ exists after every probe, found or not.
    EXPECT_TRUE(fsys::IsDirectory(root + "screensaver"));
  }
}

TEST_F(Catalogue, NoCacheRootNoTask) {
  // With an empty imgCachePath the task must fail before any download.
  SetReg(u"imgCachePath", "");
  TestRandom random;
  std::string path = "untouched";
  const size_t mark = vesk_test::LogMark();
  EXPECT_FALSE(random.executeTask("screensaver", "9", Server().HttpsUrl("/img/9.jpg"), 1, path));
  EXPECT_EQ(path, "untouched");
  EXPECT_NE(vesk_test::LogSince(mark).find(
                "can't not find wallpaper cache path, can't execute task and return"),
            std::string::npos);
  EXPECT_EQ(Server().RequestCount("/img/9.jpg"), 0u);
}

TEST_F(Catalogue, ExtensionTable) {
  const std::string jpeg = wallpaper_test::MakeJpeg(8, 8);
  struct Case {
    std::string path;  // served path, query included
    int type;
    std::string file;  // expected name in the screensaver folder
  } cases[] = {
      {"/a/img.jpg", 1, "11.jpg"},
      {"/a/img.JPEG", 1, "11.JPEG"},
      {"/a/img.webp?v=2.exe", 1, "11.webp"},
      {"/a/clip.mp4#t=1.5", 2, "11.mp4"},
      {"/a.d/file", 1, "11.jpg"},
      {"/a.d/file", 2, "11.mp4"},
      {"/a/img.exe", 1, "11.jpg"},
      {"/a/img.png.sh", 1, "11.jpg"},
      {"/a/img.png/x", 2, "11.mp4"},
      {"/get?name=x.png", 2, "11.mp4"},
      {"/a/img.", 1, "11.jpg"},
  };
  // The saved name is the id plus the url path's extension, with query and fragment ignored and
  // case kept. An extension the table rejects falls back to .jpg for type 1 and .mp4 for type 2.
  // Rejected here are exe, sh, a dot in a directory name, a bare trailing dot, or none.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    vesk_test::TempDir cache;
    SetReg(u"imgCachePath", cache.path() + "/");
    // The route drops query and fragment; when find_first_of gives npos the whole path is kept.
    const std::string served = c.path.substr(0, c.path.find_first_of("?#"));
    // Every case serves the same JPEG bytes, so only the name and contents are checked.
    Server().ServeBytes(served, jpeg, "image/jpeg");
    TestRandom random;
    std::string path;
    ASSERT_TRUE(random.executeTask("screensaver", "11", Server().HttpsUrl(c.path), c.type, path));
    EXPECT_EQ(path, cache.path() + "/screensaver/" + c.file);
    EXPECT_EQ(ReadFile(path), jpeg);
    std::vector<fsys::Entry> entries;
    fsys::ListDirectory(cache.path() + "/screensaver", &entries);
    // Exactly one entry: no second or partial file beside the saved one.
    EXPECT_EQ(entries.size(), 1u);
  }
}

TEST_F(Catalogue, FailedDownloadsLeaveNoFile) {
  const std::string png = wallpaper_test::MakePng(16, 16);
  struct Case {
    const char* name;
    std::string url;
    Reply reply;
  } cases[] = {
      {"status 500", Server().HttpsUrl("/bad/500.png"), Reply::Status(500, png)},
      {"status 404", Server().HttpsUrl("/bad/404.png"), Reply::Status(404, "missing")},
      {"cut off", Server().HttpsUrl("/bad/cut.png"), Reply::Cut(png, png.size() / 2)},
      {"not http", "file:///etc/hostname", Reply::Status(200)},
      {"ftp", "ftp://127.0.0.1/x.png", Reply::Status(200)},
      // A 2xx answer without a body is no picture.
      {"status 200, no body", Server().HttpsUrl("/bad/empty.png"), Reply::Status(200, "")},
      {"status 204", Server().HttpsUrl("/bad/204.png"), Reply::Status(204, "")},
      {"not printable ASCII", Server().HttpsUrl("/bad/a\xc2\xa0.png"), Reply::Status(200, png)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server().SetRoute(
        c.url.substr(c.url.find("/bad/") == std::string::npos ? 0 : c.url.find("/bad/")), c.reply);
    TestRandom random;
    std::string path = "untouched";
    const size_t mark = vesk_test::LogMark();
    EXPECT_FALSE(random.executeTask("screensaver", "12", c.url, 1, path));
    EXPECT_EQ(path, "untouched");
    EXPECT_NE(vesk_test::LogSince(mark).find("download failed and can't set wallpaper, id = 12"),
              std::string::npos);
    std::vector<fsys::Entry> entries;
    fsys::ListDirectory(CacheRoot() + "screensaver", &entries);
    EXPECT_TRUE(entries.empty());
    // A later probe finds nothing either.
    EXPECT_FALSE(random.executeTask("screensaver", "12", "", 1, path));
  }
}

TEST_F(Catalogue, CancelDuringASlowDownloadLeavesNoFile) {
  const std::string jpeg = wallpaper_test::MakeJpeg(64, 64);
  // A separate server keeps this stall away from the shared one, where released stalls stay
  // released.
  test_server::Server slow;
  // Sends a third of the bytes, then holds the connection.
  slow.SetRoute("/slow/13.jpg", Reply::Stalled(jpeg, jpeg.size() / 3));
  TestRandom random;
  std::atomic<bool> done{false};
  bool ok = true;
  std::string path = "untouched";
  std::thread download([&] {
    ok = random.executeTask("screensaver", "13", slow.HttpUrl("/slow/13.jpg"), 1, path);
    done = true;
  });
  // The exit flag is raised only once the download sits inside the stall, so the cancel lands
  // mid-transfer.
  ASSERT_TRUE(vesk_test::WaitUntil([&] { return slow.HasStalled("/slow/13.jpg"); }, 20000));
  Utils::m_bExiting = true;
  ASSERT_TRUE(vesk_test::WaitUntil([&] { return done.load(); }, 20000));
  download.join();
  Utils::m_bExiting = false;
  EXPECT_FALSE(ok);
  EXPECT_EQ(path, "untouched");
  std::vector<fsys::Entry> entries;
  fsys::ListDirectory(CacheRoot() + "screensaver", &entries);
  EXPECT_TRUE(entries.empty());
}

TEST_F(Catalogue, AnExistingFileIsDownloadedAgain) {
  const std::string png = wallpaper_test::MakePng(4, 4);
  Server().ServeBytes("/again.png", png, "image/png");
  TestRandom random;
  const std::string target = CacheRoot() + "again.png";
  // The stale "old" contents must give way to the new PNG, while the log still notes the file was
  // there.
  WriteFile(target, "old");
  const size_t mark = vesk_test::LogMark();
  EXPECT_TRUE(random.startDownload(Server().HttpsUrl("/again.png"), text::AnsiToWide(target)));
  EXPECT_EQ(ReadFile(target), png);
  const std::string log = vesk_test::LogSince(mark);
  EXPECT_NE(log.find("file is exist"), std::string::npos);
  EXPECT_NE(log.find("start download wallpaper, url = https://127.0.0.1:"), std::string::npos);
  // An empty url or an empty target fails, and the log line checked below is expected for them.
  EXPECT_FALSE(random.startDownload("", text::AnsiToWide(target)));
  EXPECT_FALSE(random.startDownload(Server().HttpsUrl("/again.png"), u""));
  EXPECT_NE(vesk_test::LogSince(mark).find("url or id is empty"), std::string::npos);
}

TEST_F(Catalogue, AnEmptyPoolComesBackWithABackOff) {
  // A manual clock steps the back-off exactly; only EXPECTs follow, so UseReal at the end always
  // runs.
  nbase::Clock::UseManual(nbase::TimeTicks(1000000));
  ServePages({{"1", JsonReply(PageJson(1, 3, ""))}});
  TestRandom random;
  random.loadPaperList();
  SetReg(u"imgCachePath", "");  // every download fails
  random.preDownload();
  EXPECT_EQ(random.poolSize(), 0u);
  EXPECT_EQ(random.readySize(), 0u);
  // First time: the pool is refilled at once (and used up by failing again).
  const size_t mark = vesk_test::LogMark();
  random.preDownload();
  EXPECT_NE(vesk_test::LogSince(mark).find("pool refilled"), std::string::npos);
  EXPECT_EQ(random.poolSize(), 0u);
  // Then only after the wait, which doubles while nothing succeeds.
  const int64_t waits[] = {VeskWallPaperRandom::kFirstPoolRetryMs,
                           2 * VeskWallPaperRandom::kFirstPoolRetryMs};
  for (int64_t wait : waits) {
    nbase::Clock::Advance(nbase::TimeDelta(wait - 1));
    size_t before = vesk_test::LogMark();
    random.preDownload();
    EXPECT_EQ(vesk_test::LogSince(before).find("pool refilled"), std::string::npos);
    nbase::Clock::Advance(nbase::TimeDelta(1));
    before = vesk_test::LogMark();
    random.preDownload();
    EXPECT_NE(vesk_test::LogSince(before).find("pool refilled"), std::string::npos);
  }
  // The cache is back: the next refill after the wait succeeds.
  SetReg(u"imgCachePath", CacheRoot());
  PutInCache(1, 3);
  // The waits so far were X and 2X, so the next is 4X; after it the refill runs with the files
  // back and readies all three.
  nbase::Clock::Advance(nbase::TimeDelta(4 * VeskWallPaperRandom::kFirstPoolRetryMs));
  random.preDownload();
  EXPECT_EQ(random.readySize(), 3u);
  nbase::Clock::UseReal();
}

TEST_F(Catalogue, APoolResetNeverDoublesAReadyPaper) {
  ServePages({{"1", JsonReply(PageJson(1, 6, ""))}});
  PutInCache(1, 6);
  TestRandom random;
  random.loadPaperList();
  // A refill picks its papers, then the main window takes everything ready
  // (resetting the pool) before the downloads are done.
  std::deque<PaperInfo*> inFlight;
  // Picks five of the six papers for download.
  random.fillDownloadList(inFlight);
  ASSERT_EQ(inFlight.size(), 5u);
  std::deque<PaperInfo*> first = {inFlight.front()};
  random.startPreDownloadPapers(first);
  // The only ready paper is taken, which puts all six back in the pool while four picked papers
  // still wait for download.
  ASSERT_TRUE(Next(random).ok);
  EXPECT_EQ(random.poolSize(), 6u);
  random.startPreDownloadPapers(inFlight);
  // This refill may pick papers the in-flight downloads made ready; each id must still come out
  // only once.
  random.preDownload();
  std::set<std::string> ids;
  while (random.readySize() > 0) {
    const Taken t = Next(random);
    ASSERT_TRUE(t.ok);
    EXPECT_TRUE(ids.insert(t.id).second) << t.id;
  }
  EXPECT_GE(ids.size(), 5u);
}

TEST_F(Catalogue, QuittingStopsLoadAndRefill) {
  ServePages({{"1", JsonReply(PageJson(1, 3, ""))}});
  TestRandom random;
  // Quitting before the load: not even page 1 is requested.
  Utils::m_bExiting = true;
  random.loadPaperList();
  EXPECT_EQ(Server().RequestCount(kListPath), 0u);
  Utils::m_bExiting = false;
  random.loadPaperList();
  Utils::m_bExiting = true;
  random.preDownload();
  // A refill while quitting takes nothing from the three-paper pool and marks the strategy
  // cancelled.
  EXPECT_EQ(random.poolSize(), 3u);
  EXPECT_TRUE(random.isCancelled());
}

TEST_F(Catalogue, EmptyRefillIsLoggedAndPrunesNothing) {
  TestRandom random;
  const size_t mark = vesk_test::LogMark();
  // Nothing is loaded, so the refill logs and stops without posting.
  random.preDownload();
  EXPECT_NE(vesk_test::LogSince(mark).find("get random id size is empty, not pre download papers"),
            std::string::npos);
  EXPECT_EQ(random.refills, 0);
  EXPECT_FALSE(Next(random).ok);
  // The failed take still posts one refill.
  EXPECT_EQ(random.refills, 1);
}

// The whole road against the loopback service: the manager starts the random
// strategy, thread 3 loads two pages, and the first refill downloads five
// real wallpapers (JPEG, PNG and MP4) into a temporary image cache.
TEST_F(Catalogue, ManagerFillsFiveReadyPapersFromTheService) {
  const std::string jpeg = wallpaper_test::MakeJpeg(32, 18);
  const std::string png = wallpaper_test::MakePng(32, 18);
  const std::string mp4 = wallpaper_test::MakeMp4();
  ASSERT_FALSE(mp4.empty());
  std::string page1 = "{\"code\":0,\"data\":{\"wallpaper\":[";
  std::string page2 = page1;
  std::map<int, std::string> bytes;
  // Among ids 101 to 106, multiples of 3 (102, 105) are MP4 with a ?sign=1 query, remainder 1
  // (103, 106) JPEG, and remainder 2 (101, 104) PNG. Ids 101 to 103 go on page 1, which says more;
  // the rest go on page 2, which says no more.
  for (int id = 101; id <= 106; ++id) {
    std::string path, body;
    int type = 1;
    if (id % 3 == 0) {
      path = "/media/" + std::to_string(id) + ".mp4?sign=1";
      body = mp4;
      type = 2;
      // The route omits the query that the paper's url carries.
      Server().ServeBytes("/media/" + std::to_string(id) + ".mp4", mp4, "video/mp4");
    } else if (id % 3 == 1) {
      path = "/media/" + std::to_string(id) + ".jpg";
      body = jpeg;
      Server().ServeBytes(path, jpeg, "image/jpeg");
    } else {
      path = "/media/" + std::to_string(id) + ".png";
      body = png;
      Server().ServeBytes(path, png, "image/png");
    }
    bytes[id] = body;
    std::string& page = id <= 103 ? page1 : page2;
    // A comma before every paper but the first after '['.
    if (page.back() != '[') page += ",";
    page += PaperJson(id, Server().HttpsUrl(path), type);
  }
  page1 += "],\"pageInfo\":{\"hasMore\":true}}}";
  page2 += "],\"pageInfo\":{\"hasMore\":false}}}";
  ServePages({{"1", JsonReply(page1)}, {"2", JsonReply(page2)}});

  // Refill downloads run on this thread; it is stopped once five papers are ready.
  MiscThread download(kThreadDownload, "Download Thread");
  ASSERT_TRUE(download.Start());
  const size_t mark = vesk_test::LogMark();
  std::atomic<int> loaded{-1};
  VeskWallPaperManager* manager = VeskWallPaperManager::GetInstance();
  // 0 holds only while no earlier test in this process has called init on the singleton.
  EXPECT_EQ(manager->m_nModelType, 0);
  manager->init("", "", [&](int size) { loaded = size; });
  EXPECT_EQ(manager->m_nModelType, 1);
  ASSERT_NE(manager->m_pStrategy, nullptr);
  auto* random = static_cast<VeskWallPaperRandom*>(manager->m_pStrategy);
  // The first refill is expected to ready five of the six loaded papers.
  ASSERT_TRUE(vesk_test::WaitUntil([&] { return random->readySize() == 5; }, 60000));
  download.Stop();
  // The callback reports the catalogue size, six.
  EXPECT_EQ(loaded.load(), 6);

  std::vector<fsys::Entry> entries;
  fsys::ListDirectory(CacheRoot() + "screensaver", &entries);
  EXPECT_EQ(entries.size(), 5u);
  std::string id, url, path;
  bool video = false, voiced = false;
  manager->m_pStrategy->getCachePaper(id, url, path, video, voiced);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(ReadFile(path), bytes[std::stoi(id)]);
  // Only ids that are multiples of 3 were served as MP4.
  EXPECT_EQ(video, std::stoi(id) % 3 == 0);

  const std::string log = vesk_test::LogSince(mark);
  for (const char* line :
       {"start load paper list, url = https://127.0.0.1:", "get Random paper size = 5",
        "current paper cache = ", "start download wallpaper, url = https://127.0.0.1:",
        "executeTask ret = success, id = "}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  // Prints the whole log to stdout for inspection.
  std::printf("%s", log.c_str());
}

// A second init (a main window made after the first) starts a strategy of
// its own with its own callback; the first one's work goes on unharmed.
TEST_F(Catalogue, ASecondInitStartsAFreshStrategyBesideTheFirst) {
  ServePages({{"1", JsonReply(PageJson(1, 3, ""))}});
  PutInCache(1, 3);
  MiscThread download(kThreadDownload, "Download Thread");
  ASSERT_TRUE(download.Start());
  VeskWallPaperManager* manager = VeskWallPaperManager::GetInstance();
  std::atomic<int> first{-1}, second{-1};
  manager->init("", "", [&](int size) { first = size; });
  auto* one = static_cast<VeskWallPaperRandom*>(manager->m_pStrategy);
  ASSERT_NE(one, nullptr);
  // The second init replaces m_pStrategy with a new object, yet the first one's load and refill
  // are expected to finish. Both callbacks get 3, and the first strategy keeps three ready papers.
  manager->init("", "", [&](int size) { second = size; });
  auto* two = static_cast<VeskWallPaperRandom*>(manager->m_pStrategy);
  ASSERT_NE(two, nullptr);
  EXPECT_NE(two, one);
  EXPECT_EQ(manager->m_nModelType, 1);
  ASSERT_TRUE(vesk_test::WaitUntil([&] { return second.load() >= 0; }, 60000));
  EXPECT_EQ(second.load(), 3);
  EXPECT_EQ(first.load(), 3) << "the first strategy's load ran to its end";
  ASSERT_TRUE(vesk_test::WaitUntil([&] { return two->readySize() == 3; }, 60000));
  download.Stop();
  EXPECT_EQ(one->readySize(), 3u) << "the first strategy is still there";
}

}  // namespace
