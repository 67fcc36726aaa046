/*
 * Tests LogManager: selectTarget maps an executable path to a log file name or to nothing; lines
 * from logInfo, logError and logDebug get a timestamped prefix; the main log rotates by size; the
 * folder and files are owner-only; and logFunctionName trims a compiler pretty name to a qualified
 * name. Each LogManager is given an executable path and a base folder ending in "/", and writes
 * below its logs folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "VeskScreenSaver/LogManager.h"
#include "tests/support/test_support.h"

namespace {

// The first key found anywhere in the path wins: "/opt/veskrazorov/veskscreensaver.exe" logs to
// razorov.dat, and "veskmain.exe.d/veskdesktop.exe" to veskmain.dat. Matching is case-sensitive,
// so "VeskScreenSaver.exe" logs nothing.
TEST(LogTarget, FirstKeyFoundAnywhereInThePathWins) {
  struct Case {
    const char* path;
    const char* file;  // nullptr: nothing is logged
  } cases[] = {
      {"/opt/vesk/veskscreensaver.exe", "logs/screen.dat"},
      {"/opt/vesk/砚舟屏保.scr", "logs/screen.dat"},
      {"/opt/vesk/veskmain.exe", "logs/veskmain.dat"},
      {"/opt/vesk/veskdesktop.exe", "logs/veskdesktop.dat"},
      {"/opt/vesk/veskpopup.exe", "logs/popup.dat"},
      {"/opt/veskrazorov/veskscreensaver.exe", "logs/razorov.dat"},
      {"/opt/veskmain.exe.d/veskdesktop.exe", "logs/veskmain.dat"},
      {"/opt/vesk/VeskScreenSaver.exe", nullptr},
      {"/opt/vesk/screensaver", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    auto target = LogManager::selectTarget(c.path);
    if (!c.file) {
      EXPECT_FALSE(target) << c.path;
    } else {
      ASSERT_TRUE(target) << c.path;
      EXPECT_EQ(target->file, c.file) << c.path;
    }
  }
}

TEST(LogLine, DefaultLayoutThenPrefixAndTextFlushedAtOnce) {
  vesk_test::TempDir dir;
  LogManager holder("/x/veskscreensaver.exe", dir.path() + "/");
  logInfo(&holder, __FILE__, "wWinMain", 42, "winmain start, cmdline = %s", "/s");
  logError(&holder, __FILE__, "F", 7, "json {\"a\":%d} kept", 1);
  logDebug(&holder, __FILE__, "F", 8, "%s", "debug too");

  const std::string text = vesk_test::ReadFile(dir.file("logs/screen.dat"));
  // Layout: millisecond timestamp, logger name, level, function:line, two numeric ids, then the
  // text and a newline, all on one line at the start of the file.
  std::regex first(
      R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[screen\] \[info\] \[wWinMain:42\] \[\d+\]\[\d+\] winmain start, cmdline = /s\n)");
  EXPECT_TRUE(std::regex_search(text, first)) << text;
  EXPECT_NE(text.find("[error] [F:7] "), std::string::npos);
  EXPECT_NE(text.find("json {\"a\":1} kept\n"), std::string::npos);
  EXPECT_NE(text.find("[debug] [F:8] "), std::string::npos);
  // The web log exists and stays empty.
  EXPECT_TRUE(std::filesystem::exists(dir.file("logs/web.dat")));
  EXPECT_EQ(vesk_test::ReadFile(dir.file("logs/web.dat")), "");
}

TEST(LogLine, UnknownExecutableLogsNothing) {
  vesk_test::TempDir dir;
  LogManager holder("/x/other.bin", dir.path() + "/");
  EXPECT_EQ(holder.mainLogger(), nullptr);
  logError(&holder, __FILE__, "F", 1, "%s", "dropped");
  EXPECT_FALSE(std::filesystem::exists(dir.file("logs/screen.dat")));
}

TEST(LogLine, RotatesAtFiveMebibytesKeepingThreeOlderFiles) {
  vesk_test::TempDir dir;
  LogManager holder("/x/veskscreensaver.exe", dir.path() + "/");
  const std::string chunk(64 * 1024, 'x');
  // 5 × 16 × 5 = 400 chunks of 64 KiB make 25 MiB; 16 chunks are 1 MiB, so 80 fill one 5 MiB file,
  // and five files' worth forces rotation past the three kept backups, so screen.4.dat must never
  // appear.
  for (int i = 0; i < 5 * 16 * 5; ++i) logInfo(&holder, __FILE__, "F", 1, "%s", chunk.c_str());
  for (const char* f : {"logs/screen.dat", "logs/screen.1.dat", "logs/screen.2.dat",
                        "logs/screen.3.dat"}) {
    ASSERT_TRUE(std::filesystem::exists(dir.file(f))) << f;
    EXPECT_LE(std::filesystem::file_size(dir.file(f)), 5u * 1024 * 1024) << f;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("logs/screen.4.dat")));
  // The file a rotation starts is as private as the first.
  using std::filesystem::perms;
  for (const char* f : {"logs/screen.dat", "logs/screen.1.dat", "logs/screen.3.dat"}) {
    EXPECT_EQ(std::filesystem::status(dir.file(f)).permissions(),
              perms::owner_read | perms::owner_write)
        << f;
  }
}

// Files are created 0600 and the folder 0700; a mode widened afterwards with group_read survives
// reopening and writing, so opening does not force the mode back.
TEST(LogLine, FolderAndFilesArePrivateAndAFileKeepsItsMode) {
  vesk_test::TempDir dir;
  using std::filesystem::perms;
  {
    LogManager holder("/x/veskscreensaver.exe", dir.path() + "/");
    logInfo(&holder, __FILE__, "F", 1, "%s", "did=secret");
  }
  EXPECT_EQ(std::filesystem::status(dir.file("logs")).permissions(), perms::owner_all);
  for (const char* f : {"logs/screen.dat", "logs/web.dat"}) {
    EXPECT_EQ(std::filesystem::status(dir.file(f)).permissions(),
              perms::owner_read | perms::owner_write)
        << f;
  }
  std::filesystem::permissions(dir.file("logs/screen.dat"),
                               perms::owner_read | perms::owner_write | perms::group_read);
  LogManager again("/x/veskscreensaver.exe", dir.path() + "/");
  logInfo(&again, __FILE__, "F", 1, "%s", "more");
  EXPECT_EQ(std::filesystem::status(dir.file("logs/screen.dat")).permissions(),
            perms::owner_read | perms::owner_write | perms::group_read);
}

TEST(LogFunctionName, QualifiedNameFromThePrettyName) {
  struct Case {
    const char* pretty;
    const char* name;
  } cases[] = {
      {"int wWinMain(void*, void*, const char16_t*, int)", "wWinMain"},
      {"virtual void Application::Init()", "Application::Init"},
      {"void JSDataObserver::notify(std::string, std::string)", "JSDataObserver::notify"},
      {"static Application& Application::GetInstance()", "Application::GetInstance"},
      {"std::vector<int> ns::Foo<T>::bar(int) [with T = int]", "ns::Foo<T>::bar"},
      {"void {anonymous}::f()", "{anonymous}::f"},
      {"void (anonymous namespace)::helper(int)", "helper"},
      {"Application::Init()::<lambda()>", "Application::Init"},
  };
  // Examples: the return type and parameters are dropped and "static" and "virtual" removed;
  // "[with T = int]" is cut; "(anonymous namespace)::" is stripped to "helper" while
  // "{anonymous}::" is kept; a lambda resolves to its enclosing function.
  for (const Case& c : cases) EXPECT_EQ(logFunctionName(c.pretty), c.name) << c.pretty;
}

}  // namespace
