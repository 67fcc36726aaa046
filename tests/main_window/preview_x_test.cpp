// The built screensaver as a preview on an X server: it draws the
// remembered still inside a foreign window given by "/p <window id>", in the
// still's own shape, and ends when that window goes.

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "platform/profile/profile.h"
#include "tests/peers/test_server/test_server.h"
#include "tests/support/test_media.h"
#include "tests/window/app_end_fixture.h"

// After the tests' headers: Xlib's macros would clash with theirs.
#include "tests/support/x_screen.h"

namespace {

// The environment of a preview run on display, with the user's folders
// under root and no service reachable.
std::map<std::string, std::string> PreviewEnv(const std::string& display,
                                              const vesk_test::TempDir& root) {
  return {{"DISPLAY", display},
          {"XDG_DATA_HOME", root.file("data")},
          {"XDG_CONFIG_HOME", root.file("config")},
          {"XDG_RUNTIME_DIR", root.file("run")},
          {"HOME", root.file("home")},
          {"VESK_PRESENTER", "sdl"},
          {"VESK_HOSTS",
           "stat=127.0.0.1:9,wallpaper=127.0.0.1:9,image=127.0.0.1:9,info=127.0.0.1:9"},
          {"SDL_AUDIODRIVER", "dummy"}};
}

void RememberStill(const vesk_test::TempDir& root, const std::string& still) {
  const std::string ini = root.file("data/砚舟壁纸/VOROZUZ/config/vesk.ini");
  std::filesystem::create_directories(std::filesystem::path(ini).parent_path());
  profile::WriteStrings("lockscreen", {{"ssPath", still}, {"ssId", "1"}, {"ssUrl", "u"}}, ini);
}

// The preview's host: a white window of the display's, mapped.
Window MapHost(Display* display, int x, int y, int w, int h) {
  const Window host =
      XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, w, h, 0, 0, 0x00FFFFFF);
  XMapWindow(display, host);
  XSync(display, False);
  return host;
}

TEST(PreviewOnX, DrawsTheStillInsideTheForeignWindowAndEndsWithIt) {
  window_test::Xvfb x;
  if (!x.Start()) GTEST_SKIP() << "Xvfb is not available";
  vesk_test::TempDir root;
  const std::string still = root.file("still.jpg");
  vesk_test::WriteFile(still, vesk_test::EncodeJpeg(320, 180, 95, [](int, int) { return 0xF02010; }));
  RememberStill(root, still);

  Display* display = XOpenDisplay(x.display().c_str());
  ASSERT_NE(display, nullptr);
  const Window host = MapHost(display, 10, 10, 200, 150);

  bool drawn = false;
  auto started = std::chrono::steady_clock::now();
  double endSeconds = -1;
  auto r = vesk_test::RunProgram(
      vesk_test::ScreensaverExe(), {"/p", std::to_string(host)},
      PreviewEnv(x.display(), root), 30000, [&](int) {
        for (int i = 0; i < 300 && !drawn; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          XImage* img = XGetImage(display, DefaultRootWindow(display), 10 + 150, 10 + 60, 1, 1,
                                  AllPlanes, ZPixmap);
          if (!img) continue;
          const unsigned long p = XGetPixel(img, 0, 0);
          XDestroyImage(img);
          drawn = ((p >> 16) & 0xFF) > 0xC0 && (p & 0xFF) < 0x40 && ((p >> 8) & 0xFF) < 0x60;
        }
        // The preview's host closes the window: the screensaver ends.
        started = std::chrono::steady_clock::now();
        XDestroyWindow(display, host);
        XSync(display, False);
      });
  endSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  XCloseDisplay(display);
  EXPECT_TRUE(drawn);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_LT(endSeconds, 2.0);
}

