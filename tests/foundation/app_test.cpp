/*
 * Tests the screensaver's start-up in two ways: runCmd is called in-process on a table of command
 * lines, and the built executable is run as a child with a temporary data folder and empty display
 * variables. The Executable fixture gives that environment and reads the log file at a fixed path
 * below the data folder; checks compare the order of log lines by their offsets. Signals reach the
 * child through callbacks that RunScreensaver calls with its pid, some timed by polling the log or
 * /proc.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "VeskScreenSaver/Application.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb.h"

namespace {

TEST(CommandLine, FullScreenPreviewOrRefusal) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // run is runCmd's result; preview and parent are the values left in m_bPreview and
  // m_hPreviewParent afterwards.
  struct Case {
    const char* cmd;
    bool run;
    bool preview;
    uintptr_t parent;
  } cases[] = {
      {"", true, false, 0},
      {"/s", true, false, 0},
      {"/S", true, false, 0},
      {"/c", true, false, 0},
      {"/p", true, false, 0},
      {" /p 123", true, false, 0},
      {"/P 123", true, false, 0},
      {"/p 4587", true, true, 4587},
      {"/p 123abc", true, true, 123},
      {"/p   -0", true, true, 0},
      {"/p abc", true, true, 0},
      {"/p ", false, false, 0},
      {"/p 99999999999999999999", false, false, 0},
      {"/p 4294967296", false, false, 0},
      {"/p -5", false, false, 0},
      {"/c:", false, false, 0},
      {"/c:1234", false, false, 0},
  };
  // Worked cases: "/p 4587" previews with parent 4587; "/p 123abc" keeps the leading 123; "/p abc"
  // previews with parent 0; " /p 123" and "/P 123" run without preview; "/p ", "/p -5" and "/p
  // 4294967296" (2^32) are refused, while "/p   -0" is accepted.
  for (const Case& c : cases) {
    Application app;
    // The parent is preset to 77, so a case expecting 0 shows that runCmd reset it rather than
    // leaving it as it was.
    app.m_hPreviewParent = reinterpret_cast<HWND>(uintptr_t{77});
    EXPECT_EQ(app.runCmd(c.cmd), c.run) << "'" << c.cmd << "'";
    EXPECT_EQ(app.m_bPreview, c.preview) << "'" << c.cmd << "'";
    EXPECT_EQ(reinterpret_cast<uintptr_t>(app.m_hPreviewParent), c.parent) << "'" << c.cmd << "'";
  }
}

class Executable : public ::testing::Test {
 protected:
  std::map<std::string, std::string> Env() const {
    // The child writes its log below m_data, and with both display variables empty it has no
    // display to reach.
    return {{"XDG_DATA_HOME", m_data.path()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
  }
  std::string Log() const {
    return vesk_test::ReadFile(m_data.path() + "/砚舟壁纸/VOROZUZ/logs/screen.dat");
  }
  vesk_test::TempDir m_data;
};

// "/p " with nothing after it: "strHwnd is empty" must be logged before "runcmd failed", the start
// line keeps the trailing space, and the exit code is still 0.
TEST_F(Executable, PreviewWithoutHandleEndsAfterLogging) {
  auto r = vesk_test::RunScreensaver({"/p "}, Env());
  EXPECT_EQ(r.exitCode, 0);
  const std::string log = Log();
  const size_t empty = log.find("strHwnd is empty");
  const size_t failed = log.find("runcmd failed, return");
  ASSERT_NE(empty, std::string::npos) << log;
  ASSERT_NE(failed, std::string::npos) << log;
  EXPECT_LT(empty, failed);
  EXPECT_NE(log.find("[wWinMain:"), std::string::npos);
  EXPECT_NE(log.find("winmain start, cmdline = /p \n"), std::string::npos) << log;
}

TEST_F(Executable, ConfigurationCallShowsItsMessageAndEnds) {
  auto r = vesk_test::RunScreensaver({"/c:"}, Env());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.err.find("这个屏幕保护程序没有可以设置的选项。"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("砚舟壁纸屏保"), std::string::npos) << r.err;
  EXPECT_NE(Log().find("runcmd failed, return"), std::string::npos);
}

// Under the name renamed.bin, selectTarget finds no known key in the path, so no log file is
// created at all.
TEST_F(Executable, UnderAnotherNameNothingIsLogged) {
  const std::string copy = m_data.file("renamed.bin");
  std::filesystem::copy_file(vesk_test::ScreensaverExe(), copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  auto r = vesk_test::RunScreensaver({"/p "}, Env(), 20000, nullptr, copy);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(m_data.path() + "/砚舟壁纸/VOROZUZ/logs/screen.dat"));
}

TEST_F(Executable, FullScreenRunEndsCleanlyOnTerminate) {
  // Terminate it once it runs; the UI loop ends and the shut-down completes.
  auto r = vesk_test::RunScreensaver({}, Env(), 15000, [this](int pid) {
    // Polls for up to 200 × 25 ms = 5 s until "cmd is empty" appears, then waits 100 ms more
    // before SIGTERM.
    for (int i = 0; i < 200 && Log().find("cmd is empty") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid, SIGTERM);
  });
  EXPECT_EQ(r.exitCode, 0);
  const std::string log = Log();
  const size_t start = log.find("start cleanup");
  const size_t end = log.find("cleanup end");
  ASSERT_NE(start, std::string::npos) << log;
  ASSERT_NE(end, std::string::npos) << log;
  EXPECT_LT(start, end);
  // The platform libraries' lines reach the same log with the same prefix.
  std::regex kitLine(
      R"(\] \[screen\] \[info\] \[ui::GlobalManager::Startup:\d+\] \[\d+\]\[\d+\] ui kit started, resources )");
  EXPECT_TRUE(std::regex_search(log, kitLine)) << log;
}

// The signal mask is set, so SIGTERM no longer kills outright: the earliest
// moment a signal can be asked to end the run.
bool SignalsWatched(int pid) {
  // SigBlk in /proc/<pid>/status is a hex mask of blocked signals; SIGTERM, 15 on Linux, is bit
  // 14, so a mask of 4000 hex counts as watched. A missing field yields false.
  const std::string status = vesk_test::ReadFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("SigBlk:");
  if (at == std::string::npos) return false;
  const unsigned long long blocked = std::stoull(status.substr(at + 7), nullptr, 16);
  return (blocked & (1ull << (SIGTERM - 1))) != 0;
}

TEST_F(Executable, TerminateBeforeTheUiLoopExistsEndsTheRunOnceItDoes) {
  // Polls every 100 µs, at most 20000 times (about 2 s), and sends SIGTERM even if the mask never
  // showed up.
  auto r = vesk_test::RunScreensaver({}, Env(), 10000, [](int pid) {
    for (int i = 0; i < 20000 && !SignalsWatched(pid); ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    kill(pid, SIGTERM);
  });
  EXPECT_EQ(r.exitCode, 0);
  const std::string log = Log();
  EXPECT_NE(log.find("cleanup end"), std::string::npos) << log;
}

// Under Xvfb with the sdl presenter, a preview of a window id that does not exist must log that
// fact, reach "cleanup end" after that line, never log "create pipe", and finish within 5 s.
TEST_F(Executable, APreviewOfAWindowThatDoesNotExistEndsAtOnce) {
  vesk_test::Xvfb x;
  if (!x.Start()) GTEST_SKIP() << "Xvfb is not available";
  std::map<std::string, std::string> env = Env();
  env["DISPLAY"] = x.display();
  env["VESK_PRESENTER"] = "sdl";
  const auto start = std::chrono::steady_clock::now();
  auto r = vesk_test::RunScreensaver({"/p", "12345"}, env, 10000);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_LT(took, std::chrono::seconds(5));
  const std::string log = Log();
  const size_t gone = log.find("preview window 12345 does not exist, return");
  ASSERT_NE(gone, std::string::npos) << log;
  EXPECT_NE(log.find("cleanup end", gone), std::string::npos) << log;
  EXPECT_EQ(log.find("create pipe"), std::string::npos) << "nothing else starts";
}

TEST(EndToEndRun, SeesNoFolderOfThisMachinesUser) {
  // What the executable would see, through a program that prints it.
  setenv("XDG_RUNTIME_DIR", "/run/user/real", 1);
  setenv("HOME", "/home/real", 1);
  // /usr/bin/env is run in place of the screensaver so the child prints the environment it was
  // given.
  auto r = vesk_test::RunScreensaver({}, {{"XDG_DATA_HOME", "/tmp/given"}}, 10000, nullptr, "/usr/bin/env");
  ASSERT_EQ(r.exitCode, 0);
  std::map<std::string, std::string> seen;
  std::istringstream lines(r.out);
  // Each KEY=VALUE line is split at its first '='; lines without one are skipped, and a name never
  // printed reads as empty through operator[].
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) seen[line.substr(0, eq)] = line.substr(eq + 1);
  }
  EXPECT_EQ(seen["XDG_DATA_HOME"], "/tmp/given");
  const std::string temp = std::filesystem::temp_directory_path().string();
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "HOME"}) {
    // rfind at position 0 returning 0 is a starts-with test: the runner must replace the
    // real-looking values set above with folders named vesk-test-* under the temp directory.
    EXPECT_EQ(seen[name].rfind(temp + "/vesk-test-", 0), 0u) << name << "=" << seen[name];
  }
  EXPECT_EQ(seen["DISPLAY"], "");
  EXPECT_EQ(seen["WAYLAND_DISPLAY"], "");
}

}  // namespace
