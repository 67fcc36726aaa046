// The built screensaver on an X server whose resources give the desktop's
// resolution, as `xrdb -merge` leaves it: at 192 dpi its skins are drawn
// twice as large as at 96.

#include <signal.h>

#include <cairo.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/support/test_support.h"
#include "tests/support/xvfb.h"

#include <gtest/gtest.h>

// After the tests' headers: Xlib's macros would clash with theirs.
#include <X11/Xatom.h>

#include "tests/support/x_screen.h"

namespace {

constexpr int kScreenW = 1920;
constexpr int kScreenH = 1080;

using Screen = vesk_test::XShot;

bool Grab(Display* display, Screen* out) {
  return vesk_test::GrabRoot(display, 0, 0, kScreenW, kScreenH, out);
}

using vesk_test::KeepShot;

bool White(uint32_t p) {
  return ((p >> 16) & 0xFF) >= 0xF0 && ((p >> 8) & 0xFF) >= 0xF0 && (p & 0xFF) >= 0xF0;
}

// The tallest run of rows in the lower left quarter that hold white text
// pixels: the clock's time, the largest text there.
int ClockTextHeight(const Screen& s) {
  int best = 0, run = 0;
  for (int y = kScreenH / 2; y < kScreenH; ++y) {
    bool any = false;
    for (int x = 0; x < kScreenW / 2 && !any; ++x) any = White(s.at(x, y));
    run = any ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

// The screen a while after the screensaver's first picture, under X
// resources that give the resolution.
bool RunAt(const char* dpi, Screen* screen) {
  vesk_test::Xvfb x;
  if (!x.Start(kScreenW, kScreenH)) return false;
  Display* display = XOpenDisplay(x.display().c_str());
  if (!display) return false;
  const std::string resources = std::string("Xft.dpi:\t") + dpi + "\n";
  XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(resources.c_str()),
                  static_cast<int>(resources.size()));
  XSync(display, False);
  bool shown = false;
  vesk_test::RunScreensaver(
      {},
      {{"DISPLAY", x.display()},
       {"VESK_PRESENTER", "sdl"},
       {"SDL_AUDIODRIVER", "dummy"},
       {"VESK_HOSTS", "stat=127.0.0.1:9,wallpaper=127.0.0.1:9,image=127.0.0.1:9,info=127.0.0.1:9"}},
      30000, [&](int pid) {
        // The default background's sky is dark blue at the top left.
        for (int i = 0; i < 500 && !shown; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          XImage* img = XGetImage(display, DefaultRootWindow(display), 4, 4, 1, 1, AllPlanes, ZPixmap);
          if (!img) continue;
          const unsigned long p = XGetPixel(img, 0, 0);
          shown = (p & 0xFF) > ((p >> 16) & 0xFF) + 0x10;
          XDestroyImage(img);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        shown = shown && Grab(display, screen);
        kill(pid, SIGTERM);
      });
  XCloseDisplay(display);
  return shown;
}

TEST(DesktopScaleOnX, At192DpiTheClocksTextIsTwiceAsTall) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not available";
  Screen at96, at192;
  ASSERT_TRUE(RunAt("96", &at96));
  ASSERT_TRUE(RunAt("192", &at192));
  KeepShot(at96, "dpi96_1920x1080");
  KeepShot(at192, "dpi192_1920x1080");
  const int h96 = ClockTextHeight(at96);
  const int h192 = ClockTextHeight(at192);
  EXPECT_GT(h96, 40);
  EXPECT_NEAR(h192, 2 * h96, 4) << "96 dpi: " << h96 << " px, 192 dpi: " << h192 << " px";
}

}  // namespace
