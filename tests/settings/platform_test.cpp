/*
 * Exercises a registry API with Windows-style hives, views and status codes, as well as INI-style
 * profile reads and writes, file helpers, process spawning and the single-instance lock. The
 * Registry and Profile fixtures derive from SettingsEnv, whose SetUp points the XDG data, config
 * and runtime variables at a fresh temporary folder, so each test starts with no hive or profile
 * files. Registry tests go through the Read and Write helpers: each opens or creates a key, acts
 * on one value and closes the key, with reads using the size-then-data query. The concurrency
 * tests run eight threads of ten writes each and check that every write is kept.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/fs/fs.h"
#include "platform/instlock/instlock.h"
#include "platform/process/process.h"
#include "platform/profile/profile.h"
#include "platform/registry/registry.h"
#include "platform/text/textconv.h"
#include "tests/settings/settings_env.h"

namespace {

using registry::Hive;
using registry::View;
using vesk_test::ReadFile;
using vesk_test::WriteFile;

// Registry tests share two helpers that wrap a whole open, act and close cycle, so each check
// touches one value through the public registry calls only.
class Registry : public vesk_test::SettingsEnv {
 protected:
  // The value's text through the two-step query, or nullopt.
  static std::optional<std::u16string> Read(Hive hive, const char16_t* path, View view,
                                            const char16_t* name) {
    registry::Handle key = nullptr;
    // A failed open returns before any query, so a missing key and a missing value both read as
    // nullopt.
    if (registry::OpenKey(hive, path, view, &key) != registry::kSuccess) return std::nullopt;
    DWORD bytes = 0;
    // The first step passes a null buffer, which asks only for the size in bytes, NUL included;
    // for "3.2" that is four UTF-16 units, or 8 bytes.
    LONG rc = registry::QueryValue(key, name, nullptr, &bytes);
    // The vector has bytes / 2 + 1 zero-filled slots, so 8 bytes gives 5, one more than the value
    // needs. The text therefore ends in a NUL even if the stored data carries none.
    std::vector<char16_t> buffer(bytes / 2 + 1);
    // The second step runs only after a successful size query, and it reuses the reported byte
    // count as the buffer's capacity.
    if (rc == registry::kSuccess) rc = registry::QueryValue(key, name, buffer.data(), &bytes);
    // The key is closed on both outcomes before the status is judged, so no handle outlives the
    // call.
    registry::CloseKey(key);
    if (rc != registry::kSuccess) return std::nullopt;
    // The string is built from a NUL-terminated buffer, so construction stops at the first NUL.
    return std::u16string(buffer.data());
  }
  // Creates the key if needed and sets one string value. It returns the first failing status, or
  // kSuccess.
  static LONG Write(Hive hive, const char16_t* path, View view, bool isVolatile,
                    const char16_t* name, const std::u16string& value) {
    registry::Handle key = nullptr;
    // CreateKey also opens a key that already exists. isVolatile decides where a new key is
    // stored, as the volatile test below shows.
    LONG rc = registry::CreateKey(hive, path, view, isVolatile, &key);
    if (rc == registry::kSuccess) rc = registry::SetValue(key, name, value);
    registry::CloseKey(key);
    return rc;
  }
};

// Key paths match without case, and leading and trailing backslashes are ignored. The 32-bit and
// 64-bit views and the two hives each keep their own data.
TEST_F(Registry, ViewsAndHivesAreSeparateAndNamesIgnoreCase) {
  ASSERT_EQ(Write(Hive::kLocalMachine, u"Software\\VOROZUZ", View::k32, false, u"ver", u"3.2"),
            registry::kSuccess);
  EXPECT_EQ(Read(Hive::kLocalMachine, u"Software\\VOROZUZ", View::k32, u"ver"), u"3.2");
  // The same key, written with different case and extra separators, is read with an upper-case
  // value name and still finds the value.
  EXPECT_EQ(Read(Hive::kLocalMachine, u"\\software\\vorozuz\\", View::k32, u"VER"), u"3.2");
  // Neither the other view nor the other hive sees what was written here.
  EXPECT_EQ(Read(Hive::kLocalMachine, u"Software\\VOROZUZ", View::k64, u"ver"), std::nullopt);
  EXPECT_EQ(Read(Hive::kCurrentUser, u"Software\\VOROZUZ", View::k32, u"ver"), std::nullopt);
  // A parent of an existing key opens too; an unrelated one does not.
  registry::Handle key = nullptr;
  EXPECT_EQ(registry::OpenKey(Hive::kLocalMachine, u"Software", View::k32, &key),
            registry::kSuccess);
  registry::CloseKey(key);
  // A name that only begins like an existing component fails with kFileNotFound, and the output
  // handle is left null.
  EXPECT_EQ(registry::OpenKey(Hive::kLocalMachine, u"Software\\VORO", View::k32, &key),
            registry::kFileNotFound);
  EXPECT_EQ(key, nullptr);
}

// Each case stresses the text format: '=', '#' and '[' in names, line breaks in values, an empty
// name and non-ASCII text must all survive the hive file and read back unchanged.
TEST_F(Registry, FileIsReadableTextAndOddTextRoundTrips) {
  struct Case {
    std::u16string name;
    std::u16string value;
  } cases[] = {
      {u"plain", u"C:\\cache\\images"},
      {u"a=b", u"x=y"},
      {u"#hash", u"line1\nline2\r\n"},
      {u"[bracket]", u"100%"},
      {u"", u"default value"},
      {u"中文", u"砚舟"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Write(Hive::kLocalMachine, u"Software\\VOROZUZ", View::k32, false, c.name.c_str(),
                    c.value),
              registry::kSuccess);
  }
  // Values are read only after all writes, so each one must survive the later rewrites of the same
  // file.
  for (const Case& c : cases) {
    EXPECT_EQ(Read(Hive::kLocalMachine, u"Software\\VOROZUZ", View::k32, c.name.c_str()), c.value);
  }
  // The machine hive is a text file: a header in brackets names the view and the key path, then
  // name=value lines follow, with plain values written verbatim in UTF-8.
  const std::string file = ReadFile(ConfigFile("machine.txt"));
  EXPECT_NE(file.find("[view32:Software\\VOROZUZ]\n"), std::string::npos) << file;
  EXPECT_NE(file.find("plain=C:\\cache\\images\n"), std::string::npos) << file;
  EXPECT_NE(file.find("中文=砚舟\n"), std::string::npos) << file;
}

// Callers size their buffers by asking with a null buffer first. A buffer that is too small gets
// kMoreData and the needed size, not a truncated value.
TEST_F(Registry, TwoStepQueryReportsSizeAndShortBuffer) {
  ASSERT_EQ(Write(Hive::kCurrentUser, u"Control Panel\\Desktop", View::k32, false, u"WallpaperStyle",
                  u"10"),
            registry::kSuccess);
  registry::Handle key = nullptr;
  ASSERT_EQ(registry::OpenKey(Hive::kCurrentUser, u"Control Panel\\Desktop", View::k32, &key),
            registry::kSuccess);
  DWORD bytes = 0;
  EXPECT_EQ(registry::QueryValue(key, u"WallpaperStyle", nullptr, &bytes), registry::kSuccess);
  EXPECT_EQ(bytes, 6u);  // "10" and its NUL, in UTF-16
  char16_t small[2];
  // small holds two char16_t, which is 4 bytes, less than the 6 the value needs.
  DWORD smallBytes = sizeof(small);
  EXPECT_EQ(registry::QueryValue(key, u"WallpaperStyle", small, &smallBytes), registry::kMoreData);
  // On kMoreData, the in/out byte count is overwritten with the size actually needed.
  EXPECT_EQ(smallBytes, 6u);
  // A missing value inside an existing key reports kFileNotFound, the same code as a missing key.
  EXPECT_EQ(registry::QueryValue(key, u"missing", nullptr, &bytes), registry::kFileNotFound);
  registry::CloseKey(key);
}

// Volatile keys are kept under the runtime folder, not the config folder. A later persistent
// create of the same key keeps writing there.
TEST_F(Registry, VolatileKeysLiveUnderTheRuntimeFolderAndKeepTheirKind) {
  ASSERT_EQ(Write(Hive::kLocalMachine, u"Software\\VOROZUZ", View::k32, true, u"playwpId", u"42"),
            registry::kSuccess);
  // The volatile write must not create the persistent machine.txt at all.
  EXPECT_FALSE(fsys::Exists(ConfigFile("machine.txt")));
  EXPECT_NE(ReadFile(RuntimeFile("machine.txt")).find("playwpId=42"), std::string::npos);
  // Asking for a persistent key where a volatile one exists opens that one.
  ASSERT_EQ(Write(Hive::kLocalMachine, u"Software\\VOROZUZ", View::k32, false, u"playwpImg", u"u"),
            registry::kSuccess);
  // There is still no persistent file after the second write, because the kind the key already has
  // wins over the flag passed.
  EXPECT_FALSE(fsys::Exists(ConfigFile("machine.txt")));
  EXPECT_EQ(Read(Hive::kLocalMachine, u"Software\\VOROZUZ", View::k32, u"playwpImg"), u"u");
  // Gone with the runtime folder, as after a restart.
  std::filesystem::remove_all(m_root.file("run"));
  // With the runtime files gone, the volatile value reads as missing.
  EXPECT_EQ(Read(Hive::kLocalMachine, u"Software\\VOROZUZ", View::k32, u"playwpId"), std::nullopt);
}

// Without XDG_RUNTIME_DIR, the volatile folder falls back to a base directory. That directory must
// be a real directory owned by the current user, with no group or other permission bits.
TEST_F(Registry, RuntimeFolderWithoutEnvironmentIsPrivate) {
  unsetenv("XDG_RUNTIME_DIR");
  const std::string folder = registry::VolatileFolder();
  ASSERT_FALSE(folder.empty());
  // The part before /VOROZUZ/ is the base folder whose owner and mode are checked. If the marker
  // is not found, substr keeps the whole path.
  const std::string root = folder.substr(0, folder.find("/VOROZUZ/"));
  struct stat st;
  // lstat is used instead of stat so that a symlink at that path fails S_ISDIR rather than being
  // followed.
  ASSERT_EQ(lstat(root.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask 077 selects the group and other bits, and all of them must be clear.
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_EQ(st.st_uid, getuid());
}

// MachineGuid in the 64-bit Cryptography key is derived from the machine-id file when nothing is
// stored. A value written into the 32-bit view is returned as written.
TEST_F(Registry, MachineGuidComesFromMachineIdUnlessStored) {
  const std::string id = m_root.file("machine-id");
  // Points the lookup at a file inside the temporary root. The end of the test puts the system
  // path back.
  registry::SetMachineIdFile(id);
  const char16_t* crypto = u"Software\\Microsoft\\Cryptography";
  struct Case {
    const char* content;
    std::optional<std::u16string> guid;
  } cases[] = {
      {"3D1219C7C4C5404AAA1F6D2A48ADFDA4\n", u"3d1219c7-c4c5-404a-aa1f-6d2a48adfda4"},
      {"3d1219c7c4c5404aaa1f6d2a48adfda", std::nullopt},
      {"zz1219c7c4c5404aaa1f6d2a48adfda4", std::nullopt},
      {"", std::nullopt},
  };
  // Worked case: the 32 upper-case hex digits with a trailing newline become lower case, grouped
  // 8-4-4-4-12. Thirty-one digits, a non-hex "zz" or an empty file give nullopt.
  for (const Case& c : cases) {
    WriteFile(id, c.content);
    EXPECT_EQ(Read(Hive::kLocalMachine, crypto, View::k64, u"MachineGuid"), c.guid) << c.content;
    // MachineNewGuid in the 32-bit view is not derived for any of these file contents.
    EXPECT_EQ(Read(Hive::kLocalMachine, crypto, View::k32, u"MachineNewGuid"), std::nullopt);
  }
  WriteFile(id, "3d1219c7c4c5404aaa1f6d2a48adfda4");
  // Once MachineGuid is written into the 32-bit view, reading that view returns the stored text,
  // not a derived one.
  ASSERT_EQ(Write(Hive::kLocalMachine, crypto, View::k32, false, u"MachineGuid", u"stored"),
            registry::kSuccess);
  EXPECT_EQ(Read(Hive::kLocalMachine, crypto, View::k32, u"MachineGuid"), u"stored");
  // Restores the default source so later tests read the system file.
  registry::SetMachineIdFile("/etc/machine-id");
}

// Eighty writes to one hive from eight threads must all land, because overlapping rewrites of
// machine.txt would show up as missing names. The folder must also hold nothing but the hive file
// afterwards.
TEST_F(Registry, WritesFromManyThreadsAreAllKept) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 10; ++i) {
        // The names v0_0 through v7_9 are unique for each thread and iteration, so every value
        // lands under its own name.
        const std::u16string name = text::Utf8ToUtf16("v" + std::to_string(t) + "_" + std::to_string(i));
        // The write status is not checked here; the reads after the join decide the test.
        Write(Hive::kLocalMachine, u"Software\\VOROZUZ", View::k32, false, name.c_str(), u"x");
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) {
    for (int i = 0; i < 10; ++i) {
      const std::u16string name = text::Utf8ToUtf16("v" + std::to_string(t) + "_" + std::to_string(i));
      EXPECT_EQ(Read(Hive::kLocalMachine, u"Software\\VOROZUZ", View::k32, name.c_str()), u"x");
    }
  }
  // Nothing but the hive file is left in the folder.
  std::vector<fsys::Entry> entries;
  ASSERT_TRUE(fsys::ListDirectory(m_root.file("config") + "/VOROZUZ/registry", &entries));
  // Any temporary file that a write left behind would push this count above one.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "machine.txt");
}

TEST_F(Registry, UnwritableFolderIsAccessDenied) {
  // Root ignores permission bits, so the chmod below would not stop the write.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  ASSERT_EQ(Write(Hive::kLocalMachine, u"Software\\VOROZUZ", View::k32, false, u"a", u"1"),
            registry::kSuccess);
  // Mode 0500 removes write permission on the folder, so nothing can be created in it or renamed
  // into it.
  chmod((m_root.file("config") + "/VOROZUZ/registry").c_str(), 0500);
  EXPECT_EQ(Write(Hive::kLocalMachine, u"Software\\VOROZUZ", View::k32, false, u"a", u"2"),
            registry::kAccessDenied);
  // Write permission is restored before reading the value back.
  chmod((m_root.file("config") + "/VOROZUZ/registry").c_str(), 0700);
  // The refused write leaves the earlier value intact.
  EXPECT_EQ(Read(Hive::kLocalMachine, u"Software\\VOROZUZ", View::k32, u"a"), u"1");
}

// ---------------------------------------------------------------- profile

class Profile : public vesk_test::SettingsEnv {
 protected:
  // Each Profile test reads and writes its own vesk.ini in the temporary root.
  std::string Ini() const { return m_root.file("vesk.ini"); }
};

// The leading BOM and ';' lines are skipped, and both CRLF and LF end lines. Section and key names
// match without case, blanks around keys and values are trimmed, surrounding double quotes are
// removed, and an empty value reads as empty rather than as the default.
TEST_F(Profile, ReadsValuesOrDefaults) {
  WriteFile(Ini(),
            "\xEF\xBB\xBF; comment\n"
            "[LockScreen]\r\n"
            "  ssPath = /images/a b.jpg  \r\n"
            "ssId=\"42\"\n"
            "ssUrl=\n"
            "[lockscreen]\n"
            "ssVoiced=2\n"
            "[other]\n"
            "ssPath=elsewhere\n");
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"lockscreen", "ssPath", "/images/a b.jpg"},
      {"LOCKSCREEN", "SSPATH", "/images/a b.jpg"},
      {"lockscreen", "ssId", "42"},
      {"lockscreen", "ssUrl", ""},
      {"lockscreen", "ssVoiced", "1"},  // only the first section of a name counts
      {"lockscreen", "missing", "1"},
      {"nosection", "ssPath", "1"},
      {"other", "ssPath", "elsewhere"},
  };
  for (const Case& c : cases) {
    // 260 is the buffer size in characters, and every value here fits in it.
    EXPECT_EQ(profile::GetString(c.section, c.key, "1", 260, Ini()), c.expected)
        << c.section << "/" << c.key;
  }
  // A missing file gives the default.
  EXPECT_EQ(profile::GetString("lockscreen", "ssPath", "1", 260, m_root.file("none.ini")), "1");
}

// The buffer size counts the terminator, so at most size minus one characters come back, cut only
// between whole UTF-8 characters.
TEST_F(Profile, LongValuesAreCutToTheBufferLessOne) {
  const std::string ascii(300, 'a');
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "砚";
  WriteFile(Ini(), "[s]\nascii=" + ascii + "\nwide=" + wide + "\nshort=abc\n");
  EXPECT_EQ(profile::GetString("s", "ascii", "", 260, Ini()), std::string(259, 'a'));
  const std::string cut = profile::GetString("s", "wide", "", 260, Ini());
  // The repeated character takes three bytes, so 259 characters are 777 bytes. A cut by bytes
  // would have split a character.
  EXPECT_EQ(cut, wide.substr(0, 259 * 3));  // whole characters only
  // Size 4 holds "abc" plus the terminator, while size 3 leaves room for only two characters.
  EXPECT_EQ(profile::GetString("s", "short", "", 4, Ini()), "abc");
  EXPECT_EQ(profile::GetString("s", "short", "", 3, Ini()), "ab");
  // The default is cut the same way as a stored value.
  EXPECT_EQ(profile::GetString("s", "missing", ascii, 260, Ini()), std::string(259, 'a'));
  // Size 0 leaves no room even for a terminator and yields an empty string.
  EXPECT_EQ(profile::GetString("s", "short", "", 0, Ini()), "");
}

// GetInt reads the leading number, so "12abc" gives 12. A value without digits, or an empty one,
// gives 0. Only a missing key or a missing file gives the default, 7.
TEST_F(Profile, IntegersReadTheirLeadingNumber) {
  WriteFile(Ini(), "[s]\none=1\ntwo=2\nneg=-3\nmixed=12abc\nword=abc\nempty=\n");
  struct Case {
    const char* key;
    int expected;
  } cases[] = {{"one", 1}, {"two", 2}, {"neg", -3}, {"mixed", 12},
               {"word", 0}, {"empty", 0}, {"missing", 7}};
  for (const Case& c : cases) EXPECT_EQ(profile::GetInt("s", c.key, 7, Ini()), c.expected) << c.key;
  EXPECT_EQ(profile::GetInt("s", "one", 7, m_root.file("none.ini")), 7);
}

// New sections go at the end of the file and new keys at the end of their section. An existing key
// is replaced using the spelling given in the call, and a value with a newline, or a file in a
// missing folder, is refused.
TEST_F(Profile, WritesCreateReplaceAndKeepTheRest) {
  ASSERT_TRUE(profile::WriteString("DataConfig", "InterceptedPacket", "0", Ini()));
  ASSERT_TRUE(profile::WriteString("LogConfig", "UltoPlayerLogDebug", "0", Ini()));
  EXPECT_EQ(ReadFile(Ini()),
            "[DataConfig]\nInterceptedPacket=0\n[LogConfig]\nUltoPlayerLogDebug=0\n");
  // Section matching ignores case, so "Added" joins the existing DataConfig section instead of
  // starting a new one.
  ASSERT_TRUE(profile::WriteString("dataconfig", "Added", "x", Ini()));
  ASSERT_TRUE(profile::WriteString("LogConfig", "ULTOPLAYERLOGDEBUG", "1", Ini()));
  EXPECT_EQ(ReadFile(Ini()),
            "[DataConfig]\nInterceptedPacket=0\nAdded=x\n[LogConfig]\nULTOPLAYERLOGDEBUG=1\n");
  // A newline would split the value into two lines, so the write is refused.
  EXPECT_FALSE(profile::WriteString("s", "k", "two\nlines", Ini()));
  EXPECT_FALSE(profile::WriteString("s", "k", "v", m_root.file("no/such/folder/x.ini")));

  // This file uses CRLF, has a comment line and has a blank line between sections.
  WriteFile(Ini(), "; kept\r\n[lockscreen]\r\nssPath=old\r\n\r\n[wallpaper]\r\nperformance=1\r\n");
  ASSERT_TRUE(profile::WriteString("lockscreen", "ssPath", "new", Ini()));
  ASSERT_TRUE(profile::WriteString("lockscreen", "ssVoiced", "1", Ini()));
  // Untouched lines keep their CRLF, while rewritten and added lines end in LF. The new key
  // follows the section's last key line, ahead of the blank line.
  EXPECT_EQ(ReadFile(Ini()),
            "; kept\r\n[lockscreen]\r\nssPath=new\nssVoiced=1\n\r\n[wallpaper]\r\nperformance=1\r\n");
}

// Several keys go into the file in one replacement: a reader sees all of
// them or none, and a bad value writes nothing at all.
TEST_F(Profile, SeveralKeysAreWrittenTogetherOrNotAtAll) {
  // ssId is seeded first, so the batch has to replace an existing key as well as add new ones.
  ASSERT_TRUE(profile::WriteString("lockscreen", "ssId", "1", Ini()));
  ASSERT_TRUE(profile::WriteStrings(
      "lockscreen", {{"ssPath", "/a b/c.jpg"}, {"ssId", "2"}, {"ssUrl", "u"}, {"ssVoiced", "1"}},
      Ini()));
  EXPECT_EQ(profile::GetString("lockscreen", "ssPath", "", 260, Ini()), "/a b/c.jpg");
  EXPECT_EQ(profile::GetString("lockscreen", "ssId", "", 260, Ini()), "2");
  EXPECT_EQ(profile::GetInt("lockscreen", "ssVoiced", 0, Ini()), 1);
  const std::string before = vesk_test::ReadFile(Ini());
  // The second value ends in a newline, so the whole batch is rejected and the file keeps its
  // exact bytes.
  EXPECT_FALSE(profile::WriteStrings("lockscreen", {{"ssPath", "/x.jpg"}, {"ssId", "3\n"}}, Ini()));
  EXPECT_EQ(vesk_test::ReadFile(Ini()), before);
  // Readers on other threads never see the keys of two writes mixed.
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  // The reader counts every snapshot in which ssPath and ssId disagree about the tag. The starting
  // values match neither tag, so they never count.
  std::thread reader([&] {
    while (!done) {
      const std::string text = vesk_test::ReadFile(Ini());
      const bool a = text.find("ssPath=/a.jpg") != std::string::npos;
      const bool b = text.find("ssId=a") != std::string::npos;
      if (a != b) ++mixed;
    }
  });
  for (int i = 0; i < 200; ++i) {
    // Odd iterations write tag a and even ones write tag b, so each write flips both keys at once.
    const std::string tag = i % 2 ? "a" : "b";
    profile::WriteStrings("lockscreen", {{"ssPath", "/" + tag + ".jpg"}, {"ssId", tag}}, Ini());
  }
  done = true;
  reader.join();
  EXPECT_EQ(mixed.load(), 0);
}

// Eight threads each write ten keys into their own section of one file. Every key must be readable
// afterwards, so concurrent rewrites must not drop each other's lines.
TEST_F(Profile, WritesFromManyThreadsAreAllKept) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 10; ++i) {
        profile::WriteString("s" + std::to_string(t), "k" + std::to_string(i), "v", Ini());
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) {
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(profile::GetString("s" + std::to_string(t), "k" + std::to_string(i), "", 260, Ini()),
                "v");
    }
  }
}

// ---------------------------------------------------------------- files

class Files : public vesk_test::SettingsEnv {};

// Symlinks are listed as non-directories without being followed, listing through a link fails, and
// IsDirectory does not follow the link either. Exists still reports the link path.
TEST_F(Files, ListingNeverFollowsLinks) {
  const std::string dir = m_root.file("list");
  fsys::MakeDirectories(dir + "/real");
  fsys::MakeDirectories(m_root.file("outside"));
  // The link points at a real directory, so following it would make the entry a directory.
  symlink(m_root.file("outside").c_str(), (dir + "/link").c_str());
  WriteFile(dir + "/file", "x");
  std::vector<fsys::Entry> entries;
  ASSERT_TRUE(fsys::ListDirectory(dir, &entries));
  std::map<std::string, bool> seen;
  for (const auto& e : entries) seen[e.name] = e.isDirectory;
  EXPECT_EQ(seen, (std::map<std::string, bool>{{"real", true}, {"link", false}, {"file", false}}));
  EXPECT_FALSE(fsys::ListDirectory(dir + "/link", &entries));
  EXPECT_FALSE(fsys::IsDirectory(dir + "/link"));
  EXPECT_TRUE(fsys::Exists(dir + "/link"));
  // CreationTime is positive for an existing file and -1 for a missing path.
  EXPECT_GT(fsys::CreationTime(dir + "/file"), 0);
  EXPECT_EQ(fsys::CreationTime(dir + "/missing"), -1);
}

TEST_F(Files, AtomicWritesReplaceWholeFiles) {
  const std::string path = m_root.file("data.txt");
  ASSERT_TRUE(fsys::WriteFileAtomic(path, "first"));
  ASSERT_TRUE(fsys::WriteFileAtomic(path, "second"));
  EXPECT_EQ(ReadFile(path), "second");
  std::vector<fsys::Entry> entries;
  fsys::ListDirectory(m_root.path(), &entries);
  // A leftover temporary file would carry ".tmp." in its name.
  for (const auto& e : entries) EXPECT_EQ(e.name.find(".tmp."), std::string::npos) << e.name;
  int error = 0;
  EXPECT_FALSE(fsys::WriteFileAtomic(m_root.file("none/data.txt"), "x", &error));
  // A missing parent folder gives ENOENT through the optional error parameter; the folder is not
  // created.
  EXPECT_EQ(error, ENOENT);
  std::string data;
  EXPECT_FALSE(fsys::ReadFile(m_root.file("none.txt"), &data, &error));
  EXPECT_EQ(error, ENOENT);
  // Reading a directory fails with EISDIR.
  EXPECT_FALSE(fsys::ReadFile(m_root.path(), &data, &error));
  EXPECT_EQ(error, EISDIR);
}

// DeleteAtReboot records the path in a list file, each line holding a boot tag, a tab and the
// path. RunPendingDeletes removes files recorded during another boot, keeps entries of the current
// boot, does not remove the directory and drops lines it cannot parse.
TEST_F(Files, PendingDeletesWaitForTheNextBoot) {
  const std::string earlier = m_root.file("earlier_d_1");
  const std::string current = m_root.file("current_d_2");
  const std::string folder = m_root.file("folder_d_3");
  WriteFile(earlier, "x");
  WriteFile(current, "x");
  fsys::MakeDirectories(folder);
  ASSERT_TRUE(fsys::DeleteAtReboot(current));
  // An entry recorded during another boot, as the list keeps it.
  const std::string list = fsys::PendingDeleteList();
  // Appends two entries tagged with a boot that is not this one, plus a line with no tab.
  WriteFile(list, ReadFile(list) + "another-boot\t" + earlier + "\nanother-boot\t" + folder +
                      "\nbroken line\n");
  fsys::RunPendingDeletes();
  EXPECT_FALSE(fsys::Exists(earlier));
  // The file was recorded during this boot, so it waits for the next one.
  EXPECT_TRUE(fsys::Exists(current));
  EXPECT_TRUE(fsys::IsDirectory(folder));
  const std::string left = ReadFile(list);
  // The current-boot entry stays for the next boot, while the finished entry and the unparsable
  // line are removed.
  EXPECT_NE(left.find(current), std::string::npos);
  EXPECT_EQ(left.find(earlier), std::string::npos);
  EXPECT_EQ(left.find("broken"), std::string::npos);
}

// ---------------------------------------------------------------- processes

TEST(Process, ArgumentsArriveVerbatimWithoutAShell) {
  vesk_test::TempDir dir;
  // The script writes the argument count and first argument to "$0.tmp", then renames that to
  // "$0", so AwaitFile only sees a complete result. With -c, $0 is the first word after the script
  // and $1 is the next.
  const char* script = "printf '%s|%s' \"$#\" \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"";
  struct Case {
    std::string argument;
  } cases[] = {{"{\"act\":5, \"src\":6, \"param\":\"\"}"},
               {"a b; touch pwned; $(touch pwned2) `x` | &"},
               {"act:1|params:C:\\path with blanks\\x.dmp"}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string out = dir.file("out" + std::to_string(n++));
    // A return of 0 means the program was started, not that it finished, so the result is awaited
    // through the file.
    ASSERT_EQ(process::Spawn("/bin/sh", {"-c", script, out, c.argument}), 0);
    // The prefix "1|" confirms that exactly one argument arrived, unsplit by blanks or shell
    // metacharacters.
    EXPECT_EQ(vesk_test::AwaitFile(out), "1|" + c.argument);
  }
  // Had an argument been passed through a shell, touch would have created these files in the
  // working directory.
  EXPECT_FALSE(fsys::Exists("pwned"));
  EXPECT_FALSE(fsys::Exists("pwned2"));
  // A missing program and an empty path both report ENOENT.
  EXPECT_EQ(process::Spawn(dir.file("missing"), {}), ENOENT);
  EXPECT_EQ(process::Spawn("", {}), ENOENT);
}

// The test holds an inheritable descriptor and blocks SIGTERM, then has the child report its
// SigBlk mask and whether that descriptor number is open in it.
TEST(Process, ChildGetsNoOpenFilesAndNoBlockedSignals) {
  vesk_test::TempDir dir;
  const int fd = open(dir.file("held").c_str(), O_CREAT | O_WRONLY, 0600);  // inheritable
  ASSERT_GE(fd, 3);
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, &old);
  const std::string out = dir.file("out");
  const std::string script = "{ grep SigBlk /proc/self/status; test -e /proc/self/fd/" +
                             std::to_string(fd) + " && echo open || echo closed; } > \"$0.tmp\"" +
                             " && mv \"$0.tmp\" \"$0\"";
  const int rc = process::Spawn("/bin/sh", {"-c", script, out});
  // The old mask is restored before any assertion, so a failing check cannot leave SIGTERM blocked
  // in this thread.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(fd);
  ASSERT_EQ(rc, 0);
  // The SigBlk line must show an empty mask, and "closed" means the descriptor did not reach the
  // child.
  EXPECT_EQ(vesk_test::AwaitFile(out), "SigBlk:\t0000000000000000\nclosed\n");
}

// Run waits for the child and returns its exit status. It returns -1 when the child died by a
// signal, was killed at the timeout, or could not start, and output on stdout or stderr does not
// change the status.
TEST(Process, RunWaitsForTheExitStatusWithinItsBound) {
  struct Case {
    std::vector<std::string> args;
    int timeoutMs;
    int status;
  } cases[] = {
      {{"-c", "exit 0"}, 2000, 0},
      {{"-c", "exit 3"}, 2000, 3},
      {{"-c", "echo noise; echo more >&2; exit 7"}, 2000, 7},
      {{"-c", "kill -9 $$"}, 2000, -1},  // died by a signal
      {{"-c", "sleep 30"}, 200, -1},     // killed at the bound
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(process::Run("/bin/sh", c.args, c.timeoutMs), c.status) << c.args[1];
    // Every case must finish within five seconds, so the 30-second sleep shows that the 200 ms
    // bound ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.args[1];
  }
  EXPECT_EQ(process::Run("/nonexistent/tool", {}, 1000), -1);
}

// FindInPath skips relative PATH entries, folders named like the tool and files without execute
// permission. It returns an empty string for a name that holds a slash.
TEST(Process, FindInPathTakesOnlyAbsoluteFoldersAndExecutableFiles) {
  vesk_test::TempDir dir;
  fsys::MakeDirectories(dir.file("a"));
  fsys::MakeDirectories(dir.file("b"));
  fsys::MakeDirectories(dir.file("tool"));  // a folder of that name is skipped
  vesk_test::WriteFile(dir.file("a/tool"), "#!/bin/sh\n");  // not executable
  vesk_test::WriteFile(dir.file("b/tool"), "#!/bin/sh\n");
  chmod(dir.file("b/tool").c_str(), 0700);
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  // The search order is a relative entry, the temporary folder (whose "tool" is a folder), then a
  // (not executable), then b, which holds the only match.
  setenv("PATH", ("relative:" + dir.path() + ":" + dir.file("a") + ":" + dir.file("b")).c_str(), 1);
  EXPECT_EQ(process::FindInPath("tool"), dir.file("b/tool"));
  EXPECT_EQ(process::FindInPath("missing"), "");
  // A name with a slash is not searched for, even though b/tool exists under one of the entries.
  EXPECT_EQ(process::FindInPath("b/tool"), "");
  // Puts the saved PATH back for the tests that follow.
  setenv("PATH", saved.c_str(), 1);
}

}  // namespace

// The single-instance lock: held once per user session, free again when its
// holder lets go (or ends).
TEST(InstanceLock, ASecondHolderSeesItHeldUntilTheFirstReleasesIt) {
  vesk_test::TempDir run;
  // Points the runtime folder at a fresh temporary folder, so no other run holds these names.
  setenv("XDG_RUNTIME_DIR", run.path().c_str(), 1);
  int first = -1, second = -1;
  EXPECT_EQ(instlock::Acquire("vesk_test_instance", &first), instlock::Result::kAcquired);
  EXPECT_GE(first, 0);
  // A second Acquire of a held name, even in the same process, reports kHeld and leaves the out
  // parameter at -1.
  EXPECT_EQ(instlock::Acquire("vesk_test_instance", &second), instlock::Result::kHeld);
  EXPECT_EQ(second, -1);
  // Different names lock independently.
  EXPECT_EQ(instlock::Acquire("other_instance", &second), instlock::Result::kAcquired);
  instlock::Release(second);
  instlock::Release(first);
  // Once released, the name can be taken again.
  EXPECT_EQ(instlock::Acquire("vesk_test_instance", &second), instlock::Result::kAcquired);
  instlock::Release(second);
  // A name that climbs out of the folder, and an empty name, both give kFailed.
  EXPECT_EQ(instlock::Acquire("../escape", &second), instlock::Result::kFailed);
  EXPECT_EQ(instlock::Acquire("", &second), instlock::Result::kFailed);
  // Releasing -1, the value a held result leaves behind, must do no harm.
  instlock::Release(-1);
}

