/*
 * Tests DesktopDataStore, which keeps string values as attributes of <data> elements under a
 * <global> root in one XML file. The constructor makes the folder (0700) and an empty file (0600).
 * load parses the file; an empty file gets a bare root, while unparsable, oversized or too deeply
 * nested files are replaced by one and their bytes kept in a .bak. setValue changes the first
 * matching attribute and may save at once, and save writes pending changes over the file as
 * another process left it. The fixture opens the log before SettingsEnv moves the data folder.
 */
#include <filesystem>
#include <thread>

#include <sys/stat.h>

#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/DesktopDataStore.h"
#include "VeskScreenSaver/LogManager.h"
#include "VeskScreenSaver/StoreFile.h"
#include "VeskScreenSaver/MiscThread.h"
#include "platform/fs/fs.h"
#include "tests/settings/settings_env.h"
#include "tests/support/screen_log.h"

namespace {

using vesk_test::ReadFile;
using vesk_test::WriteFile;

const char kBom[] = "\xEF\xBB\xBF";

// Builds depth balanced elements, so depth 2 gives "<a><a></a></a>".
std::string Nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<a>";
  for (int i = 0; i < depth; ++i) text += "</a>";
  return text;
}

// Elements opened and never closed.
std::string Opened(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<a>";
  return text;
}

// Reads a sample file from the folder named by XML_FIXTURES.
std::string Fixture(const std::string& name) {
  return ReadFile(std::string(XML_FIXTURES) + "/" + name);
}

// Returns the permission bits, or 0 when stat fails, so a missing file never matches an expected
// mode.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
// Two records share key_wallpaper_path, so tests can check that only the first one is read and
// changed. key_userinfo holds escaped quotes.
const char kTwoRecords[] =
    "<global>\n"
    "    <data key_userinfo=\"{&quot;uuid&quot;:&quot;u1&quot;}\" />\n"
    "    <data key_wallpaper_path=\"/img/a.jpg\" other=\"1\" />\n"
    "    <data key_wallpaper_path=\"/img/second.jpg\" />\n"
    "</global>\n";

class Store : public vesk_test::SettingsEnv {
 protected:
  void SetUp() override {
    // The log is opened while the data folder is still the log's own.
    LogManager::instance();
    // SettingsEnv then points the XDG folders at the temporary root.
    SettingsEnv::SetUp();
  }
  std::string Path() const { return m_root.file("dat/desktop.dat"); }
  // Everything in the file's folder other than the file itself.
  std::vector<std::string> Others() const {
    std::vector<fsys::Entry> entries;
    fsys::ListDirectory(m_root.file("dat"), &entries);
    std::vector<std::string> names;
    for (const auto& e : entries) {
      if (e.name != "desktop.dat") names.push_back(e.name);
    }
    return names;
  }
};

// The constructor alone creates an empty file, and values read as their defaults until load writes
// a bare root into that file.
TEST_F(Store, MissingFolderAndFileAreMadeEmptyAndLoadGivesThemARoot) {
  DesktopDataStore store(Path());
  EXPECT_TRUE(fsys::Exists(Path()));
  EXPECT_EQ(ReadFile(Path()), "");
  EXPECT_EQ(store.getValue(StorageKey::kUserInfo, "before load"), "before load");
  store.load();
  EXPECT_EQ(ReadFile(Path()), "<global />\n");
  // No backup or temporary file is left beside the store.
  EXPECT_TRUE(Others().empty());
  store.setValue(StorageKey::kWallpaperPath, "/img/x.jpg", true);
  EXPECT_EQ(ReadFile(Path()), "<global>\n    <data key_wallpaper_path=\"/img/x.jpg\" />\n</global>\n");
}

