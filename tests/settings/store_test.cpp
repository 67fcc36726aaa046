#include <filesystem>
#include <thread>

#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/DesktopDataStore.h"
#include "VeskScreenSaver/MiscThread.h"
#include "platform/fs/fs.h"
#include "tests/settings/settings_env.h"

namespace {

using vesk_test::ReadFile;
using vesk_test::WriteFile;

const char kBom[] = "\xEF\xBB\xBF";
const char kTwoRecords[] =
    "<global>\n"
    "    <data key_userinfo=\"{&quot;uuid&quot;:&quot;u1&quot;}\" />\n"
    "    <data key_wallpaper_path=\"/img/a.jpg\" other=\"1\" />\n"
    "    <data key_wallpaper_path=\"/img/second.jpg\" />\n"
    "</global>\n";

class Store : public vesk_test::SettingsEnv {
 protected:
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

TEST_F(Store, MissingFolderAndFileAreMadeEmptyAndLoadGivesThemARoot) {
  DesktopDataStore store(Path());
  EXPECT_TRUE(fsys::Exists(Path()));
  EXPECT_EQ(ReadFile(Path()), "");
  EXPECT_EQ(store.getValue(StorageKey::kUserInfo, "before load"), "before load");
  store.load();
  EXPECT_EQ(ReadFile(Path()), "<global />\n");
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
      {"valid with a byte-order mark", kBom + std::string(kTwoRecords), "{\"uuid\":\"u1\"}",
       kBom + std::string(kTwoRecords), std::nullopt},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(m_root.file("dat"));
    DesktopDataStore store(Path());
    if (c.content) {
      WriteFile(Path(), *c.content);
    } else {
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
    EXPECT_EQ(Others().size(), c.backup ? 1u : 0u) << c.what;
  }
}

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

TEST_F(Store, FirstMatchIsReadAndChanged) {
  DesktopDataStore store(Path());
  WriteFile(Path(), kTwoRecords);
  store.load();
  EXPECT_EQ(store.getValue(StorageKey::kUserInfo, ""), "{\"uuid\":\"u1\"}");
  EXPECT_EQ(store.getValue(StorageKey::kUserSetting, "none"), "none");
  EXPECT_EQ(store.getValue(StorageKey::kWallpaperPath, ""), "/img/a.jpg");
  EXPECT_EQ(store.getValue("other", ""), "1");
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
  store.setValue(StorageKey::kUserSetting, "1", false);
  EXPECT_EQ(ReadFile(Path()), "<global />\n");
  store.save();
  EXPECT_EQ(ReadFile(Path()), "<global>\n    <data key_usersetting=\"1\" />\n</global>\n");
  // A byte-order mark read is a byte-order mark written.
  WriteFile(Path(), kBom + std::string("<global />\n"));
  store.load();
  store.setValue(StorageKey::kUserSetting, "2", true);
  EXPECT_EQ(ReadFile(Path()), kBom + std::string("<global>\n    <data key_usersetting=\"2\" />\n</global>\n"));
}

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