// A 400 x 300 host and a 16:9 still: the preview shows what full screen
// would on a 4:3 monitor, the disc round, filled to the host and cut at its
// sides (a still filled to the monitor and squeezed in shows an ellipse).
TEST(PreviewOnX, ShowsTheStillInItsOwnShapeFilledToTheHost) {
  window_test::Xvfb x;
  if (!x.Start()) GTEST_SKIP() << "Xvfb is not available";
  vesk_test::TempDir root;
  const std::string still = root.file("disc.jpg");
  vesk_test::WriteFile(still,
                       vesk_test::EncodeJpeg(640, 360, 95, vesk_test::DiscOnField(640, 360)));
  RememberStill(root, still);

  Display* display = XOpenDisplay(x.display().c_str());
  ASSERT_NE(display, nullptr);
  constexpr int kLeft = 20, kTop = 30, kW = 400, kH = 300;
  const Window host = MapHost(display, kLeft, kTop, kW, kH);

  const double want = vesk_test::FilledDiscDiameter(640, 360, kW, kH);
  vesk_test::XShot shot;
  vesk_test::Extent disc;
  auto r = vesk_test::RunProgram(
      vesk_test::ScreensaverExe(), {"/p", std::to_string(host)}, PreviewEnv(x.display(), root),
      30000, [&](int) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end &&
               (std::abs(disc.width - want) > 3 || std::abs(disc.height - want) > 3)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          if (!vesk_test::GrabRoot(display, kLeft, kTop, kW, kH, &shot)) continue;
          disc = vesk_test::DiscExtent([&](int px, int py) { return shot.at(px, py); }, 0, 0, kW,
                                       kH);
        }
        vesk_test::KeepShot(shot, "preview_400x300");
        XDestroyWindow(display, host);
        XSync(display, False);
      });
  XCloseDisplay(display);
  EXPECT_NEAR(disc.width, want, 3);
  EXPECT_NEAR(disc.height, want, 3);
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

// The catalogue's list request waits on a server that has stopped sending
// when the preview's host goes: the run ends within 2 s all the same (the
// quitting flag stops what the worker threads wait on).
TEST(PreviewOnX, EndsWithItsHostWhileTheCatalogueWaitsOnTheNetwork) {
  window_test::Xvfb x;
  if (!x.Start()) GTEST_SKIP() << "Xvfb is not available";
  test_server::Fixture web;
  ASSERT_TRUE(web.server().Running());
  web.server().SetRoute("/v2/recommended/wallpaper/list",
                        test_server::Reply::Stalled(std::string(4096, ' '), 16));
  vesk_test::TempDir root;
  const std::string still = root.file("still.jpg");
  vesk_test::WriteFile(still, vesk_test::EncodeJpeg(320, 180, 95, [](int, int) { return 0xF02010; }));
  RememberStill(root, still);
  // The image cache root, where the product's settings keep it.
  std::filesystem::create_directories(root.file("cache"));
  std::filesystem::create_directories(root.file("config/VOROZUZ/registry"));
  vesk_test::WriteFile(root.file("config/VOROZUZ/registry/machine.txt"),
                       "[view32:Software\\VOROZUZ]\nimgCachePath=" + root.file("cache") + "/\n");
  std::map<std::string, std::string> env = PreviewEnv(x.display(), root);
  const std::string tls = "127.0.0.1:" + std::to_string(web.server().HttpsPort());
  env["VESK_HOSTS"] = "stat=" + tls + ",wallpaper=" + tls + ",image=" + tls + ",info=" + tls;
  env["SSL_CERT_FILE"] = web.CaFile();

  Display* display = XOpenDisplay(x.display().c_str());
  ASSERT_NE(display, nullptr);
  const Window host = MapHost(display, 10, 10, 200, 150);
  bool stalled = false;
  auto started = std::chrono::steady_clock::now();
  auto r = vesk_test::RunProgram(
      vesk_test::ScreensaverExe(), {"/p", std::to_string(host)}, env, 30000, [&](int) {
        for (int i = 0; i < 500 && !stalled; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          stalled = web.server().HasStalled("/v2/recommended/wallpaper/list");
        }
        started = std::chrono::steady_clock::now();
        XDestroyWindow(display, host);
        XSync(display, False);
      });
  const double endSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  XCloseDisplay(display);
  ASSERT_TRUE(stalled) << "the list request never reached the server";
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_LT(endSeconds, 2.0);
}

}  // namespace
