#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "platform/fs/fs.h"
#include "tests/support/test_support.h"

namespace {

class FreshDataFolder : public ::testing::Test {
 protected:
  std::map<std::string, std::string> Env() const {
    return {{"XDG_DATA_HOME", m_root.file("data")},
            {"XDG_CONFIG_HOME", m_root.file("config")},
            {"XDG_RUNTIME_DIR", m_root.file("run")},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""}};
  }
  std::string DataFile(const std::string& name) const {
    return m_root.file("data") + "/砚舟壁纸/VOROZUZ/" + name;
  }
  // Runs the screensaver full screen until `ready` holds, then ends it.
  int RunUntil(const std::function<bool()>& ready) {
    auto r = vesk_test::RunScreensaver({}, Env(), 15000, [&](int pid) {
      for (int i = 0; i < 400 && !ready(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      kill(pid, SIGTERM);
    });
    return r.exitCode;
  }
  // How often the log holds text (the log is kept across runs).
  int Logged(const std::string& text) const {
    const std::string log = vesk_test::ReadFile(DataFile("logs/screen.dat"));
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  vesk_test::TempDir m_root;
};

TEST_F(FreshDataFolder, FirstRunWritesTheDefaultsAndTheSecondLeavesThemAlone) {
  const std::string ini = DataFile("config/vesk.ini");
  ASSERT_EQ(RunUntil([&] { return fsys::Exists(ini) && Logged("cmd is empty") == 1; }), 0);
  const std::string first = vesk_test::ReadFile(ini);
  EXPECT_EQ(first, "[DataConfig]\nInterceptedPacket=0\n[LogConfig]\nUltoPlayerLogDebug=0\n");
  EXPECT_EQ(vesk_test::ReadFile(DataFile("dat/desktop.dat")), "<global />\n");
  struct stat before;
  ASSERT_EQ(stat(ini.c_str(), &before), 0);

  // Shut-down runs what thread 1 was given before it stops, so once the run
  // has ended its start-up tasks are done.
  ASSERT_EQ(RunUntil([&] { return Logged("cmd is empty") == 2; }), 0);
  EXPECT_EQ(vesk_test::ReadFile(ini), first);
  struct stat after;
  ASSERT_EQ(stat(ini.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

}  // namespace