TEST_F(Store, LoadTable) {
  struct Case {
    const char* what;
    std::optional<std::string> content;  // nullopt: no file at load time
    std::string userInfo;                // what key_userinfo reads after load
    std::optional<std::string> fileAfter;
    std::optional<std::string> backup;
  } cases[] = {
      {"missing", std::nullopt, "default", std::nullopt, std::nullopt},
      {"empty", std::string(), "default", std::string("<global />\n"), std::nullopt},
      {"unparsable", std::string("<global><data key_userinfo=\"{}\""), "default",
       std::string("<global />\n"), std::string("<global><data key_userinfo=\"{}\"")},
      {"not xml", std::string("\x01\x02 binary"), "default", std::string("<global />\n"),
       std::string("\x01\x02 binary")},
      {"valid", std::string(kTwoRecords), "{\"uuid\":\"u1\"}", std::string(kTwoRecords),
       std::nullopt},
      // Deeper than any store file is written, and deep enough to overflow
      // the parser's stack.
      {"nested too deeply", Nested(100000), "default", std::string("<global />\n"),
       Nested(100000)},
      {"nested just too deeply", "<global>" + Nested(kMaxStoreNesting) + "</global>", "default",
       std::string("<global />\n"), "<global>" + Nested(kMaxStoreNesting) + "</global>"},
      {"larger than a store file",
       "<global><data key_userinfo=\"big\"/>" +
           std::string(DesktopDataStore::kMaxFileBytes, ' ') + "</global>",
       "default", std::string("<global />\n"),
       "<global><data key_userinfo=\"big\"/>" +
           std::string(DesktopDataStore::kMaxFileBytes, ' ') + "</global>"},
      {"valid with a byte-order mark", kBom + std::string(kTwoRecords), "{\"uuid\":\"u1\"}",
       kBom + std::string(kTwoRecords), std::nullopt},
      {"valid with a declaration",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<global>\n"
       "    <data key_userinfo=\"\xC3\xA9&#x0A;&#x01;\" />\n</global>\n",
       "\xC3\xA9\n\x01",
       std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<global>\n"
                   "    <data key_userinfo=\"\xC3\xA9&#x0A;&#x01;\" />\n</global>\n"),
       std::nullopt},
      // Deep nesting that a count of the text without parsing it missed:
      // the parser's stack overflowed at every start.
      {"nesting behind an instruction", "<?x>" + Opened(200000) + "?>", "default",
       std::string("<global />\n"), "<?x>" + Opened(200000) + "?>"},
      {"nesting behind a quote", "<'>" + Opened(200000), "default", std::string("<global />\n"),
       "<'>" + Opened(200000)},
      {"nesting behind a UTF-8 lead byte", kBom + std::string("<g>\xF0<!--") + Opened(200000) + "-->",
       "default", std::string("<global />\n"),
       kBom + std::string("<g>\xF0<!--") + Opened(200000) + "-->"},
      // The parser read past the text's end.
      {"ending in a UTF-8 lead byte", Fixture("desktop_tinyxml_utf8_overread.xml"), "default",
       std::string("<global />\n"), Fixture("desktop_tinyxml_utf8_overread.xml")},
  };
  // Unparsable, non-XML, too deep and too large files come back as a bare root with the old bytes
  // in .bak. An empty file gets a root without a backup, and a missing file stays missing.
  // "<global>" plus kMaxStoreNesting levels is one level deeper than the limit, and the large case
  // adds markup to kMaxFileBytes of blanks.
  for (const Case& c : cases) {
    // Each case starts with no folder, so the constructor rebuilds it and nothing from an earlier
    // case remains.
    std::filesystem::remove_all(m_root.file("dat"));
    DesktopDataStore store(Path());
    if (c.content) {
      WriteFile(Path(), *c.content);
    } else {
      // Removes the file the constructor just made, so load sees no file at all.
      fsys::DeleteFile(Path());
    }
    store.load();
    EXPECT_EQ(store.getValue(StorageKey::kUserInfo, "default"), c.userInfo) << c.what;
    if (c.fileAfter) {
      EXPECT_EQ(ReadFile(Path()), *c.fileAfter) << c.what;
    } else {
      EXPECT_FALSE(fsys::Exists(Path())) << c.what;
    }
    if (c.backup) {
      EXPECT_EQ(ReadFile(Path() + ".bak"), *c.backup) << c.what;
    } else {
      EXPECT_FALSE(fsys::Exists(Path() + ".bak")) << c.what;
    }
    // At most one extra file, the backup, may sit beside the store.
    EXPECT_EQ(Others().size(), c.backup ? 1u : 0u) << c.what;
  }
}

TEST_F(Store, EveryValueWrittenIsReadBackAsItWas) {
  // Control characters, markup, quotes, text that looks like a character
  // reference and bytes above 127, in both kinds of file: read byte by
  // byte, and read as UTF-8 after a byte-order mark.
  const std::string bytes = "\x01\x1F\t\r\n <a href=\"x\">&amp;'\x7F&#x41;&#xyz;&#x";
  // Without a BOM the value carries bytes that are not valid UTF-8, and after a BOM it carries
  // valid UTF-8 up to a four-byte sequence.
  const std::pair<std::string, std::string> cases[] = {
      {"", bytes + "\xE9\xFF\x80"},
      {kBom, bytes + "\xC3\xA9\xF0\x9F\x98\x80"},
  };
  for (const auto& [start, value] : cases) {
    std::filesystem::remove_all(m_root.file("dat"));
    {
      DesktopDataStore store(Path());
      WriteFile(Path(), start + "<global />\n");
      store.load();
      store.setValue(StorageKey::kWallpaperPath, value, true);
    }
    DesktopDataStore again(Path());
    again.load();
    EXPECT_EQ(again.getValue(StorageKey::kWallpaperPath, "default"), value) << ReadFile(Path());
    // A clean round trip must not be judged damaged.
    EXPECT_FALSE(fsys::Exists(Path() + ".bak"));
  }
}

