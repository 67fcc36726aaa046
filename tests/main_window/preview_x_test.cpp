// The built screensaver as a preview on an X server: it draws the
// remembered still inside a foreign window given by "/p <window id>", and
// ends when that window goes.

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/profile/profile.h"
#include "tests/support/test_media.h"
#include "tests/window/app_end_fixture.h"

// After the tests' headers: Xlib's macros would clash with theirs.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

TEST(PreviewOnX, DrawsTheStillInsideTheForeignWindowAndEndsWithIt) {
  window_test::Xvfb x;
  if (!x.Start()) GTEST_SKIP() << "Xvfb is not available";
  vesk_test::TempDir root;
  const std::string still = root.file("still.jpg");
  vesk_test::WriteFile(still, vesk_test::EncodeJpeg(320, 180, 95, [](int, int) { return 0xF02010; }));
  const std::string ini = root.file("data/砚舟壁纸/VOROZUZ/config/vesk.ini");
  std::filesystem::create_directories(std::filesystem::path(ini).parent_path());
  profile::WriteStrings("lockscreen", {{"ssPath", still}, {"ssId", "1"}, {"ssUrl", "u"}}, ini);

  Display* display = XOpenDisplay(x.display().c_str());
  ASSERT_NE(display, nullptr);
  const Window host = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 200, 150, 0,
                                          0, 0x00FFFFFF);
  XMapWindow(display, host);
  XSync(display, False);

  bool drawn = false;
  auto started = std::chrono::steady_clock::now();
  double endSeconds = -1;
  auto r = vesk_test::RunProgram(
      vesk_test::ScreensaverExe(), {"/p", std::to_string(host)},
      {{"DISPLAY", x.display()},
       {"XDG_DATA_HOME", root.file("data")},
       {"XDG_CONFIG_HOME", root.file("config")},
       {"XDG_RUNTIME_DIR", root.file("run")},
       {"HOME", root.file("home")},
       {"VESK_PRESENTER", "sdl"},
       {"VESK_HOSTS", "stat=127.0.0.1:9,wallpaper=127.0.0.1:9,image=127.0.0.1:9,info=127.0.0.1:9"},
       {"SDL_AUDIODRIVER", "dummy"}},
      30000, [&](int) {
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

}  // namespace
