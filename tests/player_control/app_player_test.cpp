// The built screensaver sets the player library up at start and releases it
// at the end, with the library's own lines in the program's log; a still
// wallpaper never loads the player module or FFmpeg, and a run without a
// display never loads SDL (with its sound and display libraries).

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tests/support/screen_log.h"
#include "tests/support/test_support.h"

namespace {

TEST(PlayerLibraryInTheProgram, ReleasedBeforeCleanupWithItsLinesBridgedIntoTheLogAndNeverLoadedForAStill) {
  vesk_test::TempDir data, run;
  const std::string logFile = data.path() + "/砚舟壁纸/VOROZUZ/logs/screen.dat";
  auto started = [&] { return vesk_test::ReadFile(logFile).find("create pipe") != std::string::npos; };
  std::string maps;
  auto r = vesk_test::RunScreensaver({},
                                 {{"XDG_DATA_HOME", data.path()},
                                  {"XDG_RUNTIME_DIR", run.path()},
                                  {"SDL_AUDIODRIVER", "dummy"},
                                  {"DISPLAY", ""},
                                  {"WAYLAND_DISPLAY", ""}},
                                 20000, [&](int pid) {
                                   vesk_test::WaitUntil(started);
                                   maps = vesk_test::ReadFile("/proc/" + std::to_string(pid) +
                                                              "/maps");
                                   kill(pid, SIGTERM);
                                 });
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_NE(maps.find("veskscreensaver.exe"), std::string::npos) << maps;
  EXPECT_EQ(maps.find("libvesk_player"), std::string::npos);
  EXPECT_EQ(maps.find("libavcodec"), std::string::npos);
  for (const char* lib : {"libSDL2", "libpulse", "libasound", "libwayland-client"}) {
    EXPECT_EQ(maps.find(lib), std::string::npos) << lib;
  }
  const std::string log = vesk_test::ReadFile(logFile);
  const size_t released = log.find("[LogCallback:");
  ASSERT_NE(released, std::string::npos) << log;
  EXPECT_NE(log.find("player library released\n", released), std::string::npos) << log;
  const size_t cleanup = log.find("start cleanup");
  ASSERT_NE(cleanup, std::string::npos) << log;
  EXPECT_LT(released, cleanup);
}

}  // namespace
