/*
 * Drives VeskJump2Tv against the local catalogue test server. request() fetches the info JSON for
 * an id and fills a WallPaper2TvInfo; download() fetches the icon into the tv folder and copies it
 * to a second file; requestAndDownload() does both. The tests pin the request's query, the naming
 * of the icon and its copy, and the reuse of a non-empty icon already on disk. They also cover
 * pruning of the folder, the filtering of jumpUrl, and that failures leave the record and the
 * folder untouched.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "VeskScreenSaver/AppPaths.h"
#include "VeskScreenSaver/Utils.h"
#include "VeskScreenSaver/jump2Zavi/VeskJump2Tv.h"
#include "platform/fs/fs.h"
#include "platform/text/textconv.h"
#include "tests/support/screen_log.h"
#include "tests/wallpaper/catalogue_env.h"

namespace {

using test_server::Reply;
using text::Utf16ToUtf8;
using vesk_test::ReadFile;
using vesk_test::WriteFile;
using wallpaper_test::JsonReply;
using wallpaper_test::Server;

constexpr const char* kInfoPath = "/wallpaper/info";

class Jump2Tv : public wallpaper_test::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    std::error_code error;
    // Clears icons left by earlier tests so reuse, file counts and empty-folder checks start from
    // nothing; the error_code overload keeps a missing folder from throwing.
    std::filesystem::remove_all(TvDir(), error);
  }
  static std::string TvDir() { return appDataDir() + "tv/"; }
  // Wraps a data member in a code-0 envelope, the answer the tests treat as success.
  static std::string Answer(const std::string& data) {
    return "{\"code\":0,\"data\":" + data + "}";
  }
  // Every field the record takes; the image URL points back at this server, so the icon download
  // can be served and counted.
  std::string FullData(const std::string& iconPath) {
    return "{\"jumpUrl\":\"https://tv.example/play?id=1\",\"vodVideoName\":\"名\","
           "\"vodVideoImageUrl\":\"" +
           Server().HttpUrl(iconPath) +
           "\",\"vodTitle\":\"t\","
           "\"vodSubTitle\":\"st\",\"jumpUrlTitle\":\"jt\",\"lockScreenVodTitle\":\"lt\"}";
  }
};

TEST_F(Jump2Tv, RequestFillsTheRecordAndTheIconArrives) {
  const std::string png = wallpaper_test::MakePng(24, 24);
  Server().ServeBytes("/icons/a.jpg", png, "image/jpeg");
  Server().SetRoute(kInfoPath, JsonReply(Answer(FullData("/icons/a.jpg?x=1"))));
  WallPaper2TvInfo info;
  VeskJump2Tv jump;
  const size_t mark = vesk_test::LogMark();
  ASSERT_TRUE(jump.requestAndDownload(42, &info));
  EXPECT_EQ(info.id, 42);
  EXPECT_EQ(info.jumpUrl, "https://tv.example/play?id=1");
  EXPECT_EQ(info.vodVideoName, "名");
  EXPECT_EQ(info.vodTitle, "t");
  EXPECT_EQ(info.vodSubTitle, "st");
  EXPECT_EQ(info.jumpUrlTitle, "jt");
  EXPECT_EQ(info.lockScreenVodTitle, "lt");
  // The icon is named after the id plus the image URL's extension with the query dropped:
  // "/icons/a.jpg?x=1" gives 42.jpg. The copy, 42_gaosi.jpg, holds the same bytes.
  EXPECT_EQ(Utf16ToUtf8(info.iconPath), TvDir() + "42.jpg");
  EXPECT_EQ(Utf16ToUtf8(info.iconBlurPath), TvDir() + "42_gaosi.jpg");
  EXPECT_EQ(ReadFile(Utf16ToUtf8(info.iconPath)), png);
  EXPECT_EQ(ReadFile(Utf16ToUtf8(info.iconBlurPath)), png);
  const std::string log = vesk_test::LogSince(mark);
  EXPECT_NE(log.find("[VeskJump2Tv::download:"), std::string::npos);
  EXPECT_NE(log.find("start download tv icon, url = http://127.0.0.1:"), std::string::npos);
  EXPECT_NE(log.find("donwload successed!"), std::string::npos);

  // The info request goes over plain HTTP, its query starting with did= and carrying the id and
  // fixed device fields.
  const auto requests = Server().Requests(kInfoPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].tls);
  EXPECT_EQ(requests[0].Param("id"), "42");
  EXPECT_EQ(requests[0].Param("src"), "vesk");
  EXPECT_EQ(requests[0].query.rfind("did=", 0), 0u);
  EXPECT_NE(requests[0].query.find("&osType=pcclient&abroad=0&device=&ticket=&id=42"),
            std::string::npos);

  // A second time the icon is there: only the copy is made.
  std::filesystem::remove(Utf16ToUtf8(info.iconBlurPath));
  // With the request log cleared, a zero count on the icon route shows no second download; the
  // removed copy is remade from the icon on disk.
  Server().ClearRequests();
  const size_t again = vesk_test::LogMark();
  ASSERT_TRUE(jump.requestAndDownload(42, &info));
  EXPECT_EQ(Server().RequestCount("/icons/a.jpg"), 0u);
  EXPECT_EQ(ReadFile(Utf16ToUtf8(info.iconBlurPath)), png);
  EXPECT_NE(vesk_test::LogSince(again).find("tv icon is exist, don't need download!"),
            std::string::npos);
}

TEST_F(Jump2Tv, AnEmptyIconIsFetchedAgain) {
  const std::string png = wallpaper_test::MakePng(8, 8);
  Server().ServeBytes("/icons/b.png", png, "image/png");
  Server().SetRoute(kInfoPath, JsonReply(Answer(FullData("/icons/b.png"))));
  fsys::MakeDirectories(TvDir());
  // A zero-byte icon under the expected name counts as absent, so it is downloaded again and
  // overwritten.
  WriteFile(TvDir() + "7.png", "");
  WallPaper2TvInfo info;
  ASSERT_TRUE(VeskJump2Tv().requestAndDownload(7, &info));
  EXPECT_EQ(Server().RequestCount("/icons/b.png"), 1u);
  EXPECT_EQ(ReadFile(TvDir() + "7.png"), png);
}

TEST_F(Jump2Tv, TheTvFolderKeepsTheNewestIcons) {
  fsys::MakeDirectories(TvDir());
  // Older icons, each with a creation time of its own (file times move in
  // clock ticks of up to 10 ms).
  for (int i = 0; i < 105; ++i) {
    WriteFile(TvDir() + "old" + std::to_string(i) + ".png", "x");
    std::this_thread::sleep_for(std::chrono::milliseconds(12));
  }
  const std::string png = wallpaper_test::MakePng(8, 8);
  Server().ServeBytes("/icons/c.png", png, "image/png");
  Server().SetRoute(kInfoPath, JsonReply(Answer(FullData("/icons/c.png"))));
  WallPaper2TvInfo info;
  ASSERT_TRUE(VeskJump2Tv().requestAndDownload(9, &info));
  std::vector<fsys::Entry> entries;
  fsys::ListDirectory(TvDir(), &entries);
  // The icon and its copy may share a millisecond, and then count once.
  EXPECT_GE(entries.size(), 100u);
  EXPECT_LE(entries.size(), 101u);
  // 105 old files plus the icon and its copy make 107; keeping 100 removes old0 to old6, or only
  // old0 to old5 when the two new files count once, so old6 is left unchecked.
  EXPECT_FALSE(fsys::Exists(TvDir() + "old0.png"));
  EXPECT_FALSE(fsys::Exists(TvDir() + "old5.png"));
  EXPECT_TRUE(fsys::Exists(TvDir() + "old7.png"));
  EXPECT_EQ(ReadFile(TvDir() + "9.png"), png);
  EXPECT_EQ(ReadFile(TvDir() + "9_gaosi.png"), png);
}

TEST_F(Jump2Tv, IconPaths) {
  struct Case {
    std::string imageUrl;
    std::string suffix;
  } cases[] = {
      {"https://img.example/a/b/a.jpg", ".jpg"},
      {"https://img.example/a/b/a.WEBP?size=2.exe", ".WEBP"},
      {"https://img.example/a.d/icon", ".png"},
      {"https://img.example/a/icon.mp4", ".png"},
      {"https://img.example/a/icon.jpg/../../x.sh", ".png"},
      {"", ".png"},
  };
  // request() alone sets the paths. The extension is kept, in its own case, only for an allowed
  // image type in the last path segment, with the query ignored. So .WEBP survives ?size=2.exe,
  // while a bare name, .mp4, a last segment of x.sh and an empty URL all fall back to .png.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.imageUrl);
    Server().SetRoute(kInfoPath,
                      JsonReply(Answer("{\"vodVideoImageUrl\":\"" + c.imageUrl + "\"}")));
    WallPaper2TvInfo info;
    ASSERT_TRUE(VeskJump2Tv().request(3, &info));
    EXPECT_EQ(Utf16ToUtf8(info.iconPath), TvDir() + "3" + c.suffix);
    EXPECT_EQ(Utf16ToUtf8(info.iconBlurPath), TvDir() + "3_gaosi" + c.suffix);
  }
}

TEST_F(Jump2Tv, JumpUrlCheck) {
  struct Case {
    std::string json;  // the "jumpUrl" member's JSON value
    std::string expected;
  } cases[] = {
      {"\"https://tv.example/x?a=b\"", "https://tv.example/x?a=b"},
      {"\"http://tv.example/\"", "http://tv.example/"},
      {"12345", ""},
      {"null", ""},
      {"\"javascript:alert(1)\"", ""},
      {"\"file:///etc/passwd\"", ""},
      {"\"https://tv.example/a b\"", ""},
      {"\"https://tv.example/a\\nb\"", ""},
      {"\"C:\\\\Windows\\\\calc.exe\"", ""},
      // A no-break space and a C1 control: not printable ASCII.
      {"\"https://tv.example/a\\u00a0b\"", ""},
      {"\"https://tv.example/a\\u0085b\"", ""},
      {"\"https://tv.example/\\u753b\"", ""},
  };
  // A rejected jumpUrl turns empty without failing the request, as the parsed vodTitle shows;
  // non-string values, other schemes and anything beyond printable ASCII without spaces are
  // rejected.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Server().SetRoute(kInfoPath,
                      JsonReply(Answer("{\"jumpUrl\":" + c.json + ",\"vodTitle\":\"t\"}")));
    WallPaper2TvInfo info;
    ASSERT_TRUE(VeskJump2Tv().request(5, &info));
    EXPECT_EQ(info.jumpUrl, c.expected);
    EXPECT_EQ(info.vodTitle, "t");
  }
}

TEST_F(Jump2Tv, FailedRequestsLeaveTheRecordAsItWas) {
  struct Case {
    const char* name;
    Reply reply;
    const char* logged;
  } cases[] = {
      {"code 1", JsonReply("{\"code\":1,\"data\":{\"vodTitle\":\"x\"}}"),
       "code is not equal 0, code = 1"},
      {"null data", JsonReply("{\"code\":0,\"data\":null}"),
       "jsonData is empty, url = http://127.0.0.1:"},
      {"data a string", JsonReply("{\"code\":0,\"data\":\"x\"}"), "jsonData is empty, url = "},
      {"invalid JSON", JsonReply("{\"code\":0,"), "parse json failed!"},
      {"a number", JsonReply("17"), "parse json failed!"},
      {"HTTP 500", Reply::Status(500, "{\"code\":0,\"data\":{}}"), "data is empty!"},
      {"empty", JsonReply(""), "data is empty!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server().ClearRequests();
    Server().SetRoute(kInfoPath, c.reply);
    WallPaper2TvInfo info;
    info.vodTitle = "before";
    const size_t mark = vesk_test::LogMark();
    // Every failure returns false, logs its cause and leaves the record as it was: vodTitle keeps
    // "before", id stays 0 and no icon path is set.
    EXPECT_FALSE(VeskJump2Tv().requestAndDownload(9, &info));
    EXPECT_EQ(info.vodTitle, "before");
    EXPECT_EQ(info.id, 0);
    EXPECT_TRUE(info.iconPath.empty());
    const std::string log = vesk_test::LogSince(mark);
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_NE(log.find("[VeskJump2Tv::requestAndDownload:"), std::string::npos);
    EXPECT_NE(log.find("request falied!"), std::string::npos);
    // One retry.
    EXPECT_EQ(Server().RequestCount(kInfoPath), std::string(c.name) == "HTTP 500" ? 2u : 1u);
  }
}

TEST_F(Jump2Tv, AFailedOrCancelledIconLeavesNoFile) {
  const std::string png = wallpaper_test::MakePng(64, 64);
  struct Case {
    const char* name;
    Reply reply;
    bool cancel;
  } cases[] = {
      {"status 404", Reply::Status(404, png), false},
      {"cut off", Reply::Cut(png, png.size() / 2), false},
      {"cancelled", Reply::Stalled(png, png.size() / 2), true},
      // A 2xx answer without a body is no icon.
      {"status 200, no body", Reply::Status(200, ""), false},
      {"status 204", Reply::Status(204, ""), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh icon server per case, so one case's stalled route does not affect the next.
    test_server::Server icons;
    icons.SetRoute("/icons/bad.png", c.reply);
    Server().SetRoute(
        kInfoPath,
        JsonReply(Answer("{\"jumpUrl\":\"https://tv.example/play?id=1\",\"vodVideoImageUrl\":\"" +
                         icons.HttpUrl("/icons/bad.png") + "\"}")));
    WallPaper2TvInfo info;
    VeskJump2Tv jump;
    // request() must succeed first so download() has an icon URL; running download() on its own
    // thread lets the cancelled case stop it from here.
    ASSERT_TRUE(jump.request(8, &info));
    bool ok = true;
    std::thread download([&] { ok = jump.download(&info); });
    if (c.cancel) {
      // Once half the body is sent and the server stalls, the process-wide exit flag is raised for
      // download() to notice.
      ASSERT_TRUE(vesk_test::WaitUntil([&] { return icons.HasStalled("/icons/bad.png"); }, 20000));
      Utils::m_bExiting = true;
    }
    download.join();
    // Reset after the join, or every later download in this program would see the exit flag.
    Utils::m_bExiting = false;
    EXPECT_FALSE(ok);
    EXPECT_EQ(info.jumpUrl, "https://tv.example/play?id=1");
    std::vector<fsys::Entry> entries;
    fsys::ListDirectory(TvDir(), &entries);
    // No partial icon and no copy remain, whether the server failed, cut the body short or the
    // download was cancelled.
    EXPECT_TRUE(entries.empty());
  }
}

}  // namespace