TEST_F(Store, AnEmptyFileIsNewNotDamaged) {
  DesktopDataStore store(Path());
  // The mark limits the log check to lines written during this load.
  const size_t mark = vesk_test::LogMark();
  store.load();
  EXPECT_EQ(ReadFile(Path()), "<global />\n");
  const std::string logged = vesk_test::LogSince(mark);
  EXPECT_EQ(logged.find("cannot parse"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("damaged"), std::string::npos) << logged;
  EXPECT_NE(logged.find("is new"), std::string::npos) << logged;
}

// When the path is a FIFO, construction, load and a saving set all return without blocking on it.
// The value is not kept, and the FIFO is neither replaced nor backed up.
TEST_F(Store, AFifoIsLeftAloneWithoutWaiting) {
  DesktopDataStore* store = nullptr;
  EXPECT_TRUE(vesk_test::ReturnsWithoutBlockingOnFifo(Path(), [&] {
    // The store is created inside the callback but lives on for the checks below, and is deleted
    // after them.
    store = new DesktopDataStore(Path());
    store->load();
    store->setValue(StorageKey::kUserInfo, "v", true);
  }));
  EXPECT_EQ(store->getValue(StorageKey::kUserInfo, "default"), "default");
  delete store;
  struct stat st {};
  // lstat confirms that the FIFO itself is still in place, not a regular file.
  ASSERT_EQ(lstat(Path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(fsys::Exists(Path() + ".bak"));
}

TEST_F(Store, OtherProcessesValuesSurviveThisProcessesWrites) {
  DesktopDataStore store(Path());
  store.load();
  // Another process of the product stores the user's record meanwhile.
  const std::string other =
      "<global>\n    <data key_userinfo=\"{&quot;uuid&quot;:&quot;u2&quot;}\" />\n</global>\n";
  WriteFile(Path(), other);
  // Nothing changed here: a window's close writes nothing.
  store.save();
  EXPECT_EQ(ReadFile(Path()), other);
  // A change here is written over the file as it is now.
  store.setValue(StorageKey::kWallpaperPath, "/img/x.jpg", true);
  // The other process's record survives, reprinted with apostrophe quoting because it holds '"',
  // and the new record follows it.
  EXPECT_EQ(ReadFile(Path()),
            "<global>\n"
            "    <data key_userinfo='{&quot;uuid&quot;:&quot;u2&quot;}' />\n"
            "    <data key_wallpaper_path=\"/img/x.jpg\" />\n"
            "</global>\n");
  // Rereading the file also refreshes this store's copy of key_userinfo.
  EXPECT_EQ(store.getValue(StorageKey::kUserInfo, ""), "{\"uuid\":\"u2\"}");
  // A value set without saving is written by the next save, and only once.
  store.setValue(StorageKey::kUserSetting, "s", false);
  WriteFile(Path(), other);
  store.save();
  EXPECT_NE(ReadFile(Path()).find("key_usersetting=\"s\""), std::string::npos);
  EXPECT_NE(ReadFile(Path()).find("u2"), std::string::npos);
  WriteFile(Path(), other);
  store.save();
  // The previous save cleared the pending change, so this save leaves the other content untouched.
  EXPECT_EQ(ReadFile(Path()), other);
}

TEST_F(Store, FolderAndFileArePrivateAndARewriteKeepsTheMode) {
  DesktopDataStore store(Path());
  EXPECT_EQ(ModeOf(m_root.file("dat")), 0700u);
  // The constructor already makes the empty file private, before any load.
  EXPECT_EQ(ModeOf(Path()), 0600u);
  store.load();
  EXPECT_EQ(ModeOf(Path()), 0600u);
  chmod(Path().c_str(), 0640);
  store.setValue(StorageKey::kUserSetting, "1", true);
  // A rewrite keeps the mode the file had, rather than resetting it to 0600.
  EXPECT_EQ(ModeOf(Path()), 0640u);
}

// When the path is a directory, load cannot read it, and later sets and saves change nothing on
// disk, not even a backup.
TEST_F(Store, ReadErrorLeavesTheFileAlone) {
  fsys::MakeDirectories(m_root.file("dat"));
  WriteFile(m_root.file("dat/inside"), "x");
  DesktopDataStore store(m_root.file("dat"));  // a folder cannot be read as a file
  store.load();
  EXPECT_EQ(store.getValue(StorageKey::kUserInfo, "default"), "default");
  store.setValue(StorageKey::kUserInfo, "v", true);
  store.save();
  EXPECT_TRUE(fsys::IsDirectory(m_root.file("dat")));
  EXPECT_EQ(ReadFile(m_root.file("dat/inside")), "x");
  EXPECT_FALSE(fsys::Exists(m_root.file("dat.bak")));
}

// getValue searches every <data> element and returns the first attribute with that exact name.
// setValue changes that first element, appends a new <data> for a key not yet present, and escapes
// markup characters.
TEST_F(Store, FirstMatchIsReadAndChanged) {
  DesktopDataStore store(Path());
  WriteFile(Path(), kTwoRecords);
  store.load();
  EXPECT_EQ(store.getValue(StorageKey::kUserInfo, ""), "{\"uuid\":\"u1\"}");
  EXPECT_EQ(store.getValue(StorageKey::kUserSetting, "none"), "none");
  EXPECT_EQ(store.getValue(StorageKey::kWallpaperPath, ""), "/img/a.jpg");
  // Any attribute name works as a key, not only the StorageKey ones.
  EXPECT_EQ(store.getValue("other", ""), "1");
  // An upper-case name misses, because names match exactly.
  EXPECT_EQ(store.getValue("KEY_USERINFO", "case"), "case");

  store.setValue(StorageKey::kWallpaperPath, "/img/<new> & \"quoted\".jpg", true);
  store.setValue(StorageKey::kUserSetting, "s", true);
  EXPECT_EQ(ReadFile(Path()),
            "<global>\n"
            // The printer quotes a value holding '"' with '\''.
            "    <data key_userinfo='{&quot;uuid&quot;:&quot;u1&quot;}' />\n"
            "    <data key_wallpaper_path='/img/&lt;new&gt; &amp; &quot;quoted&quot;.jpg' "
            "other=\"1\" />\n"
            "    <data key_wallpaper_path=\"/img/second.jpg\" />\n"
            "    <data key_usersetting=\"s\" />\n"
            "</global>\n");
  DesktopDataStore again(Path());
  again.load();
  EXPECT_EQ(again.getValue(StorageKey::kWallpaperPath, ""), "/img/<new> & \"quoted\".jpg");
  EXPECT_TRUE(Others().empty());
}

TEST_F(Store, OnlySaveWritesAndOnlyWithARoot) {
  DesktopDataStore store(Path());
  store.save();  // not loaded: no root, nothing written
  EXPECT_EQ(ReadFile(Path()), "");
  store.load();
  // Passing false changes only memory, and the next save writes it.
  store.setValue(StorageKey::kUserSetting, "1", false);
  EXPECT_EQ(ReadFile(Path()), "<global />\n");
  store.save();
  EXPECT_EQ(ReadFile(Path()), "<global>\n    <data key_usersetting=\"1\" />\n</global>\n");
  // A byte-order mark read is a byte-order mark written.
  WriteFile(Path(), kBom + std::string("<global />\n"));
  store.load();
  // A file read with a BOM is written back with one.
  store.setValue(StorageKey::kUserSetting, "2", true);
  EXPECT_EQ(ReadFile(Path()), kBom + std::string("<global>\n    <data key_usersetting=\"2\" />\n</global>\n"));
}

// setValueAsync queues each change on the misc thread. Stop runs the queued work before returning,
// so both changes ran in order and the later, saving one wins.
TEST_F(Store, AsynchronousWritesRunOnThreadOneInOrder) {
  DesktopDataStore store(Path());
  store.load();
  {
    MiscThread misc(kThreadGlobalMisc, "Global Misc Thread");
    ASSERT_TRUE(misc.Start());
    store.setValueAsync(StorageKey::kWallpaperPath, "/a.jpg", false);
    store.setValueAsync(StorageKey::kWallpaperPath, "/b.jpg", true);
    misc.Stop();
  }
  EXPECT_EQ(store.getValue(StorageKey::kWallpaperPath, ""), "/b.jpg");
  EXPECT_NE(ReadFile(Path()).find("/b.jpg"), std::string::npos);
}

// Eighty saving writes from eight threads on one store must all reach the file. A fresh store then
// reads each one back, and no temporary file may remain.
TEST_F(Store, WritesFromManyThreadsAreAllKept) {
  DesktopDataStore store(Path());
  store.load();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 10; ++i) {
        store.setValue("k" + std::to_string(t) + "_" + std::to_string(i), std::to_string(i), true);
      }
    });
  }
  for (auto& th : threads) th.join();
  DesktopDataStore again(Path());
  again.load();
  for (int t = 0; t < 8; ++t) {
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(again.getValue("k" + std::to_string(t) + "_" + std::to_string(i), ""),
                std::to_string(i));
    }
  }
  EXPECT_TRUE(Others().empty());
}

}  // namespace
