// The desktop background through the desktop's settings tool, against a
// private settings file (the tool's key-file back end in a temporary config
// folder), so the machine's own desktop is never touched.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/desktopbg/desktopbg.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "tests/support/test_support.h"

namespace {

using vesk_test::ScopedEnv;

class DesktopBackground : public ::testing::Test {
 protected:
  void SetUp() override {
    if (process::FindInPath("gsettings").empty()) GTEST_SKIP() << "gsettings not installed";
  }
  std::string Get(const std::string& key) { return vesk_test::DesktopBackgroundSetting(key); }
  vesk_test::TempDir m_dir;
  ScopedEnv m_config{"XDG_CONFIG_HOME", m_dir.file("config")};
  ScopedEnv m_backend{"GSETTINGS_BACKEND", "keyfile"};
};

// A script of the given text in dir's "bin", executable; returns its path.
std::string Tool(const vesk_test::TempDir& dir, const std::string& name, const std::string& body) {
  fsys::MakeDirectories(dir.file("bin"));
  const std::string tool = dir.file("bin/" + name);
  vesk_test::WriteFile(tool, "#!/bin/sh\n" + body + "\n");
  chmod(tool.c_str(), 0700);
  return tool;
}

TEST(DesktopBackgroundUri, EveryByteOutsideThePlainSetIsPercentEncoded) {
  struct Case {
    const char* path;
    const char* uri;
  } cases[] = {
      {"/home/u/pic.jpg", "file:///home/u/pic.jpg"},
      {"/a b/c%d'e\".jpg", "file:///a%20b/c%25d%27e%22.jpg"},
      {"/壁纸/x.png", "file:///%E5%A3%81%E7%BA%B8/x.png"},
      {"/x\n;$(y)", "file:///x%0A%3B%24%28y%29"},
  };
  for (const Case& c : cases) EXPECT_EQ(desktopbg::FileUri(c.path), c.uri) << c.path;
}

TEST_F(DesktopBackground, StillImageReachesBothStylesExactly) {
  const std::string path = m_dir.file("my pics/壁纸 100% 'best'.jpg");
  ASSERT_TRUE(desktopbg::SetStillWallpaper(path));
  const std::string expected = "'" + desktopbg::FileUri(path) + "'\n";
  EXPECT_EQ(Get("picture-uri"), expected);
  EXPECT_EQ(Get("picture-uri-dark"), expected);
}

TEST_F(DesktopBackground, RefusedWithoutADesktopOrAnAbsolutePath) {
  EXPECT_FALSE(desktopbg::SetStillWallpaper("relative/pic.jpg"));
  EXPECT_FALSE(desktopbg::SetStillWallpaper(""));
  {
    // No settings tool to be found: reported as failure, nothing changed.
    ScopedEnv path("PATH", m_dir.file("empty-bin"));
    EXPECT_FALSE(desktopbg::SetStillWallpaper(m_dir.file("a.jpg")));
  }
  {
    // A tool without the desktop's schema.
    ScopedEnv schemas("GSETTINGS_SCHEMA_DIR", m_dir.file("no-schemas"));
    fsys::MakeDirectories(m_dir.file("no-schemas"));
    ScopedEnv data("XDG_DATA_DIRS", m_dir.file("no-schemas"));
    EXPECT_FALSE(desktopbg::SetStillWallpaper(m_dir.file("a.jpg")));
  }
  EXPECT_NE(Get("picture-uri"), "'" + desktopbg::FileUri(m_dir.file("a.jpg")) + "'\n");
}

// The process ends while the setting tool hangs: the tool is killed at
// once, and nothing more is started until runs are resumed.
TEST(DesktopBackgroundEnd, AnEndingProcessAbandonsAHungTool) {
  vesk_test::TempDir dir;
  Tool(dir, "gsettings", "exec /bin/sleep 30");
  ScopedEnv path("PATH", dir.file("bin"));
  const auto start = std::chrono::steady_clock::now();
  std::thread abandon([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    process::AbandonRuns();
  });
  EXPECT_FALSE(desktopbg::SetStillWallpaper(dir.file("a.jpg")));
  const auto took = std::chrono::steady_clock::now() - start;
  abandon.join();
  EXPECT_LT(took, std::chrono::milliseconds(1200));

  const std::string marker = dir.file("ran");
  const std::string touch = Tool(dir, "touch-marker", ": > \"$1\"");
  EXPECT_EQ(process::Run(touch, {marker}, 2000), -1);
  EXPECT_FALSE(fsys::Exists(marker));
  process::ResumeRuns();
  EXPECT_EQ(process::Run(touch, {marker}, 2000), 0);
  EXPECT_TRUE(fsys::Exists(marker));
}

TEST_F(DesktopBackground, AHungToolDoesNotHoldTheCaller) {
  Tool(m_dir, "gsettings", "exec /bin/sleep 30");
  ScopedEnv path("PATH", m_dir.file("bin"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(desktopbg::SetStillWallpaper(m_dir.file("a.jpg")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
