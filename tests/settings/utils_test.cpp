/*
 * Checks the Utils helpers against a fresh SettingsEnv fixture: where the program's folders are
 * and what rights they have, removal of temporaries that ended processes left behind, creating and
 * deleting directories, breadth-first file listing, registry reads and writes, lock-screen config
 * parsing, writing the default config, launching a helper program and the worker-window search.
 * Registry values are seeded through Put. Effects are then checked on disk, because the registry
 * calls here store their values in text files such as machine.txt and user.txt under the runtime
 * and config folders.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "VeskScreenSaver/AppPaths.h"
#include "VeskScreenSaver/Constants.h"
#include "VeskScreenSaver/MiscThread.h"
#include "VeskScreenSaver/Utils.h"
#include "platform/fs/fs.h"
#include "platform/registry/registry.h"
#include "platform/text/textconv.h"
#include "tests/settings/settings_env.h"

namespace {

using registry::Hive;
using registry::View;
using text::Utf16ToUtf8;
using text::Utf8ToUtf16;
using vesk_test::ReadFile;
using vesk_test::WriteFile;

class UtilsTest : public vesk_test::SettingsEnv {
 protected:
  // Creates or opens the key in the given hive and view, then stores name=value. A failed ASSERT
  // returns from Put only, so the calling test goes on with the value missing, although it is
  // still marked as failed.
  static void Put(Hive hive, const char16_t* path, View view, const char16_t* name,
                  const char16_t* value, bool isVolatile = false) {
    registry::Handle key = nullptr;
    ASSERT_EQ(registry::CreateKey(hive, path, view, isVolatile, &key), registry::kSuccess);
    ASSERT_EQ(registry::SetValue(key, name, value), registry::kSuccess);
    registry::CloseKey(key);
  }
  // The object under test; gtest builds the fixture anew for each test, so no state carries over
  // between tests.
  Utils m_utils;
};

TEST_F(UtilsTest, FoldersAreTheProgramsOwn) {
  std::u16string dir;
  EXPECT_TRUE(m_utils.getAppDataDir(dir));
  EXPECT_EQ(Utf16ToUtf8(dir), appDataDir());
  EXPECT_EQ(Utf16ToUtf8(dir), DataDir());
  std::u16string tv;
  EXPECT_TRUE(m_utils.getTvDir(tv));
  // The tv folder is the data folder plus "tv/", so the data folder must already end with a
  // separator.
  EXPECT_EQ(tv, dir + u"tv/");
  const std::u16string exeDir = m_utils.getExeDir();
  ASSERT_FALSE(exeDir.empty());
  EXPECT_EQ(exeDir.back(), u'/');
  // The module path starts with the exe folder, which means the executable sits directly under it.
  EXPECT_EQ(m_utils.getModulePath().substr(0, exeDir.size()), exeDir);
  // The length 7 covers the two leading characters, the embedded NUL and "tail"; the conversion
  // stops at the NUL, so only the two characters come out.
  EXPECT_EQ(Utils::wideToAnsi(std::u16string(u"砚舟\0tail", 7)), "砚舟");
}

TEST_F(UtilsTest, DataFolderIsPrivate) {
  std::u16string dir;
  ASSERT_TRUE(m_utils.getAppDataDir(dir));
  struct stat st {};
  ASSERT_EQ(stat(DataDir().c_str(), &st), 0);
  // Only the permission bits are compared: full rights for the owner and none for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(UtilsTest, TemporariesLeftByAKillAreRemovedAtStart) {
  // The id of a child that has already ended; temporaries tagged with it belong to no live process
  // and count as left over.
  const int child = vesk_test::EndedProcessId();
  ASSERT_GT(child, 0);
  const std::string gone = std::to_string(child);
  const std::string cache = m_root.file("cache");
  // The image cache folder is taken from imgCachePath in the 32-bit view, so seeding it points the
  // cleanup at cache.
  Put(Hive::kLocalMachine, u"Software\\VOROZUZ", View::k32, u"imgCachePath",
      Utf8ToUtf16(cache).c_str());
  const std::string folders[] = {DataDir() + "dat/", DataDir() + "config/", DataDir() + "tv/",
                                 ConfigFile(""), RuntimeFile(""), cache + "/screensaver/",
                                 cache + "/customer/"};
  for (const std::string& folder : folders) {
    WriteFile(folder + "kept.dat", "x");
    // Two temporary name patterns carry the ended id: "<name>.tmp.<id>.<n>" and
    // "<name>.part-<id>-<suffix>".
    WriteFile(folder + "desktop.dat.tmp." + gone + ".0", "x");
    WriteFile(folder + "12.jpg.part-" + gone + "-aB3dE9", "x");
  }
  m_utils.removeLeftTemporaries();
  for (const std::string& folder : folders) {
    // Only the image cache's own folder of this program is looked at.
    const bool ours = folder != cache + "/customer/";
    EXPECT_TRUE(fsys::Exists(folder + "kept.dat")) << folder;
    // EXPECT_NE against ours: in each folder the cleanup covers, both temporaries must be gone,
    // and in the customer folder they must remain; kept.dat survives everywhere.
    EXPECT_NE(fsys::Exists(folder + "desktop.dat.tmp." + gone + ".0"), ours) << folder;
    EXPECT_NE(fsys::Exists(folder + "12.jpg.part-" + gone + "-aB3dE9"), ours) << folder;
  }
}

TEST_F(UtilsTest, CreateDirectoryMakesAtMostOneMissingParent) {
  const std::string base = m_root.file("mk");
  fsys::MakeDirectories(base);
  WriteFile(base + "/file", "x");
  // Each case gives a path, the expected result and the folders that must exist afterwards. One
  // missing parent can be made but two cannot: base/b/c creates b and then c, while base/x/y/z
  // fails. An existing file or folder counts as success.
  struct Case {
    std::string path;
    bool result;
    std::vector<std::string> madeAfter;
  } cases[] = {
      {base + "/file", true, {}},
      {base, true, {}},
      {base + "/b/c/", false, {}},  // with the separator the parent is the folder itself
      {base + "/b/c", true, {base + "/b", base + "/b/c"}},
      {base + "/x/y/z", false, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utils::createDirectory(Utf8ToUtf16(c.path)), c.result) << c.path;
    for (const std::string& made : c.madeAfter) EXPECT_TRUE(fsys::IsDirectory(made)) << made;
  }
  // The failed three-level case must not leave a partly built folder behind.
  EXPECT_FALSE(fsys::Exists(base + "/x"));
}

TEST_F(UtilsTest, DeleteDirectoryMovesUndeletableFilesAndNeverFollowsLinks) {
  const std::string tree = m_root.file("db");
  const std::string outside = m_root.file("outside");
  fsys::MakeDirectories(tree + "/empty/deeper");
  fsys::MakeDirectories(tree + "/held");
  fsys::MakeDirectories(outside);
  WriteFile(tree + "/a.dmp", "x");
  WriteFile(tree + "/held/locked.dmp", "x");
  WriteFile(outside + "/precious", "x");
  symlink(outside.c_str(), (tree + "/link").c_str());
  symlink((outside + "/precious").c_str(), (tree + "/empty/filelink").c_str());
  // The filter refuses to delete any path containing "locked", so that one file cannot be removed.
  fsys::SetDeleteFilter([](const std::string& path) { return path.find("locked") == std::string::npos; });

  EXPECT_TRUE(Utils::deleteDirectory(Utf8ToUtf16(tree + "/")));
  // The filter is global, so it is reset before the checks to let later deletions behave normally.
  fsys::SetDeleteFilter(nullptr);

  // Links are removed as entries and never followed, so both the folder link and the file link
  // leave the target outside the tree intact.
  EXPECT_TRUE(fsys::Exists(outside + "/precious"));
  EXPECT_FALSE(fsys::Exists(tree + "/a.dmp"));
  EXPECT_FALSE(fsys::Exists(tree + "/link"));
  EXPECT_FALSE(fsys::Exists(tree + "/empty"));
  EXPECT_TRUE(fsys::IsDirectory(tree + "/held"));
  std::vector<fsys::Entry> left;
  ASSERT_TRUE(fsys::ListDirectory(tree + "/held", &left));
  ASSERT_EQ(left.size(), 1u);
  // The undeletable file is renamed in place to its name plus "_d_" and a hex suffix, and the
  // renamed path is added to the pending-delete list.
  EXPECT_TRUE(std::regex_match(left[0].name, std::regex("locked\\.dmp_d_[0-9a-f]+"))) << left[0].name;
  EXPECT_NE(ReadFile(fsys::PendingDeleteList()).find(tree + "/held/" + left[0].name),
            std::string::npos);
  // An empty path fails, while a folder that does not exist counts as already deleted.
  EXPECT_FALSE(Utils::deleteDirectory(u""));
  EXPECT_TRUE(Utils::deleteDirectory(Utf8ToUtf16(m_root.file("missing/"))));
}

TEST_F(UtilsTest, ListFilesBreadthFirstWithoutFollowingLinks) {
  const std::string top = m_root.file("cache");
  fsys::MakeDirectories(top + "/sub/deep");
  fsys::MakeDirectories(m_root.file("outside"));
  WriteFile(m_root.file("outside") + "/elsewhere.jpg", "x");
  WriteFile(top + "/sub/deep/c.jpg", "x");
  WriteFile(top + "/sub/b.jpg", "x");
  WriteFile(top + "/a.jpg", "x");
  symlink(m_root.file("outside").c_str(), (top + "/link").c_str());
  // Results are appended after what the vector already holds, and the return value counts only the
  // new entries: here 4, after "kept".
  std::vector<std::string> files{"kept"};
  EXPECT_EQ(Utils::listFilesByTime(top, files), 4);
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(files[0], "kept");
  // The two top-level entries may come in either order, so they are sorted before comparing. The
  // link is listed as an entry, but the file behind it is not.
  std::vector<std::string> first(files.begin() + 1, files.begin() + 3);
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<std::string>{top + "/a.jpg", top + "/link"}));
  // Breadth first: sub's file comes before sub/deep's.
  EXPECT_EQ(files[3], top + "/sub/b.jpg");
  EXPECT_EQ(files[4], top + "/sub/deep/c.jpg");
  EXPECT_EQ(Utils::listFilesByTime(m_root.file("missing"), files), 0);
}

TEST_F(UtilsTest, ReadRegTriesThe32BitViewFirst) {
  // A value absent from the 32-bit view falls through to the 64-bit view. A value present there
  // wins even when it is empty. No value in either view gives an empty string.
  struct Case {
    const char16_t* in32;
    const char16_t* in64;
    std::u16string expected;
  } cases[] = {
      {nullptr, u"/cache64", u"/cache64"},
      {u"/cache32", u"/cache64", u"/cache32"},
      {u"", u"/cache64", u""},  // an empty value in the first view still decides
      {u"/cache32", nullptr, u"/cache32"},
      {nullptr, nullptr, u""},
  };
  for (const Case& c : cases) {
    // Removing the config folder clears the values seeded by the previous case.
    std::filesystem::remove_all(m_root.file("config"));
    if (c.in32) Put(Hive::kLocalMachine, u"Software\\VOROZUZ", View::k32, u"imgCachePath", c.in32);
    if (c.in64) Put(Hive::kLocalMachine, u"Software\\VOROZUZ", View::k64, u"imgCachePath", c.in64);
    EXPECT_EQ(m_utils.readReg(u"imgCachePath"), c.expected);
  }
}

TEST_F(UtilsTest, WriteRegCreatesAMissingKeyVolatile) {
  EXPECT_TRUE(m_utils.writeReg(u"playwpId", u"1001"));
  EXPECT_TRUE(m_utils.writeReg(u"playwpVoiced", u"1"));
  EXPECT_EQ(m_utils.readReg(u"playwpId"), u"1001");
  // The missing key is created volatile, so its values land in the runtime folder's machine.txt
  // and nothing is written to the config folder.
  EXPECT_FALSE(fsys::Exists(ConfigFile("machine.txt")));
  EXPECT_NE(ReadFile(RuntimeFile("machine.txt")).find("playwpVoiced=1"), std::string::npos);

  // An existing persistent key stays where it is.
  Put(Hive::kCurrentUser, u"Control Panel\\Desktop", View::k32, u"Wallpaper", u"/a.jpg");
  // Put made Control Panel\Desktop as a persistent key, so the new values join user.txt in the
  // config folder in the order they were written.
  EXPECT_TRUE(m_utils.writeDesktopReg(u"WallpaperStyle", u"10"));
  EXPECT_TRUE(m_utils.writeDesktopReg(u"TileWallpaper", u"0"));
  const std::string user = ReadFile(ConfigFile("user.txt"));
  EXPECT_NE(user.find("WallpaperStyle=10\nTileWallpaper=0\n"), std::string::npos) << user;
  EXPECT_FALSE(fsys::Exists(RuntimeFile("user.txt")));
}

TEST_F(UtilsTest, WriteRegFailsWhenNoKeyCanBeMade) {
  // A plain file at the runtime folder's path blocks creating the volatile key, so writeReg fails
  // and nothing can be read back.
  WriteFile(m_root.file("run"), "a file where the runtime folder should be");
  EXPECT_FALSE(m_utils.writeReg(u"playwpId", u"1"));
  EXPECT_EQ(m_utils.readReg(u"playwpId"), u"");
  RegKey key;
  // Opening the absent key fails, and RegKey keeps the error status with a null handle.
  EXPECT_FALSE(key.open(Hive::kLocalMachine, u"Software\\VOROZUZ"));
  EXPECT_NE(key.m_lStatus, registry::kSuccess);
  EXPECT_EQ(key.m_hKey, nullptr);
}

TEST_F(UtilsTest, LockScreenConfigDefaultsAndCut) {
  std::u16string path, id, url;
  bool voiced = true;
  m_utils.readLockScreenConfig(path, id, url, voiced);
  // With no config file, the three strings default to "1" and voiced to false.
  EXPECT_EQ(path, u"1");
  EXPECT_EQ(id, u"1");
  EXPECT_EQ(url, u"1");
  EXPECT_FALSE(voiced);

  struct Case {
    const char* voicedText;
    bool voiced;
  } cases[] = {{"1", true}, {"2", false}, {"0", false}, {"", false}, {"01", true}};
  const std::string longPath = "/img/" + std::string(300, 'p');
  for (const Case& c : cases) {
    WriteFile(DataDir() + "config/vesk.ini", "[lockscreen]\nssPath=" + longPath +
                                                "\nssId=77\nssVoiced=" + c.voicedText + "\n");
    m_utils.readLockScreenConfig(path, id, url, voiced);
    EXPECT_EQ(voiced, c.voiced) << c.voicedText;
    // The path is cut to 259 characters, and the absent URL keeps its default of "1".
    EXPECT_EQ(Utf16ToUtf8(path), longPath.substr(0, 259));
    EXPECT_EQ(id, u"77");
    EXPECT_EQ(url, u"1");
  }
}

TEST_F(UtilsTest, DefaultConfigIsWrittenOnThreadOneOnlyWhenMissing) {
  const std::string ini = DataDir() + "config/vesk.ini";
  {
    MiscThread misc(kThreadGlobalMisc, "Global Misc Thread");
    ASSERT_TRUE(misc.Start());
    m_utils.initDefaultConfig();
    // initDefaultConfig only posts the write to the global misc thread; Stop runs what was posted
    // before the thread ends, so the file exists after the block.
    misc.Stop();  // runs what was posted first
  }
  EXPECT_EQ(ReadFile(ini), "[DataConfig]\nInterceptedPacket=0\n[LogConfig]\nUltoPlayerLogDebug=0\n");

  WriteFile(ini, "[lockscreen]\nssPath=/a.jpg\n");
  std::u16string dir;
  m_utils.getAppDataDir(dir);
  // Running the task directly against an existing file leaves its contents unchanged.
  ConfigFileTask{dir + u"config/vesk.ini", dir}.run();
  EXPECT_EQ(ReadFile(ini), "[lockscreen]\nssPath=/a.jpg\n");
}

TEST_F(UtilsTest, RunAppPassesItsTextAsOneArgument) {
  const std::string dir = m_root.file("with blanks");
  fsys::MakeDirectories(dir);
  const std::string prog = dir + "/veskupload.exe";
  // The script writes the argument count and the first argument to out.tmp and then renames it to
  // out<count>, so AwaitFile never sees a half-written file.
  WriteFile(prog,
            "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"$(dirname \"$0\")/out.tmp\" && "
            "mv \"$(dirname \"$0\")/out.tmp\" \"$(dirname \"$0\")/out$#\"\n");
  chmod(prog.c_str(), 0755);
  // Blanks, quotes, a semicolon and $(id) must all reach the program as one literal argument, with
  // no shell expansion.
  const std::string command = "act:1|params:{\"a\": \"b c\"}; $(id)";
  EXPECT_TRUE(m_utils.runApp(Utf8ToUtf16(prog), Utf8ToUtf16(command)));
  EXPECT_EQ(vesk_test::AwaitFile(dir + "/out1"), "1|" + command);
  // Empty text passes no argument at all, so the count is 0.
  EXPECT_TRUE(m_utils.runApp(Utf8ToUtf16(prog), u""));
  EXPECT_EQ(vesk_test::AwaitFile(dir + "/out0"), "0|");
  EXPECT_FALSE(m_utils.runApp(Utf8ToUtf16(dir + "/missing.exe"), u"x"));
}

TEST_F(UtilsTest, WorkerWindowSearchFindsNothingWithoutADesktop) {
  // The test environment has no desktop, so both lookups return null.
  EXPECT_EQ(Utils::findWorkerWindow(), nullptr);
  EXPECT_EQ(Utils::workerWindow(), nullptr);
}

}  // namespace
