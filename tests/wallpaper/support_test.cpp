/*
 * Checks helpers the wallpaper code builds on: the per-thread crt::rand sequence, the web_support
 * URL and JSON helpers, and Utils::pruneFilesByTime with its wrapper getFileTime. The pruning
 * tests feed file times from a table, so ordering, ties and unreadable times can be set exactly.
 * Pruning keys files by millisecond, keeps the newest keys up to a limit, descends into
 * sub-folders and spares protected paths.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <thread>

#include "VeskScreenSaver/Utils.h"
#include "VeskScreenSaver/wallpaper/WebSupport.h"
#include "platform/crtrand/crtrand.h"
#include "platform/fs/fs.h"
#include "tests/support/screen_log.h"
#include "tests/wallpaper/catalogue_env.h"

namespace {

using vesk_test::TempDir;
using vesk_test::WriteFile;

TEST(CrtRand, TheRuntimesSequence) {
  crt::srand(1);
  // Seed 1 gives this fixed sequence, and reseeding with 1 starts it over.
  const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
  for (int value : expected) EXPECT_EQ(crt::rand(), value);
  crt::srand(1);
  EXPECT_EQ(crt::rand(), 41);
}

TEST(CrtRand, EachThreadHasItsOwnState) {
  crt::srand(12345);
  const int mine = crt::rand();
  crt::srand(12345);
  int fresh = -1;
  // The new thread was never seeded, so it yields the seed-1 value 41; its own srand(999) must
  // leave this thread's 12345 sequence where it was.
  std::thread other([&] {
    fresh = crt::rand();  // never seeded here: seed 1
    crt::srand(999);
    crt::rand();
  });
  other.join();
  EXPECT_EQ(fresh, 41);
  EXPECT_EQ(crt::rand(), mine);
}

TEST(WebSupport, ExtensionOfTheLastPathSegment) {
  struct Case {
    const char* url;
    const char* expected;
  } cases[] = {
      {"https://h/a/b.jpg", "jpg"},
      {"https://h/a/b.PNG", "PNG"},
      {"https://h/a/b.jpg?x=y.mp4", "jpg"},
      {"https://h/a/b?x=y.mp4", ""},
      {"https://h/a/b#frag.png", ""},
      {"https://h/a.png/b", ""},
      {"https://h.png", ""},
      {"https://h/a/b.tar.gz", ""},
      {"https://h/a/b.", ""},
      {"https://h/a/b.webp#x", "webp"},
      {"b.gif", "gif"},
      {"", ""},
      {"https://h/a/b.mp4", "mp4"},
  };
  // Only the last path segment counts, after query and fragment are cut off. The extension must be
  // in the allowed list, matched regardless of case but returned as written. A host name, a
  // trailing dot or a type outside the list gives an empty string.
  for (const Case& c : cases) {
    EXPECT_EQ(web_support::urlExtension(c.url, {"jpg", "png", "gif", "webp", "mp4"}), c.expected)
        << c.url;
  }
  EXPECT_EQ(web_support::urlExtension("https://h/a/b.mp4", {"jpg", "png"}), "");
}

TEST(WebSupport, CleanWebAddresses) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://tv.example/a?b=c", true}, {"http://tv.example", true},
      {"HTTPS://tv.example/x", true},     {"https://", false},
      {"https:///path", false},           {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},      {"ftp://tv.example/a", false},
      {"https://tv.example/a b", false},  {"https://tv.example/a\tb", false},
      {"https://tv.example/a\nb", false}, {"https://tv.example/a\x7f", false},
      {" https://tv.example/", false},    {"", false},
      {"https://tv.example/%C2%A0", true},
      {"https://tv.example/a\xc2\xa0" "b", false},  // no-break space
      {"https://tv.example/a\xc2\x85" "b", false},  // C1 control
      {"https://tv.example/\xe7\x94\xbb", false},
      {"https://tv.example/\xff", false},
  };
  // Accepted: http or https in any case, a non-empty host, and only printable ASCII without
  // spaces. Percent-encoding passes; raw UTF-8, controls, DEL, a leading space and other schemes
  // fail.
  for (const Case& c : cases) EXPECT_EQ(web_support::isCleanWebAddress(c.url), c.ok) << c.url;
}

TEST(WebSupport, TypedMembers) {
  Json::Value root;
  ASSERT_TRUE(web_support::parseObject(
      R"({"i":5,"d":7.0,"f":7.5,"big":1e20,"s":"5","b":true,"n":null,"o":{},"one":1,)"
      R"("u64":18446744073709551615,"e19":1e19,"zero":0.0})",
      &root));
  // intMember takes whole numbers that fit an int, even the double 7.0; 7.5, 1e20, 2^64-1,
  // strings, booleans and null give the default.
  EXPECT_EQ(web_support::intMember(root, "i", -1), 5);
  EXPECT_EQ(web_support::intMember(root, "d", -1), 7);
  EXPECT_EQ(web_support::intMember(root, "f", -1), -1);
  EXPECT_EQ(web_support::intMember(root, "big", -1), -1);
  EXPECT_EQ(web_support::intMember(root, "s", -1), -1);
  EXPECT_EQ(web_support::intMember(root, "b", -1), -1);
  EXPECT_EQ(web_support::intMember(root, "n", -1), -1);
  EXPECT_EQ(web_support::intMember(root, "missing", -1), -1);
  // boolMember reads true and any non-zero number as true; strings and objects give false, and 0.0
  // gives false even with a true default.
  EXPECT_TRUE(web_support::boolMember(root, "b", false));
  EXPECT_TRUE(web_support::boolMember(root, "one", false));
  EXPECT_FALSE(web_support::boolMember(root, "s", false));
  EXPECT_FALSE(web_support::boolMember(root, "o", false));
  // Whole numbers beyond the signed 64-bit range are not zero either.
  EXPECT_TRUE(web_support::boolMember(root, "u64", false));
  EXPECT_TRUE(web_support::boolMember(root, "e19", false));
  EXPECT_FALSE(web_support::boolMember(root, "zero", true));
  EXPECT_EQ(web_support::intMember(root, "u64", -1), -1);
  std::string text = "kept";
  // stringMember writes its output only for a string member and otherwise leaves it unchanged.
  EXPECT_FALSE(web_support::stringMember(root, "i", &text));
  EXPECT_FALSE(web_support::stringMember(root, "n", &text));
  EXPECT_EQ(text, "kept");
  EXPECT_TRUE(web_support::stringMember(root, "s", &text));
  EXPECT_EQ(text, "5");
  // Lookups in something that is not an object read as missing.
  EXPECT_EQ(web_support::intMember(root["i"], "x", 3), 3);
  EXPECT_FALSE(web_support::parseObject("[1]", &root));
  EXPECT_FALSE(web_support::parseObject("{\"a\":", &root));
  EXPECT_FALSE(web_support::parseObject(std::string(100000, '['), &root));
}

// Nanoseconds of a local time: yyyy-mm-dd hh:mm:ss.mmm.
int64_t LocalNs(int day, int second, int millisecond) {
  // Only day, second and millisecond vary; tm_isdst -1 lets mktime choose daylight saving. The 123
  // ns tail stays below one millisecond, so it never moves the millisecond key.
  struct tm t = {};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = day;
  t.tm_hour = 10;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t)) * 1000000000 + int64_t{millisecond} * 1000000 + 123;
}

class Pruning : public wallpaper_test::CatalogueTest {
 protected:
  // n files under folder (some in a sub-folder), file i created at times[i].
  std::vector<std::string> MakeFiles(const std::string& folder, int n) {
    std::vector<std::string> files;
    fsys::MakeDirectories(folder + "/sub");
    for (int i = 0; i < n; ++i) {
      const std::string file = folder + (i % 7 == 0 ? "/sub/" : "/") + std::to_string(i) + ".jpg";
      WriteFile(file, "x");
      files.push_back(file);
    }
    return files;
  }
  std::map<std::string, int64_t> m_times;
  // Time lookup handed to pruneFilesByTime; a path missing from m_times reads as -1, an unreadable
  // time.
  std::function<int64_t(const std::string&)> Times() {
    return [this](const std::string& path) {
      auto it = m_times.find(path);
      return it == m_times.end() ? int64_t{-1} : it->second;
    };
  }
};

TEST_F(Pruning, KeepsTheNewestAndEveryProtectedFile) {
  struct Case {
    const char* name;
    int files;
    std::vector<int> sameMillisecondAs;  // file i+1 gets the time of file i
    std::vector<int> protectedFiles;
    std::vector<int> deleted;
  } cases[] = {
      {"51 files lose the oldest", 51, {}, {}, {0}},
      {"50 files stay", 50, {}, {}, {}},
      {"the protected oldest stay", 53, {}, {0, 2}, {1, 3, 4}},
      {"equal milliseconds count once", 52, {5}, {}, {0}},
  };
  // Limit 50: 51 files lose file 0. With 53 files and 0 and 2 protected, the unprotected 1, 3 and
  // 4 go, leaving 50. When file 6 takes file 5's time plus 0.4 ms, 52 files make 51 keys, so only
  // file 0 goes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::vector<std::string> files = MakeFiles(dir.path(), c.files);
    m_times.clear();
    for (int i = 0; i < c.files; ++i) {
      // Spread over days, seconds and milliseconds so that the key's order is
      // the time's order across every field.
      m_times[files[i]] = LocalNs(1 + i / 30, i % 30, (i * 37) % 1000 / 2);
    }
    for (int i : c.sameMillisecondAs) m_times[files[i + 1]] = m_times[files[i]] + 400000;
    std::vector<std::string> keep;
    for (int i : c.protectedFiles) keep.push_back(files[i]);
    Utils::pruneFilesByTime(dir.path(), 50, keep, Times());
    for (int i = 0; i < c.files; ++i) {
      const bool shouldGo = std::find(c.deleted.begin(), c.deleted.end(), i) != c.deleted.end();
      EXPECT_EQ(fsys::Exists(files[i]), !shouldGo) << files[i];
    }
  }
}

TEST_F(Pruning, UnreadableTimesAreLoggedAndCountOnceAsTheOldest) {
  TempDir dir;
  const std::vector<std::string> files = MakeFiles(dir.path(), 4);
  m_times.clear();
  m_times[files[2]] = LocalNs(3, 0, 0);
  m_times[files[3]] = LocalNs(4, 0, 0);
  // files 0 and 1 have no time: both get key 0, only the first is entered.
  const size_t mark = vesk_test::LogMark();
  // Keys are 0 (entered once), day 3 and day 4; limit 2 removes only the key-0 entry, so three
  // files remain.
  Utils::pruneFilesByTime(dir.path(), 2, {}, Times());
  EXPECT_NE(vesk_test::LogSince(mark).find("error"), std::string::npos);
  int left = 0;
  for (const std::string& f : files) left += fsys::Exists(f) ? 1 : 0;
  EXPECT_EQ(left, 3);
  EXPECT_TRUE(fsys::Exists(files[2]));
  EXPECT_TRUE(fsys::Exists(files[3]));
}

TEST_F(Pruning, TheImageCacheFolder) {
  const std::string folder = CacheRoot() + "screensaver";
  fsys::MakeDirectories(folder + "/sub");
  const std::string file = folder + "/sub/1.jpg";
  WriteFile(file, "x");
  WriteFile(CacheRoot() + "outside.jpg", "x");
  // Protected, it stays even when nothing is to be kept; then it goes.
  Utils::GetInstance()->getFileTime(u"screensaver", 0, {folder + "/./sub/1.jpg"});
  EXPECT_TRUE(fsys::Exists(file));
  // Without a root nothing is pruned.
  SetReg(u"imgCachePath", "");
  Utils::GetInstance()->getFileTime(u"screensaver", 0);
  EXPECT_TRUE(fsys::Exists(file));
  SetReg(u"imgCachePath", m_cache.path());
  // With the root back, limit 0 removes the file under screensaver/sub, while a file in the cache
  // root itself lies outside the pruned folder.
  Utils::GetInstance()->getFileTime(u"screensaver", 0);
  EXPECT_FALSE(fsys::Exists(file));
  EXPECT_TRUE(fsys::Exists(CacheRoot() + "outside.jpg"));
}

}  // namespace
