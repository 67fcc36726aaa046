// The desktop background through the desktop's settings tool, against a
// private settings file (the tool's key-file back end in a temporary config
// folder), so the machine's own desktop is never touched.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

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

TEST_F(DesktopBackground, AHungToolDoesNotHoldTheCaller) {
  fsys::MakeDirectories(m_dir.file("bin"));
  const std::string tool = m_dir.file("bin/gsettings");
  vesk_test::WriteFile(tool, "#!/bin/sh\nexec /bin/sleep 30\n");
  chmod(tool.c_str(), 0700);
  ScopedEnv path("PATH", m_dir.file("bin"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(desktopbg::SetStillWallpaper(m_dir.file("a.jpg")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
